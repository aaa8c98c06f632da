#include "demod/bit_equaliser.h"

#include <algorithm>
#include <cmath>

namespace demod {

namespace {

// Each class's mean follows the last LEARN_BITS of its bits (about 10 s,
// a block, at a quarter of the bits each): a shape is the station's and
// stays. Faster, the noise in the measured echo would cost square chips
// more than shaped chips gain.
constexpr double LEARN_BITS = 1024;
// The echo is taken out once each class has had this many bits: over fewer
// its measure wanders by more than a square chip's whole echo.
constexpr std::int64_t SETTLE_BITS = 256;
// Raised-cosine or Gaussian chips of roll-off or BT 0.5 take about 0.07 of
// a bit from each neighbour of the same sign; more than this is no filter's
// but a fault. A part of the other sign (a neighbour of the same sign adding
// to the bit) is left alone: it shows on square chips whose outer lobe the
// receiver or the band's edge cut, and there it does not act as an echo of
// the neighbours' values: taken out, it cost blocks (square chips at 3000 Hz
// in an 8 kHz recording with wow).
constexpr double MAX_ECHO = 0.3;

}  // namespace

void BitEqualiser::learn(float previous, float middle, float next) {
  const float sign = middle > 0 ? 1.0F : -1.0F;
  const std::size_t kind =
      ((previous > 0) == (middle > 0) ? 1u : 0u) | ((next > 0) == (middle > 0) ? 2u : 0u);
  ++count_[kind];
  // A running mean to start with: the measure settles within the first block.
  const double weight = 1 / std::min(static_cast<double>(count_[kind]), LEARN_BITS);
  mean_[kind] += (sign * middle - mean_[kind]) * weight;
  if (std::any_of(count_.begin(), count_.end(), [](std::int64_t n) { return n < SETTLE_BITS; }))
    return;
  const double a = (mean_[0] + mean_[1] + mean_[2] + mean_[3]) / 4;
  if (a <= 0) return;
  before_ = std::clamp((mean_[1] + mean_[3] - mean_[0] - mean_[2]) / 4 / a, -MAX_ECHO, 0.0);
  after_ = std::clamp((mean_[2] + mean_[3] - mean_[0] - mean_[1]) / 4 / a, -MAX_ECHO, 0.0);
}

std::optional<BitDecision> BitEqualiser::step(const BitDecision& bit) {
  std::optional<BitDecision> out;
  if (middle_) {
    const float previous = previous_soft_, soft = middle_->soft;
    learn(previous, soft, bit.soft);
    // Linear, not from the neighbours' decisions: a wrong decision would
    // add the echo where it takes it out, and the coded frames' decoder
    // takes the soft values as they are.
    const auto equalised =
        static_cast<float>(soft - before_ * previous - after_ * static_cast<double>(bit.soft));
    out = BitDecision{equalised > 0, equalised, middle_->sample};
    previous_soft_ = soft;
  }
  middle_ = bit;
  return out;
}

}  // namespace demod
