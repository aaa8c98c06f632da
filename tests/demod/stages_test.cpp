// Each stage of the demodulator alone, on synthetic signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "demod/stages.h"
#include "mod/modulator.h"

namespace {

using demod::Complex;
constexpr double TWO_PI = 2 * std::numbers::pi;

TEST(Crc, KnownValues) {
  struct Row {
    const char* text;
    std::uint16_t crc;
  };
  constexpr Row ROWS[] = {{"", 0xFFFF}, {"123456789", 0x29B1}, {"A", 0xB915}};
  for (const Row& row : ROWS) {
    const std::string_view text = row.text;
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(demod::crc16(bytes), row.crc) << '"' << row.text << '"';
  }
}

TEST(Crc, OverDataAndCrcIsZero) {
  std::vector<std::uint8_t> bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x29, 0xB1};
  EXPECT_EQ(demod::crc16(bytes), 0);
  bytes[3] ^= 0x10;
  EXPECT_NE(demod::crc16(bytes), 0);
}

TEST(SyncSearch, CountsWrongBits) {
  struct Row {
    std::uint32_t bits;
    int errors;
  };
  constexpr Row ROWS[] = {
      {0x3915ED30, 0}, {0x3915ED31, 1},  {0xB915ED30, 1},
      {0x3915ED3F, 4}, {0xC6EA12CF, 32},  // the inverted vector: the differential code never gives
                                          // it
  };
  for (const Row& row : ROWS)
    EXPECT_EQ(demod::sync_errors(row.bits), row.errors) << std::hex << row.bits;
}

// The bits of a frame: sync vector, data, CRC.
std::vector<bool> frame_bits(const std::array<std::uint8_t, 512>& data) {
  std::vector<std::uint8_t> bytes = {0x39, 0x15, 0xED, 0x30};
  bytes.insert(bytes.end(), data.begin(), data.end());
  const std::uint16_t crc = demod::crc16(data);
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc));
  std::vector<bool> bits;
  for (std::uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i)
      bits.push_back(((b >> i) & 1) != 0);
  }
  return bits;
}

TEST(Framer, FindsTheSyncVectorWithUpToFiveWrongBits) {
  struct Row {
    int wrong_sync_bits;
    bool found;
  };
  constexpr Row ROWS[] = {{0, true}, {3, true}, {5, true}, {6, false}};
  std::array<std::uint8_t, 512> data{};
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7);
  for (const Row& row : ROWS) {
    std::vector<bool> bits = frame_bits(data);
    for (int i = 0; i < row.wrong_sync_bits; ++i)
      bits[static_cast<std::size_t>(i * 5)] = !bits[static_cast<std::size_t>(i * 5)];
    demod::Framer framer;
    std::vector<demod::Framer::Frame> frames;
    for (int i = 0; i < 100; ++i)
      framer.step(i % 3 == 0, 1, frames);  // leading bits
    for (bool bit : bits)
      framer.step(bit, 1, frames);
    const bool found = !frames.empty() && demod::crc_good(frames.back()) &&
                       std::equal(data.begin(), data.end(), frames.back().bytes.begin());
    EXPECT_EQ(found, row.found) << row.wrong_sync_bits << " wrong bits";
    if (found) {
      EXPECT_EQ(frames.back().first_bit, 100);
    }
  }
}

