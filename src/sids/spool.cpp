#include "sids/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "sids/sids.h"

namespace sids {
namespace {

// Mark, number, time, hex, CRC and the spaces between them.
constexpr std::size_t MAX_LINE = 2 + 10 + 1 + 24 + 1 + 2 * MAX_FRAME_SIZE + 1 + 8;
constexpr char WAITING = '-';
constexpr char SHARED = '+';
constexpr std::string_view TIMESTAMP_PATTERN = "dddd-dd-ddTdd:dd:dd.dddZ";

std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool is_timestamp(std::string_view text) {
  if (text.size() != TIMESTAMP_PATTERN.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = TIMESTAMP_PATTERN[i];
    if (want == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != want) return false;
  }
  return true;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool write_all(int fd, const char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    at += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Makes a rename in the directory last through a power cut.
void sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) {
    // The rename has happened; only its durability is in doubt.
  }
  ::close(fd);
}

}  // namespace

std::string spool_line(const SpoolEntry& entry) {
  std::string body = std::to_string(entry.norad_id) + ' ' + entry.timestamp + ' ' + entry.frame_hex;
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc_of(body)));
  return std::string(1, WAITING) + ' ' + body + ' ' + crc + '\n';
}

bool parse_spool_line(std::string_view line, char& mark, SpoolEntry& entry) {
  // "M N T H C": the mark and four fields with one space between each.
  if (line.size() < 2 || line[1] != ' ') return false;
  mark = line[0];
  if (mark != WAITING && mark != SHARED) return false;
  const std::string_view body_and_crc = line.substr(2);
  const std::size_t crc_space = body_and_crc.rfind(' ');
  if (crc_space == std::string_view::npos || body_and_crc.size() - crc_space != 9) return false;
  const std::string_view body = body_and_crc.substr(0, crc_space);
  std::uint32_t crc = 0;
  const std::string_view crc_text = body_and_crc.substr(crc_space + 1);
  for (char c : crc_text) {
    if (!is_upper_hex(c)) return false;
  }
  std::from_chars(crc_text.data(), crc_text.data() + crc_text.size(), crc, 16);
  if (crc != crc_of(body)) return false;

  const std::size_t first = body.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : body.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view number = body.substr(0, first);
  const std::string_view timestamp = body.substr(first + 1, second - first - 1);
  const std::string_view hex = body.substr(second + 1);
  std::int64_t norad_id = 0;
  const auto [end, failure] =
      std::from_chars(number.data(), number.data() + number.size(), norad_id);
  if (failure != std::errc() || end != number.data() + number.size() || norad_id <= 0) return false;
  if (!is_timestamp(timestamp)) return false;
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * MAX_FRAME_SIZE) return false;
  for (char c : hex) {
    if (!is_upper_hex(c)) return false;
  }
  entry.norad_id = norad_id;
  entry.timestamp = timestamp;
  entry.frame_hex = hex;
  return true;
}

Spool::~Spool() {
  close();
}

void Spool::close() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with it
  fd_ = -1;
}

bool Spool::open(const std::string& path, std::uint64_t compact_at, std::string& error) {
  close();
  // O_NONBLOCK: a FIFO in place of the file must not hold the program up.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = errno_text(path.c_str());
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? path + ": in use by another program" : errno_text(path.c_str());
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  compact_at_ = compact_at;
  end_ = static_cast<std::uint64_t>(info.st_size);
  // What a compaction cut short; the spool itself is whole.
  ::unlink((path_ + ".tmp").c_str());
  scan();
  return true;
}

// Reads the line at the given offset, without its newline; `after` is just
// past it (the end of the file for a torn line).
Spool::Line Spool::read_line(std::uint64_t at, std::string& line, std::uint64_t& after) {
  line.clear();
  bool too_long = false;
  char chunk[4096];
  while (at < end_) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end_ - at));
    const ssize_t got = ::pread(fd_, chunk, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto* newline =
        static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(got)));
    const auto used = static_cast<std::size_t>(newline ? newline - chunk : got);
    if (!too_long) {
      line.append(chunk, used);
      too_long = line.size() > MAX_LINE;
      if (too_long) line.clear();
    }
    at += used;
    if (newline) {
      after = at + 1;
      return too_long ? Line::TOO_LONG : Line::WHOLE;
    }
  }
  after = end_;
  return Line::TORN;
}

