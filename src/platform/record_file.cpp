#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

RecordFile::~RecordFile() {
  close();
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      last_start_(std::exchange(other.last_start_, -1)),
      error_(std::move(other.error_)) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    last_start_ = std::exchange(other.last_start_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool RecordFile::open(const std::string& path) {
  close();
  // O_NONBLOCK: a FIFO in place of the file must not hold the program up.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
    ::close(fd);
    return false;
  }
  // The lock goes with this open file and ends with its close, also when
  // the program is killed. Where the file system has no locks the file is
  // still written.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    error_ = "being written by another program";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  last_start_ = -1;
  error_.clear();
  return true;
}

bool RecordFile::append(const void* data, std::size_t size) {
  if (fd_ < 0) {
    error_ = "not open";
    return false;
  }
  last_start_ = -1;
  struct stat before {};
  const bool sized = ::fstat(fd_, &before) == 0;
  ssize_t written;
  do {
    written = ::write(fd_, data, size);
  } while (written < 0 && errno == EINTR);
  if (written < 0 || static_cast<std::size_t>(written) != size) {
    error_ = written < 0 ? std::strerror(errno) : "no space for the whole record";
    // Whatever part of the record got in goes again.
    if (written > 0 && sized) {
      if (::ftruncate(fd_, before.st_size) != 0) {
        // Nothing more to be done; the next record still starts afresh.
      }
    }
    return false;
  }
  if (::fdatasync(fd_) != 0) {
    error_ = std::strerror(errno);
    // Not known to be on the disk: not kept either.
    if (sized && ::ftruncate(fd_, before.st_size) != 0) {
      // As above.
    }
    return false;
  }
  if (sized) last_start_ = before.st_size;
  error_.clear();
  return true;
}

bool RecordFile::take_back_last() {
  if (fd_ < 0 || last_start_ < 0) {
    error_ = "nothing to take back";
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(last_start_)) != 0 || ::fdatasync(fd_) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  last_start_ = -1;
  return true;
}

void RecordFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
