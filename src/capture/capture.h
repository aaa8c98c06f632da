// Capture files: a plain sequence of 512-byte blocks, as they came from the
// controller, and beside each capture NAME its optional times file
// NAME.times, one line "YYYY-MM-DDTHH:MM:SSZ K" per block: the UTC time the
// block was complete and its kind letter by leading text ('?' for none).
// A line ending in " half" is a half bulletin's: only the block's first 256
// bytes were received (in a coded frame), the rest are blanks.
//
// Beside it, NAME.fec holds the coded frames' 256 data bytes each, with
// NAME.fec.times in the same format, each frame's letter by its leading
// text.
// Every program that writes or reads captures does it through here, so that
// they all agree on the letters and on what a whole block is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/record_file.h"
#include "shared/shared.h"

namespace capture {

inline constexpr char NO_KIND = '?';  // none of the leading texts
inline constexpr std::string_view TIMES_SUFFIX = ".times";
inline constexpr std::string_view FEC_SUFFIX = ".fec";
inline constexpr std::string_view HALF_SUFFIX = " half";
inline constexpr std::size_t FEC_FRAME_BYTES = zavor::BLOCK_SIZE / 2;

// The times file that goes with a capture.
std::string times_path(const std::string& capture_path);
// The coded frames' file that goes with a capture.
std::string fec_path(const std::string& capture_path);

// A coded frame's 256 bytes as a block: the rest blanks. So a frame has a
// kind by its leading text like a block, and a half bulletin is made.
zavor::Block half_block(std::span<const std::uint8_t, FEC_FRAME_BYTES> frame);

// The block's kind letter by its leading text (the block kind table), NO_KIND
// for none.
char kind_letter(const zavor::Block& block);

// The block's line in the times file, with its line end.
std::string time_line(const zavor::CalendarTime& completed, const zavor::Block& block,
                      bool half = false);

// --- Writing ---

// Adds blocks to a capture and their lines to its times file. Each block
// goes in whole with one write and is on the disk before its line is
// written, so that a crash or a power cut leaves only whole blocks behind.
// What the files held is kept: blocks are added after it. Only regular
// files are written to, and only by one writer at a time.
class Writer {
 public:
  // Opens (or creates) the capture and its times file for adding at their
  // ends; false with the reason in error() and the file in error_path().
  // From then on the file-size limit makes a write fail (EFBIG) instead of
  // ending the program (SIGXFSZ is ignored).
  bool open(const std::string& capture_path);
  bool is_open() const { return capture_.is_open(); }
  // Adds the block and its time line; false with the reason in error() when
  // either could not be written. A block is kept only with its line: when
  // the line cannot be written the block is taken back off the capture, so
  // that every later line still belongs to its block.
  // A half bulletin's line says so.
  bool write(const zavor::Block& block, const zavor::CalendarTime& completed, bool half = false);
  // For a NAME.fec: adds a coded frame's 256 bytes and its time line.
  bool write_frame(std::span<const std::uint8_t, FEC_FRAME_BYTES> frame,
                   const zavor::CalendarTime& completed);
  const std::string& error() const { return error_; }
  const std::string& error_path() const { return error_path_; }
  void close();

 private:
  bool failed(const platform::RecordFile& file, const std::string& path);
  bool append(std::span<const std::uint8_t> record, const std::string& line);

