// The bits' equaliser, between the Manchester decision and the framing.
// Shaped chips (a modulator's pulse shaping, a receiver's IF and audio
// filters) ring into their neighbours: part of each bit's soft value is its
// neighbours'. A receiver's audio filter that cuts one of the Manchester
// spectrum's lobes makes the pulse lopsided besides: after the mix-down part
// of it lies in the quadrature, which the real decision alone throws away.
// On square chips in a flat channel there is neither, and the stage leaves
// the bits as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "demod/stages.h"

namespace demod {

// A linear equaliser on the chips of each bit and of SPAN bits either side,
// real and quadrature parts alike. It measures the channel from the signal
// itself: how each chip's value follows the decided bits around it, and what
// is left over (the noise, with whatever colour the receiver's filters gave
// it). From those it forms the taps that give each bit's soft value with
// the least error, as if the data were random; measured that way, runs of
// the same byte in the data neither pass for an echo nor teach the taps to
// guess one bit from its neighbours. Where the signal is strong enough that
// the bits decided are nearly all right, the part of the two bits before in
// each bit is taken out by their decisions, not by taps on their noisy
// chips (shaped chips' long tails then cost least). It works on the bits as
// decided, the clock's and the replay's second pass's alike, after both; on
// the samples, an equaliser would have to follow the clock's hand-overs
// between passes.
class BitEqualiser {
 public:
  static constexpr int SPAN = 2;  // bits either side
  static constexpr int TAPS = 2 * SPAN + 1;
  // Decided bits before each bit whose part in it the taps take out, once
  // the signal is strong enough that the decisions are nearly all right.
  static constexpr int FEEDBACK = 2;
  // Takes a bit; gives the one SPAN before it, equalised (there is none for
  // the first SPAN bits).
  std::optional<BitDecision> step(const BitDecision& bit);
  // The part of the bit k places away (-SPAN to SPAN) in a bit's plain soft
  // value (first chip minus second, real parts), against the bit's own, as
  // measured; all 0 but the bit's own 1 until the stage has settled.
  double echo(int k) const;
  // Whether the channel is measured, and whether the taps on every part
  // (the quadrature, the values between the chips) are at work: they are
  // where they gain enough over taps on the bits' plain soft values alone,
  // which take out the real part's echoes where those gain anything.
  bool settled() const { return settled_; }
  bool equalising() const { return settled_ && equalising_; }
  // Whether the bits decided before each bit take their part out of it.
  bool feeding_back() const { return equalising() && feeding_back_; }
  // What the taps at work gain over the plain soft value in signal to noise
  // ratio, as measured, in dB.
  double gain_db() const { return gain_db_; }
  void reset() { *this = {}; }

 private:
  // Per bit: the real parts of its two chips, then their quadrature parts.
  static constexpr int PARTS = 8;
  static constexpr int INPUTS = TAPS * PARTS;
  static constexpr int LAGS = 2 * SPAN + 1;  // the noise's, 0 to 2 SPAN bits
  // Rings of the last bits, indexed by bit number modulo RING.
  static constexpr std::size_t RING = 16;
  using Parts = std::array<double, PARTS>;

  void learn(std::int64_t centre);
  void fold();
  void refresh();
  Parts parts_of(std::int64_t n) const { return parts_[static_cast<std::size_t>(n) % RING]; }

  std::array<Parts, RING> parts_{};
  std::array<double, RING> decided_{};  // +-1 as decided (equalised once settled)
  std::array<Parts, RING> residual_{};
  std::array<BitDecision, RING> bits_{};
  std::int64_t taken_ = 0;    // bits taken in
  std::int64_t learned_ = 0;  // bits learned from
  // Of the decided bits' products (the bits around a bit), of each part
  // times each of the bits around it, and of the residuals' products at
  // each lag: summed over the bits since the last refresh, and as running
  // means over the blocks of bits before.
  struct Moments {
    std::array<std::array<double, TAPS>, TAPS> data{};
    std::array<std::array<double, TAPS>, PARTS> cross{};
    std::array<std::array<Parts, PARTS>, LAGS> noise{};
  };
  Moments sums_{}, means_{};
  // The channel: part c of bit n is the sum of channel_[k + SPAN][c] times
  // bit n + k's level.
  std::array<Parts, TAPS> channel_{};
  std::array<double, INPUTS> taps_{};
  std::array<double, FEEDBACK> feedback_{};
  bool settled_ = false;
  bool equalising_ = false;
  bool echoes_ = false;
  bool feeding_back_ = false;
  double gain_db_ = 0;
};

}  // namespace demod