TEST(Framer, AWrongDataBitFailsTheCrc) {
  std::array<std::uint8_t, 512> data{};
  std::vector<bool> bits = frame_bits(data);
  bits[32 + 1000] = !bits[32 + 1000];
  demod::Framer framer;
  std::vector<demod::Framer::Frame> frames;
  for (bool bit : bits)
    framer.step(bit, 1, frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(demod::crc_good(frames[0]));
}

TEST(Framer, AFailedFrameCountsOnlyWithANearlyWholeSyncVector) {
  // A chance match in random bits has four or five wrong nearly always; a
  // frame that really came has one or two at most when its bits are any use.
  struct Row {
    int wrong_sync_bits;
    bool a_frame;
  };
  constexpr Row ROWS[] = {{0, true}, {2, true}, {3, false}, {5, false}};
  std::array<std::uint8_t, 512> data{};
  for (const Row& row : ROWS) {
    std::vector<bool> bits = frame_bits(data);
    bits[32 + 1000] = !bits[32 + 1000];
    for (int i = 0; i < row.wrong_sync_bits; ++i)
      bits[static_cast<std::size_t>(i * 7)] = !bits[static_cast<std::size_t>(i * 7)];
    demod::Framer framer;
    std::vector<demod::Framer::Frame> frames;
    for (bool bit : bits)
      framer.step(bit, 1, frames);
    ASSERT_EQ(frames.size(), 1u) << row.wrong_sync_bits;
    EXPECT_FALSE(demod::crc_good(frames[0]));
    EXPECT_EQ(frames[0].sync_errors, row.wrong_sync_bits);
    EXPECT_EQ(demod::was_a_frame(frames[0]), row.a_frame) << row.wrong_sync_bits;
  }
}

TEST(Framer, EbN0LeavesOutWhatTheNeighboursDo) {
  // Without noise a bit's value still moves with its neighbours when the
  // chips are rounded; that is no noise. With noise of a known spread on top,
  // the estimate is the signal's mean square over twice that spread.
  std::array<std::uint8_t, 512> data{};
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::vector<bool> bits = frame_bits(data);
  for (const double sigma : {0.0, 0.2}) {
    std::mt19937 random(4);
    std::normal_distribution<double> gauss(0, sigma);
    demod::Framer framer;
    std::vector<demod::Framer::Frame> frames;
    bool level = false;
    std::vector<double> levels;
    for (bool bit : bits) {
      level = level != bit;  // the differential code on the line
      levels.push_back(level ? 1 : -1);
    }
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const bool same_before = i > 0 && levels[i - 1] == levels[i];
      const bool same_after = i + 1 < bits.size() && levels[i + 1] == levels[i];
      const double size = 1.0 - (same_before ? 0.1 : 0.0) - (same_after ? 0.1 : 0.0);
      framer.step(bits[i], static_cast<float>(levels[i] * size + gauss(random)), frames);
    }
    ASSERT_EQ(frames.size(), 1u);
    if (sigma <= 0) {
      EXPECT_GT(frames[0].ebn0, 1e6);
    } else {
      // Mean square of the sizes 1, 0.9, 0.9 and 0.8 over 2 sigma squared.
      EXPECT_NEAR(10 * std::log10(frames[0].ebn0 / demod::Framer::DECISION_LOSS),
                  10 * std::log10(0.815 / (2 * sigma * sigma)), 0.3);
    }
  }
}

TEST(DifferentialDecoder, SameDataForEitherPolarity) {
  const std::vector<bool> line = {true, true, false, true, false, false, false, true};
  demod::DifferentialDecoder straight, inverted;
  for (std::size_t i = 1; i < line.size(); ++i) {
    straight.step(line[i - 1]);
    inverted.step(!line[i - 1]);
    EXPECT_EQ(straight.step(line[i]), inverted.step(!line[i])) << i;
  }
}

TEST(ManchesterDecider, FindsThePairingAndDecides) {
  // Chips of random bits, starting with a half bit, so that the first
  // pairing is the wrong one.
  std::mt19937 random(3);
  std::vector<bool> sent;
  std::vector<float> chips = {-1};
  for (int i = 0; i < 200; ++i) {
    const bool bit = (random() & 1) != 0;
    sent.push_back(bit);
    chips.push_back(bit ? 1.0f : -1.0f);
    chips.push_back(bit ? -1.0f : 1.0f);
  }
  demod::ManchesterDecider decider;
  std::vector<bool> got;
  for (float c : chips) {
    if (auto bit = decider.step(c)) got.push_back(bit->value);
  }
  ASSERT_GE(got.size(), 150u);
  // After a few bits the decisions are the last ones sent.
  const std::vector<bool> tail_sent(sent.end() - 100, sent.end());
  const std::vector<bool> tail_got(got.end() - 100, got.end());
  EXPECT_EQ(tail_got, tail_sent);
}

TEST(ManchesterDecider, KeepsThePairingThroughAWeakSignalsFades) {
  // Chips of a weak signal (3 dB per bit at the fades' peaks) under 20 dB
  // spin fading, a null every 800 bits: in the nulls noise outweighs the
  // signal in both pairings' averages. A pairing swapped there costs a bit
  // (a chip taken out of every bit after it) and another when it swaps back.
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.5f);
  std::vector<float> chips;
  constexpr int BITS = 16000;
  for (int i = 0; i < BITS; ++i) {
    const double fade = std::abs(std::cos(std::numbers::pi * i / 800.0));
    const auto amplitude = static_cast<float>(0.1 + 0.9 * fade);
    const float level = (random() & 1) != 0 ? amplitude : -amplitude;
    chips.push_back(level + noise(random));
    chips.push_back(-level + noise(random));
  }
  demod::ManchesterDecider decider;
  int swaps = 0;
  std::size_t last_parity = 1;
  for (std::size_t n = 0; n < chips.size(); ++n) {
    if (!decider.step(chips[n])) continue;
    if (n > 2000 && n % 2 != last_parity) ++swaps;
    last_parity = n % 2;
  }
  EXPECT_LE(swaps, 2);
}

