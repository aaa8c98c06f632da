// The spool file, inside the module: frames waiting to be shared, one line
// each, in the order they came.
//
//   - 19216 2026-12-25T06:34:35.250Z 00AB5FFF 9C1E3A07
//
// The first character is the mark: '-' waiting, '+' shared. Then the
// satellite's catalogue number, the UTC time of reception, the frame in hex
// and the CRC-32 (zlib's) of the text from the number to the end of the hex.
// A line is added whole in one write and is on the disk before append()
// returns; a frame is marked shared by overwriting that one mark byte, so a
// kill leaves at worst a torn last line, which open() cuts away. When every
// line is shared the file is emptied; a long shared head is dropped by
// writing the rest to a new file that is renamed over the spool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sids {

struct SpoolEntry {
  std::int64_t norad_id = 0;
  std::string timestamp;  // YYYY-MM-DDTHH:MM:SS.mmmZ
  std::string frame_hex;  // upper case
};

// The line of a waiting entry, with its newline.
std::string spool_line(const SpoolEntry& entry);
// Reads a line without its newline: false when it is not whole or not sound.
bool parse_spool_line(std::string_view line, char& mark, SpoolEntry& entry);

// Not thread-safe: the sharer's lock guards it.
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Opens or creates the file, takes a lock on it (one program at a time),
  // cuts away a torn last line and finds the first waiting frame. compact_at:
  // the size of shared lines at the head above which they are dropped.
  bool open(const std::string& path, std::uint64_t compact_at, std::string& error);
  bool is_open() const { return fd_ >= 0; }
  void close();

  std::size_t waiting() const { return waiting_; }
  std::uint64_t waiting_bytes() const { return end_ - head_; }
  std::uint64_t damaged() const { return damaged_; }

  bool append(const std::string& line, std::string& error);
  // The first waiting entry; false when there is none.
  bool next(SpoolEntry& entry);
  // Marks the entry next() gave as shared. False with the reason when the
  // mark could not be written (the frame would go again after a restart).
  bool mark_shared(std::string& error);

 private:
  enum class Line { WHOLE, TOO_LONG, TORN };
  Line read_line(std::uint64_t at, std::string& line, std::uint64_t& after);
  void scan();
  void compact();

  int fd_ = -1;
  std::string path_;
  std::uint64_t compact_at_ = 0;
  std::uint64_t end_ = 0;        // the size of the file
  std::uint64_t head_ = 0;       // where the first line not yet shared may be
  std::uint64_t given_end_ = 0;  // the end of the line next() gave
  std::size_t waiting_ = 0;
  std::uint64_t damaged_ = 0;
};

}  // namespace sids
