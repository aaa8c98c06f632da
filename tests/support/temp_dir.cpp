/*
 * Ties a directory under /tmp to an object's lifetime, optionally as the process's current
 * directory, and reads and writes files as raw bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir(Use use) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/zavor-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = made;
  if (use == Use::ENTER) {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  // Errors are dropped, since a destructor must not throw. The old directory is restored before
  // the removal; previous_ is empty under STAY.
  std::error_code ignored;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::ofstream out(file(name), std::ios::binary);
  out << contents;
  return file(name);
}

std::string TempDir::copy(const std::string& from, const std::string& name) const {
  std::filesystem::copy_file(from, file(name), std::filesystem::copy_options::overwrite_existing);
  return file(name);
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