TEST(ChipClock, FollowsAClockErrorOfAThousandPpm) {
  // Chips of +-1 held for 10.01 samples each, through a one-chip running sum.
  std::mt19937 random(5);
  std::vector<float> chip_values;
  for (int i = 0; i < 4000; ++i)
    chip_values.push_back((random() & 1) != 0 ? 1.0f : -1.0f);
  const double length = demod::SAMPLES_PER_CHIP * 1.001;
  demod::ChipClock clock;
  std::vector<float> window(demod::SAMPLES_PER_CHIP, 0.0f);
  int wrong = 0, seen = 0;
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(3900 * length); ++n) {
    const auto index = static_cast<std::size_t>(static_cast<double>(n) / length);
    window[static_cast<std::size_t>(n) % window.size()] = chip_values[index];
    float sum = 0;
    for (float w : window)
      sum += w;
    if (auto chip = clock.step(sum); chip && n > 1000) {
      // The strobe ends the chip that the last samples hold.
      const auto at = static_cast<std::size_t>(static_cast<double>(chip->sample - 4) / length);
      ++seen;
      if ((chip->value > 0) != (chip_values[at] > 0)) ++wrong;
    }
  }
  EXPECT_GT(seen, 3000);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clock.period(), demod::SAMPLES_PER_CHIP);  // on its way to the slower clock
}

TEST(ChipClock, StrobesTheQuadratureWithTheRealPart) {
  // The quadrature a copy of the real part, scaled and turned round: the
  // strobes and the values between them must take both from the same
  // instant, and the Manchester decision pass them on with their bit, first
  // chip first, while it decides on the real part alone.
  std::mt19937 random(9);
  demod::ChipClock clock;
  demod::ManchesterDecider decider;
  std::vector<float> window(demod::SAMPLES_PER_CHIP, 0.0f);
  const double length = demod::SAMPLES_PER_CHIP * 1.003;
  int chips = 0, bits = 0;
  std::optional<demod::ChipClock::Chip> previous;
  float level = 1;
  for (std::int64_t n = 0; n < 20000; ++n) {
    if (n % static_cast<std::int64_t>(length) == 0 && (random() & 1) != 0) level = -level;
    window[static_cast<std::size_t>(n) % window.size()] = level;
    float sum = 0;
    for (float w : window)
      sum += w;
    const auto chip = clock.step(sum, -0.5F * sum);
    if (!chip) continue;
    ++chips;
    EXPECT_NEAR(chip->quad, -0.5F * chip->value, 1e-4F) << n;
    EXPECT_NEAR(chip->edge.imag(), -0.5F * chip->edge.real(), 1e-4F) << n;
    // The first chip can end a bit, before the pairing is found.
    if (const auto bit = decider.step(chip->value, chip->quad, chip->edge); bit && previous) {
      ++bits;
      EXPECT_EQ(bit->soft, previous->value - chip->value);
      EXPECT_EQ(bit->chips[0], Complex(previous->value, previous->quad));
      EXPECT_EQ(bit->chips[1], Complex(chip->value, chip->quad));
      EXPECT_EQ(bit->edges[0], previous->edge);
      EXPECT_EQ(bit->edges[1], chip->edge);
    }
    previous = chip;
  }
  EXPECT_GT(chips, 1900);
  EXPECT_GT(bits, 900);
}

TEST(ChipClock, ReversedDecidesEveryChipFromTheFirst) {
  // Chips that begin half a chip away from where a fresh clock looks: the
  // forward clock gets the first ones wrong while it pulls in; a clock
  // reversed from where it ends, over the same samples newest first, strobes
  // them all settled.
  std::mt19937 random(6);
  const double length = demod::SAMPLES_PER_CHIP * 1.002;
  const double offset = 5.5;  // where the first chip begins
  std::vector<float> chip_values, samples;
  for (int i = 0; i < 300; ++i)
    chip_values.push_back((random() & 1) != 0 ? 1.0f : -1.0f);
  std::vector<float> window(demod::SAMPLES_PER_CHIP, 0.0f);
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(290 * length); ++n) {
    const double t = static_cast<double>(n) - offset;
    window[static_cast<std::size_t>(n) % window.size()] =
        t < 0 ? 0.0f : chip_values[static_cast<std::size_t>(t / length)];
    float sum = 0;
    for (float w : window)
      sum += w;
    samples.push_back(sum);
  }
  // The chip a strobe at this sample decides: the one the last samples hold.
  auto truth = [&](double sample) {
    return chip_values[static_cast<std::size_t>(std::max(0.0, sample - 4 - offset) / length)];
  };
  demod::ChipClock forward;
  int forward_wrong = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (auto chip = forward.step(samples[n]); chip && chip->sample < 200) {
      if ((chip->value > 0) != (truth(static_cast<double>(chip->sample)) > 0)) ++forward_wrong;
    }
  }
  EXPECT_GT(forward_wrong, 0);
  demod::ChipClock backward(demod::ChipClock::reversed(forward.state()), 0);
  const auto last = static_cast<std::int64_t>(samples.size()) - 1;
  int seen = 0, wrong = 0;
  for (std::int64_t n = last; n >= 0; --n) {
    auto chip = backward.step(samples[static_cast<std::size_t>(n)]);
    if (!chip || last - chip->sample < demod::SAMPLES_PER_CHIP + offset) continue;
    ++seen;
    if ((chip->value > 0) != (truth(static_cast<double>(last - chip->sample)) > 0)) ++wrong;
  }
  EXPECT_GT(seen, 280);
  EXPECT_EQ(wrong, 0);
}

