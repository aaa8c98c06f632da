// The bits' equaliser, between the Manchester decision and the framing.
// Shaped chips (a modulator's pulse shaping, a receiver's IF and audio
// filters) ring into their neighbours: part of each bit's soft value is its
// neighbours'. On square chips in a flat channel that part is nil and the
// stage leaves the bits as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "demod/stages.h"

namespace demod {

// A three-tap linear equaliser on the bits' soft values: the part of the
// bit before and of the bit after are measured from the signal itself and
// taken out. It works on the bits as decided, the clock's and the replay's
// second pass's alike, after both; on the chips, an equaliser would have
// to follow the clock's hand-overs between its passes.
class BitEqualiser {
 public:
  // Takes a bit; gives the one before it, equalised (there is none before
  // the first).
  std::optional<BitDecision> step(const BitDecision& bit);
  // The part of the bit before and the bit after in a bit's soft value, as
  // measured and taken out: at most 0, and 0 until the stage has seen each
  // pattern of neighbours.
  double before() const { return before_; }
  double after() const { return after_; }
  void reset() { *this = {}; }

 private:
  void learn(float previous, float middle, float next);
  std::optional<BitDecision> middle_;
  float previous_soft_ = 0;
  // The mean of soft times sign, by whether the bit before and the bit after
  // have the bit's sign: A + B- e- + B+ e+ for e = +-1. The classes are kept
  // apart because the data can hold one neighbour pattern for long (runs of
  // the same byte), which in one sum would pass for an echo.
  std::array<double, 4> mean_{};
  std::array<std::int64_t, 4> count_{};
  double before_ = 0, after_ = 0;
};

}  // namespace demod
