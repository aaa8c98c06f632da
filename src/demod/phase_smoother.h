// The phase smoother, between the bits and the coded frames' stage. A weak
// signal's carrier loop must be narrow to hold at all, and then lags the
// carrier's drift and its own noise: the bits come out turned by a residual
// phase that wanders, and now and then runs through half a turn (a slip),
// after which every symbol is inverted. The coded frames need not come out
// quickly, so this stage looks at each bit with the bits after it as well as
// those before: the square of a bit's complex value is free of the data,
// and its mean over a window centred on the bit gives twice the residual
// phase there without the loop's lag. Unwrapped from bit to bit, half of it
// follows a half turn that takes longer than the window, so the bit turned
// back keeps its sign. A quicker slip turns the square a whole turn inside
// the window and is not seen; the coded frames' stage votes each row's sign
// for that. At 0 dB per channel symbol the bits' signal to noise ratio rises
// by 0.1 to 0.5 dB.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>

namespace demod {

class PhaseSmoother {
 public:
  // Bits either side of the one being turned back (0.12 s): at 0 dB per
  // channel symbol narrower windows follow the noise, and slip themselves;
  // from 24 to 80 bits the coded frames came out alike.
  static constexpr int SPAN = 48;
  PhaseSmoother();
  // Takes a bit as a complex value (its soft value, and the quadrature
  // part of first chip minus second); gives the soft value of the bit
  // SPAN before it turned back by the smoothed phase (none for the first
  // SPAN bits), scaled alike.
  std::optional<float> step(std::complex<float> bit);
  static constexpr int span() { return SPAN; }
  // The phase taken off the last bit given, radians.
  double phase() const { return phase_; }
  void reset();

 private:
  std::array<std::complex<float>, 2 * SPAN + 1> bits_{};  // the last bits, a ring
  std::array<std::complex<double>, SPAN + 1> squares_{};  // the last bits' squares
  std::array<std::complex<double>, SPAN + 1> sums_{};     // the last sums of squares
  std::complex<double> inner_{}, outer_{};                // the two running sums
  std::complex<double> previous_{};                       // the last smoothed square
  double twice_ = 0;                                      // twice the phase, unwrapped (mod 4 pi)
  double phase_ = 0;
  std::int64_t taken_ = 0;
};

}  // namespace demod