// BPSK of random Manchester bits at the baseband rate, from a frequency with
// a drift.
std::vector<Complex> bpsk(double hz, double drift_hz_per_s, std::size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Complex> out;
  double phase = 0;
  bool bit = false;
  for (std::size_t n = 0; n < samples; ++n) {
    if (n % demod::SAMPLES_PER_BIT == 0) bit = (random() & 1) != 0;
    const bool first = n % demod::SAMPLES_PER_BIT < demod::SAMPLES_PER_CHIP;
    const float level = bit == first ? 1.0f : -1.0f;
    out.push_back(level * std::polar(1.0f, static_cast<float>(phase)));
    const double t = static_cast<double>(n) / demod::WORK_RATE;
    phase += TWO_PI * (hz + drift_hz_per_s * t) / demod::WORK_RATE;
  }
  return out;
}

TEST(CarrierSearch, FindsTheCarrierAnywhereInTheSpan) {
  demod::CarrierSearch search(1400);
  for (double hz : {-1350.0, -400.0, 0.0, 37.3, 1350.0}) {
    const auto signal = bpsk(hz, 0, demod::CarrierSearch::WINDOW, 1);
    const auto line = search.search(signal);
    EXPECT_TRUE(line.found) << hz;
    EXPECT_NEAR(line.frequency_hz, hz, 0.5) << hz;
  }
}

TEST(CarrierSearch, FindsTheCarrierNotTheLobeLeftByAReceiversFilter) {
  // A 300-2800 Hz audio filter cuts the upper lobe's outer part, then most
  // of it; the lower lobe's own line, 400 Hz below the carrier, is as
  // strong as the carrier's.
  for (double hz : {2400.0, 2450.0, 2500.0, 2550.0}) {
    mod::Settings m;
    m.sample_rate = 8000;
    m.carrier_hz = hz;
    m.passband_low_hz = 300;
    m.passband_high_hz = 2800;
    mod::Modulator modulator(m);
    mod::Block data;
    std::mt19937 random(2);
    for (std::uint8_t& x : data)
      x = static_cast<std::uint8_t>(random());
    std::vector<float> audio;
    modulator.block(data, audio);
    demod::FrontEnd front(m.sample_rate, demod::Input::AUDIO);
    std::vector<Complex> baseband;
    front.process(audio, baseband);
    demod::CarrierSearch search(1400);
    for (std::size_t at = 0; at + demod::CarrierSearch::WINDOW <= baseband.size(); at += 4000) {
      const auto line =
          search.search(std::span(baseband).subspan(at, demod::CarrierSearch::WINDOW));
      EXPECT_TRUE(line.found) << hz;
      EXPECT_NEAR(line.frequency_hz, hz - demod::AUDIO_CENTRE_HZ, 1) << hz << " at " << at;
    }
  }
}

TEST(CarrierSearch, FindsAWeakCarrierInItsSubBand) {
  // At 1 dB per channel symbol the whole band's square holds the line at
  // some 10 times its mean, as noise's strongest bin does, over the weak
  // line's bar in one window of ten to five but in the band's middle; the
  // sub-band it lies in holds it there, at the carrier, in a third to
  // over a half of them.
  for (const double hz : {1300.0, 2000.0, 2700.0}) {
    SCOPED_TRACE(hz);
    mod::Settings m;
    m.sample_rate = 8000;
    m.carrier_hz = hz;
    m.noise = true;
    m.ebn0_db = 1;
    m.seed = 3;
    mod::Modulator modulator(m);
    std::vector<float> audio;
    std::mt19937 random(4);
    for (int block = 0; block < 2; ++block) {
      mod::Block data;
      for (std::uint8_t& x : data)
        x = static_cast<std::uint8_t>(random());
      modulator.block(data, audio);
    }
    demod::FrontEnd front(m.sample_rate, demod::Input::AUDIO);
    std::vector<Complex> baseband;
    front.process(audio, baseband);
    demod::CarrierSearch search(1400);
    int windows = 0, right = 0;
    for (std::size_t at = 4000; at + demod::CarrierSearch::WINDOW <= baseband.size();
         at += demod::CarrierSearch::WINDOW, ++windows) {
      const auto line =
          search.search(std::span(baseband).subspan(at, demod::CarrierSearch::WINDOW));
      EXPECT_FALSE(line.found);
      if (line.weak && std::abs(line.frequency_hz - (hz - demod::AUDIO_CENTRE_HZ)) < 2) ++right;
    }
    EXPECT_GE(right, windows / 4) << windows;
  }
}