  platform::RecordFile capture_;
  platform::RecordFile times_;
  std::string capture_path_;
  std::string times_path_;
  std::string error_;
  std::string error_path_;
  // A block could not be taken back: the files are no longer line for
  // block, and nothing more is written.
  bool out_of_step_ = false;
};

// Whether both paths name one existing file (the same inode on the same
// device, links followed): an output that is an input is refused.
bool same_file(const std::string& a, const std::string& b);

// --- Reading ---

// Opens a capture (or its times file) for reading; only a regular file is
// opened, never a FIFO or a device (see platform::open_input_file).
platform::InputFile open_for_reading(const std::string& path);

// The file offset of a block.
constexpr std::uint64_t block_offset(std::uint64_t index) {
  return index * zavor::BLOCK_SIZE;
}

// One block of a capture and where it lies.
struct CaptureBlock {
  std::uint64_t index = 0;   // 0 for the file's first block
  std::uint64_t offset = 0;  // in the file, index * 512
  char kind = NO_KIND;
  const zavor::Block* bytes = nullptr;
};

// Cuts a stream of bytes into blocks. feed() takes any amount and calls
// on_block(const CaptureBlock&) for each block it completes; what is left at
// the end is a truncated last block. Split into FEC_FRAME_BYTES records (a
// NAME.fec), each record comes as its half_block(). Bytes come piece by piece, so that
// files of any size go through bounded memory and a fuzzer can drive it
// from a buffer.
class BlockSplitter {
 public:
  explicit BlockSplitter(std::size_t record = zavor::BLOCK_SIZE)
      : record_(record == FEC_FRAME_BYTES ? FEC_FRAME_BYTES : zavor::BLOCK_SIZE) {
    block_.fill(' ');
  }

  template <typename OnBlock>
  void feed(const std::uint8_t* data, std::size_t size, OnBlock&& on_block) {
    while (size > 0) {
      const std::size_t take = std::min(size, record_ - fill_);
      std::copy_n(data, take, block_.begin() + static_cast<std::ptrdiff_t>(fill_));
      fill_ += take;
      data += take;
      size -= take;
      if (fill_ == record_) {
        const CaptureBlock block{blocks_, blocks_ * record_, kind_letter(block_), &block_};
        ++blocks_;
        fill_ = 0;
        on_block(block);
      }
    }
  }

  std::uint64_t blocks() const { return blocks_; }
  // Bytes of an incomplete block received after the last whole one.
  std::size_t pending_bytes() const { return fill_; }

 private:
  std::size_t record_;
  zavor::Block block_{};
  std::size_t fill_ = 0;
  std::uint64_t blocks_ = 0;
};

// What reading a whole capture found besides its blocks.
struct ReadResult {
  platform::FileKind kind = platform::FileKind::MISSING;  // REGULAR once opened
  std::uint64_t blocks = 0;
  std::size_t truncated_bytes = 0;  // of an incomplete last block, not passed on
  bool read_error = false;
  bool opened() const { return kind == platform::FileKind::REGULAR; }
};

// Reads the capture at path block by block, calling on_block(const
// CaptureBlock&) for each whole one, in bounded memory.
template <typename OnBlock>
ReadResult read_capture(const std::string& path, OnBlock&& on_block) {
  ReadResult result;
  const platform::InputFile input = open_for_reading(path);
  result.kind = input.kind;
  if (input.file == nullptr) return result;
  BlockSplitter splitter;
  std::uint8_t piece[1 << 14];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, input.file)) > 0)
    splitter.feed(piece, got, on_block);
  result.read_error = std::ferror(input.file) != 0;
  std::fclose(input.file);
  result.blocks = splitter.blocks();
  result.truncated_bytes = splitter.pending_bytes();
  return result;
}

// One line of a times file.
struct BlockTime {
  std::int64_t unix_seconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::string iso;                // "YYYY-MM-DDTHH:MM:SSZ"
  char kind = NO_KIND;            // the letter the writer gave the block
  bool half = false;              // a half bulletin's line
};

// The line without its end; nothing for a line that is not a valid time
// with a kind letter (or '?'), and " half" after it or nothing.
std::optional<BlockTime> parse_time_line(std::string_view line);

// Splits the bytes of a times file into lines, also piece by piece; a line
// longer than MAX_LINE is cut there (and then does not parse).
class LineSplitter {
 public:
  static constexpr std::size_t MAX_LINE = 256;

  template <typename OnLine>
  void feed(std::string_view data, OnLine&& on_line) {
    for (char c : data) {
      if (c == '\n') {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        on_line(std::string_view(line_));
        line_.clear();
      } else if (line_.size() < MAX_LINE) {
        line_ += c;
      }
    }
  }
  // A last line without its line end.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty()) on_line(std::string_view(line_));
    line_.clear();
  }

 private:
  std::string line_;
};

}  // namespace capture
