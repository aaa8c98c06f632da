// The whole chain on short modulated signals: a few blocks each, at low
// sample rates, so that they run fast.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demod/demod.h"
#include "make_capture/sample_blocks.h"
#include "mod/modulator.h"

namespace {

std::vector<mod::Block> sample_blocks_from(std::size_t first, std::size_t count) {
  const std::vector<sample_blocks::Block> all = sample_blocks::sample_capture();
  std::vector<mod::Block> blocks;
  for (std::size_t i = 0; i < count; ++i)
    blocks.push_back(all[(first + i) % all.size()]);
  return blocks;
}

struct Outcome {
  std::vector<demod::Block> good;
  int failed = 0;
};

// Modulates the blocks with a gap before each and after the last, and
// demodulates the signal in pieces of a tenth of a second.
Outcome run(const mod::Settings& m, const std::vector<mod::Block>& blocks, double gap_s = 0.5) {
  mod::Modulator modulator(m);
  std::vector<float> signal;
  for (const mod::Block& block : blocks) {
    modulator.gap(gap_s, signal);
    modulator.block(block, signal);
  }
  modulator.gap(gap_s, signal);
  demod::Demodulator demodulator({m.sample_rate, m.iq ? demod::Input::IQ : demod::Input::AUDIO});
  std::vector<demod::Block> found;
  const std::size_t piece = static_cast<std::size_t>(m.sample_rate / 10) * (m.iq ? 2 : 1);
  for (std::size_t i = 0; i < signal.size(); i += piece) {
    const std::size_t n = std::min(piece, signal.size() - i);
    demodulator.process(std::span<const float>(signal.data() + i, n), found);
  }
  demodulator.finish(found);
  Outcome result;
  for (const demod::Block& b : found) {
    if (b.crc_ok) {
      result.good.push_back(b);
    } else {
      ++result.failed;
    }
  }
  return result;
}

void expect_blocks(const Outcome& r, const std::vector<mod::Block>& blocks) {
  ASSERT_EQ(r.good.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(r.good[i].data, blocks[i]) << "block " << i;
}

TEST(Chain, CleanSignalGivesEveryBlock) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 1700;
  const std::vector<mod::Block> blocks = sample_blocks_from(0, 3);
  const Outcome r = run(m, blocks);
  expect_blocks(r, blocks);
  EXPECT_EQ(r.failed, 0);
  ASSERT_FALSE(r.good.empty());
  EXPECT_NEAR(r.good[0].carrier_hz, 1700, 2);
  EXPECT_GT(r.good[0].ebn0_db, 20);
  // After the first gap of half a second.
  EXPECT_NEAR(static_cast<double>(r.good[0].sample), 4000, 10);
}

TEST(Chain, CarrierAtEachEdgeOfThePassbandWithNoiseDriftAndClockError) {
  for (double hz : {demod::AUDIO_CARRIER_LOW_HZ, demod::AUDIO_CARRIER_HIGH_HZ}) {
    mod::Settings m;
    m.sample_rate = 12000;
    m.carrier_hz = hz;
    m.noise = true;
    m.ebn0_db = 16;
    m.drift_hz_per_s = hz < 2000 ? 3 : -3;
    m.clock_ppm = 300;
    const std::vector<mod::Block> blocks = sample_blocks_from(1, 2);
    const Outcome r = run(m, blocks);
    expect_blocks(r, blocks);
    ASSERT_FALSE(r.good.empty());
    EXPECT_NEAR(r.good[0].carrier_hz, hz + m.drift_hz_per_s * 0.5, 3) << hz;
    EXPECT_NEAR(r.good[0].ebn0_db, 16, 2) << hz;
  }
}

TEST(Chain, FirstBlockAfterASilence) {
  // The loop and the clock pull in during the first block's sync vector;
  // these silences and carriers lost that block before the chain went over
  // its first half second again once settled.
  struct Row {
    double gap_s;
    double carrier_hz;
    std::uint64_t seed;
  };
  constexpr Row ROWS[] = {
      {0.711, 2811, 122}, {0.848, 1048, 124}, {0.985, 1085, 130},
      {1.259, 1609, 143}, {1.259, 2509, 145},
  };
  for (const Row& row : ROWS) {
    mod::Settings m;
    m.sample_rate = 12000;
    m.carrier_hz = row.carrier_hz;
    m.noise = true;
    m.ebn0_db = 14;
    m.drift_hz_per_s = 3;
    m.clock_ppm = 300;
    m.seed = row.seed;
    const std::vector<mod::Block> blocks = sample_blocks_from(0, 1);
    const Outcome r = run(m, blocks, row.gap_s);
    SCOPED_TRACE(testing::Message() << row.gap_s << " s, " << row.carrier_hz << " Hz");
    expect_blocks(r, blocks);
  }
}

TEST(Chain, PhaseInvertedHalfWayThroughABlock) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 1200;
  m.invert_at_s = 0.5 + 10.36 + 0.5 + 5;  // in the middle of the second block
  const std::vector<mod::Block> blocks = sample_blocks_from(3, 3);
  const Outcome r = run(m, blocks);
  // The inversion costs the bits around it, and so the block it falls in;
  // before and after it the code is the same for either polarity.
  ASSERT_EQ(r.good.size(), 2u);
  EXPECT_EQ(r.good[0].data, blocks[0]);
  EXPECT_EQ(r.good[1].data, blocks[2]);
}