TEST(CarrierSearch, NoiseHasNoLine) {
  std::mt19937 random(9);
  std::normal_distribution<float> gauss;
  demod::CarrierSearch search(1400);
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<Complex> noise;
    for (std::size_t i = 0; i < demod::CarrierSearch::WINDOW; ++i)
      noise.emplace_back(gauss(random), gauss(random));
    const auto line = search.search(noise);
    EXPECT_FALSE(line.found) << trial;
    EXPECT_FALSE(line.weak) << trial;
  }
}

TEST(CarrierTrack, AveragesTheLinesOfADriftingCarrierAndLetsNoiseByOnlyOnceLost) {
  // Lines every 64 ms of a carrier drifting 3 Hz/s, each a hertz or so off
  // (as a weak signal's are), one in four of them noise's, anywhere.
  std::mt19937 random(6);
  std::normal_distribution<double> error(0, 1);
  std::uniform_real_distribution<double> anywhere(-1400, 1400);
  auto carrier = [](std::int64_t n) { return -300 + 3 * static_cast<double>(n) / 8000; };
  demod::CarrierTrack track;
  double worst = 0;
  std::int64_t n = 0;
  for (int search = 0; search < 150; ++search, n += 512) {
    if (search < 3) {
      EXPECT_FALSE(track.at(n)) << "given out before lines agree";
    }
    track.note(search % 4 == 3 ? anywhere(random) : carrier(n) + error(random), n);
    // Where the chain asks: the loop's next sample, a quarter second
    // before the newest window's middle.
    if (search >= 20) {
      ASSERT_TRUE(track.at(n - 2048)) << search;
      worst = std::max(worst, std::abs(*track.at(n - 2048) - carrier(n - 2048)));
    }
  }
  EXPECT_LT(worst, 0.6);  // a line alone is off by 1 Hz (rms)
  // The carrier gone: what noise brings is let by once no line has agreed
  // for a while, and then only as lines agree again.
  const double elsewhere = 500;
  track.note(elsewhere, n);
  EXPECT_NEAR(*track.at(n), carrier(n), 0.6);
  n += demod::CarrierTrack::LOST_SAMPLES + 512;
  EXPECT_FALSE(track.at(n));
  for (int search = 0; search < 10; ++search, n += 512)
    track.note(elsewhere + error(random), n);
  ASSERT_TRUE(track.at(n));
  EXPECT_NEAR(*track.at(n - 2048), elsewhere, 1);
  // A loop that holds a carrier is always taken.
  track.note(elsewhere + 20, n, true);
  EXPECT_GT(*track.at(n), elsewhere + 1);
}

TEST(CarrierLoop, LocksAndFollowsADrift) {
  // Seeded 3 Hz off; the carrier drifts 5 Hz/s.
  const auto signal = bpsk(200, 5, 4 * 8000, 2);
  demod::CarrierLoop loop;
  loop.set_frequency(203);
  int wrong = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const Complex y = loop.step(signal[n]);
    // At the end of each chip the sum holds the chip alone, on the real axis
    // up to the sign.
    if (n > 8000 && n % demod::SAMPLES_PER_CHIP == demod::SAMPLES_PER_CHIP - 1 &&
        std::abs(y.imag()) > 0.3f * std::abs(y.real())) {
      ++wrong;
    }
  }
  EXPECT_TRUE(loop.locked());
  EXPECT_EQ(wrong, 0);
  EXPECT_NEAR(loop.frequency_hz(), 200 + 5 * 4.0, 0.5);
}

TEST(CarrierLoop, HoldsAWeakDriftingCarrierWithoutSlipping) {
  // A minute of a carrier drifting 3 Hz/s at 1 dB per channel symbol, as
  // weak as the coded frames are sent: the loop must neither lose it nor
  // slip half a turn (which inverts every symbol after it).
  constexpr double HZ = 100, DRIFT = 3;
  constexpr std::size_t SAMPLES = 60 * 8000;
  auto signal = bpsk(HZ, DRIFT, SAMPLES, 4);
  std::mt19937 random(6);
  // Es/N0 = 20 / sigma^2 for 20 samples a bit of unit power.
  const auto sigma = static_cast<float>(std::sqrt(20 / std::pow(10.0, 0.1) / 2));
  std::normal_distribution<float> noise(0, sigma);
  for (Complex& x : signal)
    x += Complex(noise(random), noise(random));
  demod::CarrierLoop loop;
  loop.set_frequency(HZ + 1);
  double carrier = 0, unwrapped = 0, previous = 0;
  int turns = 0;
  long turn_now = 0, turn_before = 0;
  for (std::size_t n = 0; n < SAMPLES; ++n) {
    const double t = static_cast<double>(n) / demod::WORK_RATE;
    // Twice the phase error: the Costas loop's own ambiguity of half a turn
    // taken out.
    const double error = std::remainder(2 * (loop.state().phase - carrier), TWO_PI);
    if (n > 0) unwrapped += std::remainder(error - previous, TWO_PI);
    previous = error;
    loop.step(signal[n]);
    carrier += TWO_PI * (HZ + DRIFT * t) / demod::WORK_RATE;
    if (n < 5 * 8000 || n % demod::SAMPLES_PER_CHIP != 0) continue;
    turn_now = std::lround(unwrapped / TWO_PI);
    if (n > 5 * 8000 + demod::SAMPLES_PER_CHIP && turn_now != turn_before) ++turns;
    turn_before = turn_now;
  }
  EXPECT_TRUE(loop.locked());
  EXPECT_LE(turns, 1);
  EXPECT_NEAR(loop.frequency_hz(), HZ + DRIFT * 60, 1.0);
}

