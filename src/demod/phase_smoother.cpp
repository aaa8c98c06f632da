#include "demod/phase_smoother.h"

#include <array>
#include <cmath>
#include <numbers>

namespace demod {

namespace {

// The running sums are made afresh now and then, so that rounding does not
// build up over hours of input.
constexpr std::int64_t REFRESH = 4096;

// One boxcar: value into its ring at slot, its running sum moved on (and
// made afresh when refresh says so); gives the sum.
template <std::size_t N>
std::complex<double> slide(std::array<std::complex<double>, N>& ring, std::complex<double>& sum,
                           std::size_t slot, std::complex<double> value, bool refresh) {
  sum += value - ring[slot];
  ring[slot] = value;
  if (refresh) {
    sum = {};
    for (const std::complex<double>& s : ring)
      sum += s;
  }
  return sum;
}

}  // namespace

PhaseSmoother::PhaseSmoother() = default;

void PhaseSmoother::reset() {
  *this = {};
}

std::optional<float> PhaseSmoother::step(std::complex<float> bit) {
  // Two boxcars of SPAN + 1 bits one after the other: a triangular window
  // of 2 SPAN + 1 bits, centred SPAN bits back. Running sums rather than
  // liquid-dsp's filters: the window is a plain one, and its sums cost two
  // additions a bit.
  const std::int64_t n = taken_++;
  // A value that is not finite would stay in the sums until the next refresh.
  if (!std::isfinite(bit.real()) || !std::isfinite(bit.imag())) bit = {};
  const auto length = static_cast<std::int64_t>(squares_.size());
  const auto slot = static_cast<std::size_t>(n % length);
  const std::complex<double> z(bit);
  const bool refresh = n % REFRESH == REFRESH - 1;
  slide(sums_, outer_, slot, slide(squares_, inner_, slot, z * z, refresh), refresh);
  const auto ring = static_cast<std::int64_t>(bits_.size());
  bits_[static_cast<std::size_t>(n % ring)] = bit;
  if (n < SPAN) return std::nullopt;
  const std::complex<double> centred = bits_[static_cast<std::size_t>((n - SPAN) % ring)];

  // From the first window on, twice the phase follows the smoothed square
  // continuously: through a slip it comes to a whole turn more.
  twice_ = n == SPAN ? std::arg(outer_) : twice_ + std::arg(outer_ * std::conj(previous_));
  twice_ = std::remainder(twice_, 4 * std::numbers::pi);
  previous_ = outer_;
  phase_ = twice_ / 2;
  return static_cast<float>((centred * std::polar(1.0, -phase_)).real());
}

}  // namespace demod
