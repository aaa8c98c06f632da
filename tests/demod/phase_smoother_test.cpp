// The phase smoother alone, on bits made with a known residual phase.
#include "demod/phase_smoother.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace {

using demod::PhaseSmoother;
constexpr double PI = std::numbers::pi;
constexpr double BIT_RATE = 400;

// The carrier loop's residual phase at bit k.
using Phase = double (*)(int k);

// A half turn over 120 bits (0.3 s) at bit 2,000, as a narrow loop slips
// while the drift runs away from it. A faster one (the loop's noise takes
// it through the half turn in some tens of ms) the window cannot follow:
// its square turns a whole turn inside the window and averages out, and
// the coded frames' stage votes each row's sign instead.
double slip(int k) {
  const double x = std::clamp((k - 2000) / 120.0, 0.0, 1.0);
  return PI * (1 - std::cos(PI * x)) / 2;
}
// A loop that lags the drift and its own noise: a radian either way, once
// every two seconds.
double wander(int k) {
  return std::sin(2 * PI * k / BIT_RATE / 2);
}
double both(int k) {
  return slip(k) + wander(k);
}

TEST(PhaseSmoother, KeepsTheSignsWhereTheLoopsPhaseTurnsThem) {
  struct Row {
    const char* name;
    Phase phase;
    double raw_errors;  // at least this share of the plain bits' signs wrong
  };
  constexpr Row ROWS[] = {
      {"a half-turn slip", slip, 0.4},
      {"a wandering phase", wander, 0.14},
      {"both", both, 0.3},
  };
  // 0 dB per channel symbol: a bit of amplitude 1 (first chip minus second)
  // in complex noise of power 1, as the coded frames come at 4 dB per data
  // bit. Coherent BPSK there gets 7.9 % of the signs wrong.
  constexpr int BITS = 6000;
  constexpr double COHERENT_ERRORS = 0.079;
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, std::sqrt(0.5F));
    std::bernoulli_distribution data;
    std::vector<float> sent;
    int raw_wrong = 0, wrong = 0, out = 0;
    PhaseSmoother smoother;
    for (int k = 0; k < BITS; ++k) {
      const float d = data(random) ? 1.0F : -1.0F;
      sent.push_back(d);
      const std::complex<float> z = d * std::polar(1.0F, static_cast<float>(row.phase(k))) +
                                    std::complex<float>(noise(random), noise(random));
      raw_wrong += (z.real() > 0) != (d > 0) ? 1 : 0;
      if (const std::optional<float> soft = smoother.step(z)) {
        const float given = sent[static_cast<std::size_t>(k - PhaseSmoother::SPAN)];
        wrong += (*soft > 0) != (given > 0) ? 1 : 0;
        ++out;
      }
    }
    EXPECT_EQ(out, BITS - PhaseSmoother::SPAN);
    EXPECT_GT(raw_wrong, row.raw_errors * BITS);
    // Hardly more than a coherent receiver's, through the whole half turn.
    EXPECT_LT(wrong, 1.15 * COHERENT_ERRORS * out);
  }
}

TEST(PhaseSmoother, BitsWithoutNoiseComeOutAsTheyWentIn) {
  // The soft values keep their size and sign, SPAN bits later, whatever the
  // constant phase they came at (up to the half turn the bits cannot tell).
  for (const double phase : {0.0, 0.4, -1.2}) {
    SCOPED_TRACE(phase);
    PhaseSmoother smoother;
    std::vector<float> sent;
    for (int k = 0; k < 400; ++k) {
      const float soft = static_cast<float>(((k * 7) % 5) - 2) + 0.5F;
      sent.push_back(soft);
      const std::optional<float> out =
          smoother.step(soft * std::polar(1.0F, static_cast<float>(phase)));
      ASSERT_EQ(out.has_value(), k >= PhaseSmoother::SPAN) << k;
      if (out) {
        EXPECT_NEAR(*out, sent[static_cast<std::size_t>(k - PhaseSmoother::SPAN)], 1e-4) << k;
      }
    }
  }
}

TEST(PhaseSmoother, ABadValueCostsNoMoreThanItsWindow) {
  PhaseSmoother smoother;
  int wrong = 0;
  for (int k = 0; k < 2000; ++k) {
    const float d = k % 3 == 0 ? -1.0F : 1.0F;
    const std::complex<float> z =
        k == 500 ? std::complex<float>(std::numeric_limits<float>::quiet_NaN(), 0) : d;
    const std::optional<float> out = smoother.step(z);
    if (!out) continue;
    const int given = k - PhaseSmoother::SPAN;
    const float expected = given % 3 == 0 ? -1.0F : 1.0F;
    if (given == 500) continue;
    EXPECT_TRUE(std::isfinite(*out)) << given;
    wrong += (*out > 0) != (expected > 0) ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