// Chips the loop's output puts off the real axis at the end of each chip,
// over outputs [from, to) of a loop whose output n sums the chip ending at n.
int chips_off_axis(const std::vector<Complex>& outputs, std::size_t from, std::size_t to) {
  int off = 0;
  for (std::size_t n = from; n < to; ++n) {
    const Complex y = outputs[n];
    if (n % demod::SAMPLES_PER_CHIP == demod::SAMPLES_PER_CHIP - 1 &&
        std::abs(y.imag()) > 0.3f * std::abs(y.real())) {
      ++off;
    }
  }
  return off;
}

TEST(CarrierLoop, LocksOnceFromTheSearchedFrequencyWhateverThePhase) {
  // The wide loop's frequency swings while it pulls the phase in; the narrow
  // one must start near the carrier, or it slips, drops the lock and swings
  // to the other side, again and again.
  struct Row {
    double hz;
    float phase;  // of the carrier at the start, radians
  };
  constexpr Row ROWS[] = {{200, 0.4f},  {200, 1.2f},  {200, 2.0f},
                          {-350, 0.8f}, {-350, 1.5f}, {35, 2.6f}};
  for (const Row& row : ROWS) {
    auto signal = bpsk(row.hz, 0, 2 * 8000, 3);
    for (Complex& x : signal)
      x *= std::polar(1.0f, row.phase);
    demod::CarrierLoop loop;
    loop.set_frequency(row.hz);
    int changes = 0;
    bool locked = false;
    double at_lock = 0;
    for (const Complex& x : signal) {
      loop.step(x);
      if (loop.locked() != locked) {
        locked = loop.locked();
        if (++changes == 1) at_lock = loop.frequency_hz();
      }
    }
    SCOPED_TRACE(testing::Message() << row.hz << " Hz, " << row.phase << " rad");
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(at_lock, row.hz, 1.5);
    EXPECT_NEAR(loop.frequency_hz(), row.hz, 0.5);
  }
}

TEST(CarrierLoop, ResumedBackInTimeIsSettledFromTheFirstChip) {
  // A carrier that begins with a phase the loop does not know: the forward
  // loop puts the first chips off the axis while it pulls in; a loop resumed
  // from its locked state over the same samples newest first does not.
  auto signal = bpsk(150, 3, 8000, 4);
  for (Complex& x : signal)
    x *= std::polar(1.0f, 1.3f);
  demod::CarrierLoop loop;
  loop.set_frequency(150);
  std::vector<Complex> forward;
  for (const Complex& x : signal)
    forward.push_back(loop.step(x));
  ASSERT_TRUE(loop.locked());
  constexpr std::size_t START = 400;  // the first 50 ms
  EXPECT_GT(chips_off_axis(forward, 0, START), 3);

  demod::CarrierLoop back;
  back.resume(demod::CarrierLoop::reversed(loop.state()));
  // The output for samples n .. n + 9 is the forward loop's at n + 9.
  std::vector<Complex> backward(signal.size());
  for (std::size_t n = signal.size(); n-- > 0;) {
    const Complex y = back.step(signal[n]);
    if (n + demod::SAMPLES_PER_CHIP - 1 < signal.size())
      backward[n + demod::SAMPLES_PER_CHIP - 1] = y;
  }
  EXPECT_EQ(chips_off_axis(backward, demod::SAMPLES_PER_CHIP, START), 0);
  EXPECT_NEAR(back.frequency_hz(), -150, 0.5);
}

