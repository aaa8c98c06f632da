// The modulator's impairments, each measured on the signal it makes: the
// spectrum for the filters and the chips' shapes, the envelope for fading
// and AGC, the chips' timing for wow, the phase for phase noise, and the
// output's level against full scale and the Eb/N0 asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "mod/modulator.h"

namespace {

constexpr double RATE = 48000;
constexpr double TWO_PI = 2 * std::numbers::pi;

mod::Block pattern_block(int seed) {
  mod::Block block{};
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::uint8_t>((i * 37 + static_cast<std::size_t>(seed) * 11) ^ (i >> 3));
  return block;
}

// One block after a short gap.
std::vector<float> one_block(const mod::Settings& m) {
  mod::Modulator modulator(m);
  std::vector<float> out;
  modulator.gap(0.1, out);
  modulator.block(pattern_block(1), out);
  modulator.gap(0.1, out);
  return out;
}

// Mean power of samples[from, to) in the band low..high Hz, from its DFT at
// 5 Hz steps under a Hann window (without one, the strong parts of the
// spectrum would leak into the weak).
double band_power(const std::vector<float>& x, std::size_t from, std::size_t to, double low,
                  double high) {
  double sum = 0;
  int bins = 0;
  const double length = static_cast<double>(to - from);
  for (double f = low; f <= high; f += 5, ++bins) {
    const std::complex<double> turn = std::polar(1.0, -TWO_PI * f / RATE);
    std::complex<double> w = 1, acc = 0;
    for (std::size_t n = from; n < to; ++n) {
      const double hann = std::sin(std::numbers::pi * static_cast<double>(n - from) / length);
      acc += static_cast<double>(x[n]) * hann * hann * w;
      w *= turn;
    }
    sum += std::norm(acc) / static_cast<double>(to - from);
  }
  return sum / bins;
}

double db(double ratio) {
  return 10 * std::log10(ratio);
}

// Two seconds from the middle of the block.
constexpr std::size_t MIDDLE = 96000;
constexpr std::size_t SPAN = 96000;

TEST(ModulatorFilters, PassbandCutsTheSidelobeBeyondItsEdge) {
  mod::Settings m;
  m.carrier_hz = 2550;  // the upper sidelobe near 2850 Hz, beyond 2800
  const std::vector<float> plain = one_block(m);
  m.passband_low_hz = 300;
  m.passband_high_hz = 2800;
  const std::vector<float> filtered = one_block(m);
  const auto lobes = [](const std::vector<float>& x) {
    return db(band_power(x, MIDDLE, MIDDLE + SPAN, 2950, 3150) /
              band_power(x, MIDDLE, MIDDLE + SPAN, 1950, 2150));
  };
  // Manchester's two lobes are alike until the filter cuts the upper one.
  EXPECT_NEAR(lobes(plain), 0, 1);
  EXPECT_LT(lobes(filtered), -25);
  // The lower lobe passes as it was.
  EXPECT_NEAR(db(band_power(filtered, MIDDLE, MIDDLE + SPAN, 1950, 2150) /
                 band_power(plain, MIDDLE, MIDDLE + SPAN, 1950, 2150)),
              0, 1.5);
}

TEST(ModulatorFilters, LowRateLeavesNoNoiseAboveItsEdge) {
  mod::Settings m;
  m.noise = true;
  m.ebn0_db = 10;
  m.via_rate_hz = 8000;
  mod::Modulator modulator(m);
  std::vector<float> noise;
  modulator.gap(1.5, noise);
  const double in_band = band_power(noise, 24000, 72000, 1000, 1400);
  EXPECT_LT(db(band_power(noise, 24000, 72000, 4100, 4500) / in_band), -50);
  EXPECT_NEAR(db(band_power(noise, 24000, 72000, 2900, 3300) / in_band), 0, 1.5);
  // The edge, near 0.44 of the lower rate.
  const double edge = db(band_power(noise, 24000, 72000, 3450, 3650) / in_band);
  EXPECT_LT(edge, -2);
  EXPECT_GT(edge, -12);
}

TEST(ModulatorChips, ShapedChipsKeepTheirSpectrumWithinTheRollOff) {
  mod::Settings m;
  m.carrier_hz = 1500;
  const std::vector<float> square = one_block(m);
  // Beyond carrier + (1 + roll-off) * 400 Hz a raised-cosine chip has nothing.
  const auto outside = [](const std::vector<float>& x) {
    return db(band_power(x, MIDDLE, MIDDLE + SPAN, 2200, 2600) /
              band_power(x, MIDDLE, MIDDLE + SPAN, 1700, 1900));
  };
  m.chips = mod::Chips::RAISED_COSINE;
  m.shape = 0.5;
  const double raised_cosine = outside(one_block(m));
  m.chips = mod::Chips::GAUSSIAN;
  const double gaussian = outside(one_block(m));
  EXPECT_GT(outside(square), -25);
  EXPECT_LT(raised_cosine, -40);
  EXPECT_LT(gaussian, -30);  // a Gaussian pulse has no edge, only a fast roll-off
}

// With I/Q output and the carrier at zero, I is the chips as sent and Q is 0.
std::vector<double> baseband(const mod::Settings& settings, double seconds, double lead_s = 0) {
  mod::Settings m = settings;
  m.iq = true;
  m.carrier_hz = 0;
  mod::Modulator modulator(m);
  std::vector<float> out;
  modulator.gap(lead_s, out);
  while (modulator.time() < seconds)
    modulator.block(pattern_block(static_cast<int>(out.size() % 7)), out);
  std::vector<double> i;
  for (std::size_t n = 0; n < out.size(); n += 2)
    i.push_back(out[n]);
  return i;
}

TEST(ModulatorChips, RaisedCosineChipsPassTheirCentresExactly) {
  mod::Settings m;
  m.chips = mod::Chips::RAISED_COSINE;
  m.shape = 0.7;
  const std::vector<double> i = baseband(m, 5);
  // Chips of 60 samples, the pulses delayed by their 6 chips' half length.
  double worst = 0, steepest = 0;
  for (std::size_t chip = 6; chip < 6000; ++chip)
    worst = std::max(worst, std::abs(std::abs(i[chip * 60 + 30 + 6 * 60]) - m.amplitude));
  for (std::size_t n = 1; n < 100000; ++n)
    steepest = std::max(steepest, std::abs(i[n] - i[n - 1]));
  EXPECT_LT(worst, 0.002);
  // Round, never the square chip's jump from one level to the other.
  EXPECT_LT(steepest, 0.05 * 2 * m.amplitude);
}

// The envelope: |I| at the middle of each square chip.
std::vector<double> envelope(const mod::Settings& m, double seconds) {
  const std::vector<double> i = baseband(m, seconds);
  std::vector<double> e;
  for (std::size_t n = 30; n < i.size(); n += 60)
    e.push_back(std::abs(i[n]));
  return e;
}

TEST(ModulatorFading, EnvelopeHasTheDepthAndThePeriodAskedForAndKeepsTheMeanPower) {
  for (double depth : {6.0, 20.0}) {
    mod::Settings m;
    m.fade_db = depth;
    m.fade_period_s = 1.5;
    const std::vector<double> e = envelope(m, 30);
    const auto [low, high] = std::minmax_element(e.begin(), e.end());
    EXPECT_NEAR(20 * std::log10(*high / *low), depth, 0.2) << depth;
    double power = 0;
    for (double x : e)
      power += x * x;
    EXPECT_NEAR(power / static_cast<double>(e.size()), m.amplitude * m.amplitude,
                0.02 * m.amplitude * m.amplitude)
        << depth;
    // Nulls: the envelope's local minima below the middle, 1.5 s (1200 chips) apart.
    std::vector<std::size_t> nulls;
    const double middle = (*high + *low) / 2;
    for (std::size_t n = 1; n + 1 < e.size(); ++n) {
      if (e[n] < middle && e[n] <= e[n - 1] && e[n] < e[n + 1]) nulls.push_back(n);
    }
    ASSERT_GE(nulls.size(), 18u) << depth;
    for (std::size_t k = 1; k < nulls.size(); ++k)
      EXPECT_NEAR(static_cast<double>(nulls[k] - nulls[k - 1]), 1200, 2) << depth;
  }
}

TEST(ModulatorAgc, GainStepsByTheStepEveryFewSecondsAndPumpsWithinItsDepth) {
  mod::Settings m;
  m.agc_step_db = 15;
  const std::vector<double> e = envelope(m, 60);
  const auto [low, high] = std::minmax_element(e.begin(), e.end());
  EXPECT_NEAR(20 * std::log10(*high / *low), 15, 0.1);
  int steps = 0;
  for (std::size_t n = 1; n < e.size(); ++n) {
    const bool was_high = e[n - 1] > m.amplitude / 2, is_high = e[n] > m.amplitude / 2;
    steps += was_high != is_high ? 1 : 0;
  }
  EXPECT_GE(steps, 60 / 8 - 1);
  EXPECT_LE(steps, 60 / 2 + 1);

  m.agc_step_db = 0;
  m.agc_pump_db = 6;
  const std::vector<double> pumped = envelope(m, 20);
  const auto [p_low, p_high] = std::minmax_element(pumped.begin(), pumped.end());
  EXPECT_NEAR(20 * std::log10(*p_high / *p_low), 6, 0.1);
  EXPECT_NEAR(*p_high, m.amplitude, 1e-3);
}

TEST(ModulatorPhaseNoise, HasTheRmsAskedForAndIsSlow) {
  mod::Settings m;
  m.phase_noise_deg = 4;
  mod::Settings iq = m;
  iq.iq = true;
  iq.carrier_hz = 0;
  mod::Modulator modulator(iq);
  std::vector<float> out;
  for (int b = 0; b < 3; ++b)
    modulator.block(pattern_block(b), out);
  // BPSK: the phase of each sample, folded onto the carrier's axis.
  std::vector<double> theta;
  for (std::size_t n = 0; n + 1 < out.size(); n += 2) {
    const double sign = out[n] < 0 ? -1 : 1;
    theta.push_back(std::atan2(sign * out[n + 1], sign * out[n]));
  }
  double square = 0, step = 0;
  constexpr std::size_t LAG = 48;  // 1 ms
  for (std::size_t n = LAG; n < theta.size(); ++n) {
    square += theta[n] * theta[n];
    step += (theta[n] - theta[n - LAG]) * (theta[n] - theta[n - LAG]);
  }
  const double count = static_cast<double>(theta.size() - LAG);
  const double rms_deg = std::sqrt(square / count) * 180 / std::numbers::pi;
  EXPECT_NEAR(rms_deg, 4, 0.6);
  // White phase noise would change by sqrt(2) times its rms in a millisecond;
  // this changes by half its rms: most of it lies below 100 Hz.
  EXPECT_LT(std::sqrt(step / square), 0.6);
}

TEST(ModulatorWow, ChipsWanderByTheSpeedsIntegral) {
  mod::Settings m;
  m.wow_percent = 0.2;
  m.wow_hz = 2;
  const std::vector<double> i = baseband(m, 8);  // one block
  // Each sign change against the nearest chip boundary (60 samples apart).
  double early = 0, late = 0;
  for (std::size_t n = 1; n < i.size(); ++n) {
    if ((i[n] < 0) == (i[n - 1] < 0)) continue;
    const double at = static_cast<double>(n) - 0.5;
    const double off = at - 60 * std::round(at / 60);
    early = std::min(early, off);
    late = std::max(late, off);
  }
  // The time error swings by twice the speed error's peak over its angular rate.
  const double swing = 2 * m.wow_percent / 100 / (TWO_PI * m.wow_hz) * RATE;
  EXPECT_NEAR(late - early, swing, 2);
}

TEST(ModulatorHum, HumHasItsPowerAgainstTheCarrierOnTheMainsHarmonics) {
  mod::Settings m;
  m.hum_hz = 50;
  m.hum_db = -6;
  mod::Modulator modulator(m);
  std::vector<float> out;
  modulator.gap(2, out);
  double power = 0;
  for (float x : out)
    power += static_cast<double>(x) * x;
  power /= static_cast<double>(out.size());
  EXPECT_NEAR(db(power / (m.amplitude * m.amplitude / 2)), -6, 0.1);
  const double line = band_power(out, 0, out.size(), 150, 150);
  EXPECT_GT(db(line / band_power(out, 0, out.size(), 175, 175)), 40);
}

TEST(ModulatorClip, SoundCardClipsAtItsLevelAboveTheRms) {
  mod::Settings m;
  m.noise = true;
  m.ebn0_db = 12;
  m.clip = true;
  m.clip_db = 3;
  mod::Modulator modulator(m);
  std::vector<float> out;
  modulator.block(pattern_block(0), out);
  float peak = 0;
  for (float x : out)
    peak = std::max(peak, std::abs(x));
  std::size_t at_peak = 0;
  for (float x : out)
    at_peak += std::abs(x) >= peak * 0.9999F ? 1 : 0;
  // The sound card's input: the carrier's power and the noise's.
  const double n0 = m.amplitude * m.amplitude / 2 / mod::BIT_RATE / std::pow(10.0, 1.2);
  const double rms = std::sqrt(m.amplitude * m.amplitude / 2 + n0 * RATE / 2);
  EXPECT_NEAR(peak / modulator.output_gain(), rms * std::pow(10.0, 3.0 / 20), 1e-4);
  // A Gaussian beyond 1.41 times its rms: 16 % of the samples.
  EXPECT_NEAR(static_cast<double>(at_peak) / static_cast<double>(out.size()), 0.16, 0.03);
  EXPECT_LE(peak, 1.0F);
}

// Impairments together, at a low Eb/N0, where the noise is much stronger than the carrier.
struct FullScaleCase {
  const char* what;
  void (*apply)(mod::Settings&);
};

constexpr FullScaleCase FULL_SCALE_CASES[] = {
    {"noise alone", [](mod::Settings&) {}},
    {"I/Q", [](mod::Settings& m) { m.iq = true; }},
    {"8 kHz sample rate", [](mod::Settings& m) { m.sample_rate = 8000; }},
    {"fades, shaped chips and hum",
     [](mod::Settings& m) {
       m.fade_db = 20;
       m.chips = mod::Chips::RAISED_COSINE;
       m.hum_hz = 60;
       m.hum_db = 10;
     }},
    {"passband and low rate",
     [](mod::Settings& m) {
       m.passband_low_hz = 300;
       m.passband_high_hz = 2800;
       m.via_rate_hz = 8000;
     }},
};

TEST(ModulatorFullScale, OutputStaysWithinFullScaleAndKeepsTheEbN0) {
  for (const FullScaleCase& c : FULL_SCALE_CASES) {
    mod::Settings m;
    m.noise = true;
    m.ebn0_db = 6;
    c.apply(m);
    mod::Modulator modulator(m);
    std::vector<float> out;
    modulator.gap(1, out);
    const std::size_t gap = out.size();
    for (int b = 0; b < 3; ++b)
      modulator.block(pattern_block(b), out);
    float peak = 0;
    for (float x : out)
      peak = std::max(peak, std::abs(x));
    EXPECT_LE(peak, 1.0F) << c.what;
    EXPECT_GT(peak, 0.3F) << c.what;  // scaled to fit, not far down
    EXPECT_EQ(modulator.limited(), 0) << c.what;
    EXPECT_LT(modulator.output_gain(), 1) << c.what;
    if (m.passband_high_hz > 0 || m.hum_hz > 0) continue;
    // The noise in the gap is the one Eb/N0 asks for, times the output's gain.
    double noise = 0;
    for (std::size_t n = 0; n < gap; ++n)
      noise += static_cast<double>(out[n]) * out[n];
    const double power = m.amplitude * m.amplitude / (m.iq ? 1 : 2);
    const double n0 = power / mod::BIT_RATE / std::pow(10.0, m.ebn0_db / 10);
    const double expected =
        n0 * m.sample_rate / 2 * modulator.output_gain() * modulator.output_gain();
    EXPECT_NEAR(noise / static_cast<double>(gap), expected, 0.05 * expected) << c.what;
  }
}

TEST(ModulatorSeed, EveryRandomImpairmentFollowsTheSeed) {
  const auto make = [](std::uint64_t seed, void (*apply)(mod::Settings&)) {
    mod::Settings m;
    m.seed = seed;
    apply(m);
    mod::Modulator modulator(m);
    std::vector<float> out;
    modulator.gap(1, out);
    modulator.block(pattern_block(0), out);
    return out;
  };
  using Apply = void (*)(mod::Settings&);
  constexpr Apply RANDOM_PARTS[] = {
      [](mod::Settings& m) {
        m.noise = true;
        m.ebn0_db = 10;
      },
      [](mod::Settings& m) { m.phase_noise_deg = 5; },
      [](mod::Settings& m) { m.agc_step_db = 15; },
      [](mod::Settings& m) { m.fade_db = 10; },
      [](mod::Settings& m) { m.hum_hz = 50; },
      [](mod::Settings& m) { m.wow_percent = 0.3; },
  };
  for (std::size_t i = 0; i < std::size(RANDOM_PARTS); ++i) {
    EXPECT_EQ(make(7, RANDOM_PARTS[i]), make(7, RANDOM_PARTS[i])) << i;
    EXPECT_NE(make(7, RANDOM_PARTS[i]), make(8, RANDOM_PARTS[i])) << i;
  }
}

TEST(ModulatorFullScale, CleanSignalKeepsItsAmplitude) {
  mod::Settings m;
  mod::Modulator modulator(m);
  EXPECT_EQ(modulator.output_gain(), 1);
  std::vector<float> out;
  modulator.block(pattern_block(0), out);
  EXPECT_NEAR(*std::max_element(out.begin(), out.end()), m.amplitude, 1e-4);
}

}  // namespace
