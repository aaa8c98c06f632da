// Reading capture files: a plain sequence of 512-byte blocks, each with its
// kind by leading text, and the capture's optional times file, one line
// "YYYY-MM-DDTHH:MM:SSZ K" per block. Both readers work on bytes handed to
// them piece by piece, so that files of any size go through bounded memory
// and a fuzzer can drive them from a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/shared.h"

namespace decode {

inline constexpr char TELEMETRY_KIND = 'Q';
inline constexpr char NO_KIND = '?';  // none of the leading texts

// The block's kind letter by its leading text, NO_KIND for none.
char block_kind(const zavor::Block& block);

// One block of a capture and where it lies.
struct CaptureBlock {
  std::uint64_t index = 0;   // 0 for the file's first block
  std::uint64_t offset = 0;  // in the file, index * 512
  char kind = NO_KIND;
  const zavor::Block* bytes = nullptr;
};

// Cuts a stream of bytes into blocks. feed() takes any amount and calls
// on_block(const CaptureBlock&) for each block it completes; what is left at
// the end is a truncated last block.
class BlockSplitter {
 public:
  template <typename OnBlock>
  void feed(const std::uint8_t* data, std::size_t size, OnBlock&& on_block) {
    while (size > 0) {
      const std::size_t take = std::min(size, zavor::BLOCK_SIZE - fill_);
      std::copy_n(data, take, block_.begin() + static_cast<std::ptrdiff_t>(fill_));
      fill_ += take;
      data += take;
      size -= take;
      if (fill_ == zavor::BLOCK_SIZE) {
        const CaptureBlock block{blocks_, blocks_ * zavor::BLOCK_SIZE, block_kind(block_), &block_};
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
  zavor::Block block_{};
  std::size_t fill_ = 0;
  std::uint64_t blocks_ = 0;
};

// One line of a times file.
struct BlockTime {
  std::int64_t unix_seconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::string iso;                // "YYYY-MM-DDTHH:MM:SSZ"
  char kind = NO_KIND;            // the letter the recorder gave the block
};

// The line without its end; nothing for a line that is not a valid time
// with a kind letter (or '?').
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

}  // namespace decode
