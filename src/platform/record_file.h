// A file that records arrive at one after the other: each is added whole in
// one write and is on the disk before append returns, so that a crash or a
// power cut leaves only whole records behind.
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
  // is taken.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Adds the bytes at the end and waits until they are on the disk; false
  // with the reason in error() when they could not be written whole (a
  // partial record is taken back).
  bool append(const void* data, std::size_t size);
  const std::string& error() const { return error_; }
  void close();

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace platform
