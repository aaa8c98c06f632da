// The coded frames' stage, beside the uncoded framer: it takes one soft
// channel symbol at a time (a Manchester bit: first chip minus second,
// positive for a 1, its size the confidence; 0 is no information) and
// gives the 256 data bytes of every coded frame it finds.
//
// A frame is 5,200 symbols, 65 rows of 80 sent row by row; the first symbol
// of each row is a bit of the 65-bit sync vector, so the search correlates
// those 65 symbols at stride 80 over the last 5,200. Either sign of the
// correlation counts (the carrier loop may lock at either phase). Then it
// weighs each symbol by the signal's local amplitude (spin fades),
// deinterleaves (a frame that fails is tried once more with the rows that
// a slip of the carrier's phase inverted turned back, each row's sign voted
// by the sync symbols around it), runs a soft-decision Viterbi decoder (r=1/2, K=7),
// descrambles and decodes the two Reed-Solomon (160,128) codewords with
// libfec (CCSDS code, conventional basis); a codeword that fails as it is
// gets a second try with the bytes lost in a gap marked as erasures.
//
// A frame whose sync was found but which fails is decoded again from the
// decoder's own decisions: sent again through the code and the
// interleaver, they give each symbol the sign it should have, from which
// each row's place and sign and the signal's local signed gain follow
// (the carrier's wander and half turns, the clock's slips, the fades).
// Frames whose rows came in stretches of their own place and sign (under
// deep fades the chain loses carrier and clock in each null) are followed
// along their sync symbols, the changes cheap where the signal is weak;
// one that fails so is decoded again with each stretch between two nulls
// erased in turn, for a stretch whose few sync symbols chose its place or
// sign wrong spoils the decode and the decisions that would correct it;
// then with each stretch moved a symbol either way or turned over, kept
// where the decoder's decisions agree best with what came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace demod {

class ViterbiDecoder;

inline constexpr std::size_t CODED_DATA_BYTES = 256;
inline constexpr int CODED_FRAME_SYMBOLS = 5200;
// Data bits per frame, for Eb/N0 per data bit.
inline constexpr int CODED_DATA_BITS = 8 * static_cast<int>(CODED_DATA_BYTES);

class CodedFramer {
 public:
  // Normalized sync correlation: 1 for a clean frame, about 0.75 at 2 dB,
  // no less than 0.6 in any frame that decodes under deep fading; on noise
  // its standard deviation is 0.12 (1 / sqrt(65)). A decode is tried from
  // TRY_SYNC on; a frame that fails is passed on (as failed) only from
  // REPORT_SYNC on, so that noise gives no "failed" frames.
  static constexpr double TRY_SYNC = 0.5;
  static constexpr double REPORT_SYNC = 0.65;
  // Symbols a row may stray from its place, either way, through the frame.
  // A frame that fails in its places is told as failed only once this many
  // symbols after it have come, when no path with slips decodes it either.
  static constexpr std::size_t MAX_SLIP = 4;

  struct Frame {
    std::array<std::uint8_t, CODED_DATA_BYTES> data{};  // all zero when !ok
    bool ok = false;
    int corrected = 0;              // Reed-Solomon symbols corrected, both codewords
    std::int64_t first_symbol = 0;  // number of the frame's first symbol (counted from 0)
    double sync = 0;                // normalized sync correlation, its size
    bool inverted = false;          // the symbols came with the opposite sign
    double ebn0 = 0;                // linear, per data bit, average over the frame
  };

  CodedFramer();
  ~CodedFramer();
  CodedFramer(const CodedFramer&) = delete;
  CodedFramer& operator=(const CodedFramer&) = delete;

  // Appends a frame to out when this symbol completes one.
  void step(float soft, std::vector<Frame>& out);
  // Forgets every symbol taken (a new signal, or a jump in the input).
  void reset();
  std::int64_t symbols() const { return symbols_; }

 private:
  static constexpr std::size_t KEPT = CODED_FRAME_SYMBOLS + MAX_SLIP;
  void try_whole(const float* window, std::int64_t first, std::vector<Frame>& out);
  void try_slipped(const float* kept, std::int64_t first, std::vector<Frame>& out);
  bool decode(const float* window, bool inverted, Frame& frame);
  // The decoder's bytes as it decided them, before the descrambler.
  using Decided = std::array<std::uint8_t, CODED_DATA_BYTES + 64>;  // two codewords of 160
  using Symbols = std::vector<float>;
  bool decode_symbols(const Symbols& x, Frame& frame, Decided& decided);
  bool decode_weighted(const Symbols& weighted, Frame& frame, Decided& decided);
  // A frame's symbols as kept: its first symbol, and how many may be read
  // before it and past its end.
  struct Source {
    const float* start;
    std::size_t before, after;
  };
  bool redecode(const Source& source, Frame& frame, Decided& decided);

  std::unique_ptr<ViterbiDecoder> viterbi_;
  // The last KEPT symbols, each stored twice so that they are always one
  // contiguous run.
  std::vector<float> history_;
  // Beside each symbol kept, the power of the 80 symbols (a row's worth)
  // that end with it, stored twice alike; and that of the newest ones.
  std::vector<double> power_;
  double window_power_ = 0;
  // A frame that failed in its places, told once no slipped path decodes it.
  std::optional<Frame> failed_;
  std::int64_t symbols_ = 0;
  std::int64_t busy_until_ = 0;  // no frame starts before this symbol: one was decoded there
};

}  // namespace demod
