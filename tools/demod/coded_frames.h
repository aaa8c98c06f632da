// What becomes of a coded frame that decoded. The beacon sends each coded
// frame about a second after an uncoded block, carrying that block's first
// 256 bytes. When the block arrived, the frame only confirms it. When it
// was lost and it was a text bulletin, its first half (its first four
// lines) is passed on with blanks for the rest: a half bulletin. Nothing
// else is ever made up from a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "capture/capture.h"
#include "shared/shared.h"

namespace demod_tool {

enum class CodedOutcome {
  CONFIRMS,       // its block arrived, the same first 256 bytes
  BLOCK_ARRIVED,  // a block arrived just before, another one: nothing passed
  HALF_BULLETIN,  // its block was lost and was a text bulletin: the half passed on
  KEPT_BACK,      // its block was lost and was no text bulletin: nothing passed
};

class TwinCheck {
 public:
  // A block 4 + 512 + 2 bytes long at 400 bit/s.
  static constexpr double BLOCK_SECONDS = 8.0 * (4 + zavor::BLOCK_SIZE + 2) / 400;
  // A frame's block ended within this before the frame began, or was lost.
  static constexpr double WINDOW_SECONDS = 15;
  // Sent back to back, a block's end and its frame's start differ by the
  // estimates' errors only.
  static constexpr double SLACK_SECONDS = 1;

  // A block whose CRC checked, beginning at start_s (seconds of the input).
  void block(const zavor::Block& data, double start_s);
  // A coded frame that decoded, beginning at start_s; for HALF_BULLETIN,
  // half holds the block to pass on.
  CodedOutcome frame(std::span<const std::uint8_t, capture::FEC_FRAME_BYTES> data, double start_s,
                     zavor::Block& half) const;

 private:
  // The last few good blocks: the frame's twin may come in the same piece
  // of input as a later block.
  struct Seen {
    std::array<std::uint8_t, capture::FEC_FRAME_BYTES> first{};
    double end_s = -1e300;
  };
  std::array<Seen, 4> seen_{};
  std::size_t next_ = 0;
};

}  // namespace demod_tool