void Spool::scan() {
  waiting_ = 0;
  damaged_ = 0;
  bool head_found = false;
  std::uint64_t at = 0;
  std::string line;
  while (at < end_) {
    std::uint64_t after = 0;
    const Line read = read_line(at, line, after);
    char mark = 0;
    SpoolEntry entry;
    if (read == Line::TORN) {
      // A last line that never got its newline: the program was killed while
      // writing it, or the power went. Cut away, so new lines start clean.
      ++damaged_;
      if (::ftruncate(fd_, static_cast<off_t>(at)) == 0) end_ = at;
      break;
    }
    if (read == Line::TOO_LONG || !parse_spool_line(line, mark, entry)) {
      ++damaged_;
    } else if (mark == WAITING) {
      ++waiting_;
      if (!head_found) head_ = at;
      head_found = true;
    }
    at = after;
  }
  if (!head_found) head_ = end_;
  if (waiting_ == 0 && end_ > 0 && ::ftruncate(fd_, 0) == 0) end_ = head_ = 0;
}

bool Spool::append(const std::string& line, std::string& error) {
  if (fd_ < 0) {
    error = "the spool is not open";
    return false;
  }
  if (!write_all(fd_, line.data(), line.size(), end_)) {
    error = errno_text(path_.c_str());
    // Whatever part of the line got in goes again.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
      // The next open cuts the torn line away.
    }
    return false;
  }
  if (::fdatasync(fd_) != 0) {
    error = errno_text(path_.c_str());
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
      // As above.
    }
    return false;
  }
  end_ += line.size();
  ++waiting_;
  return true;
}

bool Spool::next(SpoolEntry& entry) {
  std::string line;
  while (fd_ >= 0 && head_ < end_) {
    std::uint64_t after = 0;
    const bool whole = read_line(head_, line, after) == Line::WHOLE;
    char mark = 0;
    if (whole && parse_spool_line(line, mark, entry) && mark == WAITING) {
      given_end_ = after;
      return true;
    }
    // Shared already, or damaged (counted when the spool was opened).
    head_ = after;
  }
  return false;
}

bool Spool::mark_shared(std::string& error) {
  if (fd_ < 0 || given_end_ <= head_) return true;
  bool marked = write_all(fd_, &SHARED, 1, head_) && ::fdatasync(fd_) == 0;
  if (!marked) error = errno_text(path_.c_str());
  head_ = given_end_;
  if (waiting_ > 0) --waiting_;
  if (head_ >= end_) {
    // All shared: the spool starts afresh. A kill before this leaves only
    // shared lines, which the next open empties too.
    if (::ftruncate(fd_, 0) == 0) end_ = head_ = given_end_ = 0;
  } else if (head_ >= compact_at_) {
    compact();
  }
  return marked;
}

// The waiting lines go to a new file, which then replaces the spool: a kill
// at any point leaves either the old spool or the new one whole.
void Spool::compact() {
  const std::string temporary = path_ + ".tmp";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Locked before it gets the spool's name, so that no other program can take it.
  bool copied = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  char chunk[65536];
  std::uint64_t from = head_;
  std::uint64_t to = 0;
  while (copied && from < end_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end_ - from));
    const ssize_t got = ::pread(fd_, chunk, want, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    copied = got > 0 && write_all(fd, chunk, static_cast<std::size_t>(got), to);
    from += static_cast<std::uint64_t>(std::max<ssize_t>(got, 0));
    to += static_cast<std::uint64_t>(std::max<ssize_t>(got, 0));
  }
  if (!copied || ::fdatasync(fd) != 0 || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return;  // the old spool stays, whole; a later compaction tries again
  }
  sync_directory_of(path_);
  ::close(fd_);
  fd_ = fd;
  end_ -= head_;
  given_end_ = head_ = 0;
}

}  // namespace sids
