// A file that records arrive at one after the other: each is added whole in
// one write and is on the disk before append returns, so that a crash or a
// power cut leaves only whole records behind. While it is open the file is
// locked (an advisory lock), so that a second writer is refused instead of
// mixing its records in.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;

  // Opens (or creates) the file for adding at its end; false with the
  // system's reason in error() when it cannot be opened. Only a regular file
  // is taken, and only one that no other writer holds open.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Adds the bytes at the end and waits until they are on the disk; false
  // with the reason in error() when they could not be written whole (a
  // partial record is taken back).
  bool append(const void* data, std::size_t size);
  // Takes the last record appended back off the file (once); false with the
  // reason in error() when the file could not be cut.
  bool take_back_last();
  const std::string& error() const { return error_; }
  void close();

 private:
  int fd_ = -1;
  long long last_start_ = -1;  // where the last record appended begins, -1 for none
  std::string error_;
};

}  // namespace platform