TEST(FrontEnd, PutsAudioAtItsOffsetFromTheCentre) {
  struct Row {
    double rate;
    demod::Input input;
    double tone_hz;
    double baseband_hz;
  };
  constexpr Row ROWS[] = {
      {8000, demod::Input::AUDIO, 2500, 500},   {12000, demod::Input::AUDIO, 900, -1100},
      {48000, demod::Input::AUDIO, 3300, 1300}, {44100, demod::Input::IQ, -700, -700},
      {8000, demod::Input::IQ, 300, 300},
  };
  for (const Row& row : ROWS) {
    demod::FrontEnd front(row.rate, row.input);
    std::vector<float> in;
    const auto count = static_cast<std::size_t>(row.rate);
    for (std::size_t n = 0; n < count; ++n) {
      const double phase = TWO_PI * row.tone_hz * static_cast<double>(n) / row.rate;
      in.push_back(static_cast<float>(std::cos(phase)));
      if (row.input == demod::Input::IQ) in.push_back(static_cast<float>(std::sin(phase)));
    }
    std::vector<Complex> out;
    front.process(in, out);
    ASSERT_GT(out.size(), 7000u) << row.rate;
    // The mean phase step over the second half gives the frequency.
    Complex turn{};
    for (std::size_t n = out.size() / 2; n + 1 < out.size(); ++n)
      turn += out[n + 1] * std::conj(out[n]);
    EXPECT_NEAR(std::arg(turn) * demod::WORK_RATE / TWO_PI, row.baseband_hz, 1) << row.rate;
  }
}

TEST(FrontEnd, KeepsTheAudioAndTakesOutItsImage) {
  // A real tone is two lines, at plus and minus its frequency; after the
  // shift down by 2 kHz the one from below zero lies beyond 2 kHz, and the
  // image filter takes it out (some 60 dB) while it passes the other at
  // twice its half of the tone's amplitude: at the tone's own. The band
  // reaches 4.2 kHz, past the upper lobe of a carrier at the top of the
  // audio band (an 8 kHz recording ends it at its own 4 kHz), and ends
  // before 5 kHz: what lies beyond, once resampled, would come back into it.
  struct Row {
    double rate;
    double tone_hz;
    bool kept;
  };
  constexpr Row ROWS[] = {
      {8000, 700, true},
      {8000, 1500, true},
      {8000, 2400, true},
      {8000, 3100, true},
      {48000, 700, true},
      {48000, 1500, true},
      {48000, 2400, true},
      {48000, 3100, true},
      {48000, 3800, true},
      {48000, 4200, true},
      {44100, 4200, true},
      {48000, 5000, false},
      {48000, 7000, false},
      {48000, 9000, false},
      {44100, 5100, false},
      // 14.4 kHz would fold onto 2.4 kHz at 12 kHz, were the rate halved
      // without its filters.
      {48000, 14400, false},
      {96000, 2400, true},
      {96000, 4200, true},
      {96000, 14400, false},
      {24000, 3100, true},
      {24000, 9600, false},
  };
  for (const Row& row : ROWS) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz, tone " << row.tone_hz);
    demod::FrontEnd front(row.rate, demod::Input::AUDIO);
    std::vector<float> in;
    for (std::size_t n = 0; n < static_cast<std::size_t>(row.rate); ++n)
      in.push_back(
          static_cast<float>(std::cos(TWO_PI * row.tone_hz * static_cast<double>(n) / row.rate)));
    std::vector<Complex> out;
    front.process(in, out);
    ASSERT_GT(out.size(), 7000u);
    const std::size_t from = out.size() / 2;
    auto line = [&](double hz) {  // amplitude at hz over the second half
      std::complex<double> sum{};
      for (std::size_t n = from; n < out.size(); ++n)
        sum += std::complex<double>(out[n]) *
               std::polar(1.0, -TWO_PI * hz * static_cast<double>(n) / demod::WORK_RATE);
      return std::abs(sum) / static_cast<double>(out.size() - from);
    };
    if (row.kept) {
      EXPECT_NEAR(line(row.tone_hz - demod::AUDIO_CENTRE_HZ), 1, 0.06);
      EXPECT_LT(line(-row.tone_hz - demod::AUDIO_CENTRE_HZ), 1e-3);
    } else {
      // Nowhere in the band, whatever it came to.
      double power = 0;
      for (std::size_t n = from; n < out.size(); ++n)
        power += std::norm(out[n]);
      EXPECT_LT(std::sqrt(power / static_cast<double>(out.size() - from)), 0.02);
    }
  }
}

TEST(FrontEnd, TakesAValueNoRecordingHoldsAsZero) {
  constexpr float BAD[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 2 * demod::FrontEnd::MAX_SAMPLE,
                           -std::numeric_limits<float>::max()};
  struct Row {
    double rate;
    demod::Input input;
  };
  constexpr Row ROWS[] = {
      {8000, demod::Input::AUDIO}, {48000, demod::Input::AUDIO}, {12000, demod::Input::IQ}};
  std::vector<float> clean;
  for (std::size_t n = 0; n < 4000; ++n)
    clean.push_back(static_cast<float>(std::sin(0.2 * static_cast<double>(n))));
  for (const Row& row : ROWS) {
    for (float bad : BAD) {
      SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << bad);
      std::vector<float> zeroed = clean, spoilt = clean;
      for (std::size_t n = 1000; n < 1003; ++n) {
        zeroed[n] = 0;
        spoilt[n] = bad;
      }
      spoilt[3999] = bad;
      zeroed[3999] = 0;
      demod::FrontEnd a(row.rate, row.input), b(row.rate, row.input);
      std::vector<Complex> from_zeroed, from_spoilt;
      a.process(zeroed, from_zeroed);
      b.process(spoilt, from_spoilt);
      EXPECT_EQ(from_spoilt, from_zeroed);
    }
  }
}