TEST(Chain, LongGapAndALostBlock) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 2600;
  m.noise = true;
  m.ebn0_db = 18;
  m.mute_from_s = 3.0 + 10.36 + 3.0 + 4;  // the carrier drops out in the second block
  m.mute_s = 0.3;
  const std::vector<mod::Block> blocks = sample_blocks_from(4, 3);
  const Outcome r = run(m, blocks, 3.0);
  ASSERT_EQ(r.good.size(), 2u);
  EXPECT_EQ(r.good[0].data, blocks[0]);
  EXPECT_EQ(r.good[1].data, blocks[2]);
  EXPECT_NEAR(static_cast<double>(r.good[1].sample), 8000 * (3 * 3.0 + 2 * 10.36), 400);
}

TEST(Chain, NoiseAloneGivesNoBlock) {
  std::mt19937 random(11);
  std::normal_distribution<float> gauss(0, 0.3f);
  demod::Demodulator demodulator({8000, demod::Input::AUDIO});
  std::vector<float> noise(8000);
  std::vector<demod::Block> found;
  for (int second = 0; second < 60; ++second) {
    for (float& x : noise)
      x = gauss(random);
    demodulator.process(noise, found);
  }
  demodulator.finish(found);
  for (const demod::Block& b : found)
    EXPECT_FALSE(b.crc_ok);
}

TEST(Chain, IqAndTwoSampleRates) {
  struct Row {
    double rate;
    bool iq;
    double carrier_hz;
  };
  // I/Q with the carrier anywhere in the band the sample rate gives.
  constexpr Row ROWS[] = {{8000, true, -900},   {12000, true, 1100},  {8000, true, 1100},
                          {8000, true, -3000},  {48000, true, 15000}, {96000, true, -41000},
                          {11025, false, 1500}, {48000, false, 2200}};
  for (const Row& row : ROWS) {
    mod::Settings m;
    m.sample_rate = row.rate;
    m.iq = row.iq;
    m.carrier_hz = row.carrier_hz;
    m.noise = true;
    m.ebn0_db = 16;
    m.clock_ppm = -300;
    const std::vector<mod::Block> blocks = sample_blocks_from(6, 1);
    const Outcome r = run(m, blocks);
    SCOPED_TRACE(row.rate);
    expect_blocks(r, blocks);
    ASSERT_FALSE(r.good.empty());
    EXPECT_NEAR(r.good[0].carrier_hz, row.carrier_hz, 2);
    EXPECT_NEAR(static_cast<double>(r.good[0].sample), 0.5 * row.rate, row.rate / 400);
  }
}

}  // namespace
