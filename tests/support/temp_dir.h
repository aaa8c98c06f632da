// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
 public:
  // ENTER makes it the current directory for its lifetime (the unit tests'
  // files are opened by plain names); the end-to-end tests give it to the
  // programs they start and stay where they are.
  enum class Use { ENTER, STAY };
  explicit TempDir(Use use = Use::ENTER);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Full path of a name inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file inside the directory; gives its full path.
  std::string write(const std::string& name, const std::string& contents) const;
  // Copies a file into the directory under the given name; gives its path.
  std::string copy(const std::string& from, const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;  // the current directory before, when entered
};

// The whole of a file as it is, byte for byte; empty when it cannot be read.
std::string contents(const std::string& path);

}  // namespace testing_support