// Runs a stage over its input twice, with a reset between: the second run
// must give what the first did, as from a new stage.
template <typename Stage, typename Run>
void expect_reset_as_new(Stage& stage, Run run) {
  const auto first = run(stage);
  stage.reset();
  EXPECT_EQ(run(stage), first);
}

TEST(Stages, AResetStageWorksAsANewOne) {
  const std::vector<Complex> signal = bpsk(200, 2, 6000, 7);
  // An odd count: as I/Q, the last I waits for its Q.
  std::vector<float> audio;
  for (std::size_t n = 0; n < 6001; ++n)
    audio.push_back(static_cast<float>(std::cos(0.3 * static_cast<double>(n))));
  struct Row {
    double rate;
    demod::Input input;
  };
  constexpr Row ROWS[] = {
      {12000, demod::Input::AUDIO}, {8000, demod::Input::AUDIO}, {48000, demod::Input::IQ}};
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.rate);
    demod::FrontEnd front(row.rate, row.input);
    expect_reset_as_new(front, [&](demod::FrontEnd& f) {
      std::vector<Complex> out;
      f.process(audio, out);
      return out;
    });
  }
  demod::CarrierLoop loop;
  expect_reset_as_new(loop, [&](demod::CarrierLoop& l) {
    l.set_frequency(203);
    std::vector<Complex> out;
    for (const Complex& x : signal)
      out.push_back(l.step(x));
    out.emplace_back(l.locked() ? 1.0f : 0.0f, static_cast<float>(l.frequency_hz()));
    return out;
  });
  // The chips and bits below come from the signal's own chip values.
  std::vector<float> chips;
  for (std::size_t n = 0; n < signal.size(); n += demod::SAMPLES_PER_CHIP)
    chips.push_back(signal[n].real());
  demod::ChipClock clock;
  expect_reset_as_new(clock, [&](demod::ChipClock& c) {
    std::vector<std::pair<float, std::int64_t>> out;
    for (std::size_t n = 0; n < signal.size(); ++n) {
      if (const auto chip = c.step(signal[n].real() * static_cast<float>(n % 7)))
        out.emplace_back(chip->value, chip->sample);
    }
    return out;
  });
  demod::ManchesterDecider manchester;
  expect_reset_as_new(manchester, [&](demod::ManchesterDecider& m) {
    std::vector<float> out;
    for (float chip : chips) {
      if (const auto bit = m.step(chip)) out.push_back(bit->soft);
    }
    return out;
  });
  demod::DifferentialDecoder differential;
  expect_reset_as_new(differential, [&](demod::DifferentialDecoder& d) {
    std::vector<bool> out;
    for (float chip : chips)
      out.push_back(d.step(chip > 0));
    return out;
  });
  std::array<std::uint8_t, 512> data{};
  data[5] = 0x5A;
  const std::vector<bool> frame = frame_bits(data);
  demod::Framer framer;
  expect_reset_as_new(framer, [&](demod::Framer& f) {
    std::vector<demod::Framer::Frame> frames;
    for (int i = 0; i < 77; ++i)
      f.step(true, 1, frames);
    for (bool bit : frame)
      f.step(bit, 1, frames);
    std::vector<std::int64_t> out;
    for (const demod::Framer::Frame& found : frames)
      out.push_back(found.first_bit);
    return out;
  });
  demod::Replay replay(0);
  expect_reset_as_new(replay, [&](demod::Replay& r) {
    demod::CarrierLoop ahead;
    ahead.set_frequency(200);
    std::vector<float> out;
    // Silence first, so that samples leave the hold before the first pass.
    for (std::size_t n = 0; n < 3 * signal.size(); ++n) {
      const Complex x = n < signal.size() ? Complex{} : signal[n % signal.size()];
      if (const auto leaving = r.hold({x, ahead.step(x).real(), 0})) {
        out.push_back(leaving->output);
        out.push_back(leaving->replayed ? 1.0f : 0.0f);
        out.push_back(leaving->hand_over ? 1.0f : 0.0f);
        for (const demod::BitDecision& bit : leaving->bits)
          out.push_back(bit.soft);
      }
      if (r.due(ahead.locked())) r.run(ahead.state());
    }
    return out;
  });
}

}  // namespace
