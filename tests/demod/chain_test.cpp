// The whole chain on short modulated signals: a few blocks each, at low
// sample rates, so that they run fast.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "demod/demod.h"
#include "make_capture/sample_blocks.h"
#include "mod/coded_frame.h"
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
  bool finite = true;  // every block's carrier and Eb/N0, and the carrier at the end
};

// Modulates the blocks with a gap before each and after the last, spoils
// the signal as told, and demodulates it in pieces of a tenth of a second.
Outcome run(const mod::Settings& m, const std::vector<mod::Block>& blocks, double gap_s = 0.5,
            const std::function<void(std::vector<float>&)>& spoil = {}) {
  mod::Modulator modulator(m);
  std::vector<float> signal;
  for (const mod::Block& block : blocks) {
    modulator.gap(gap_s, signal);
    modulator.block(block, signal);
  }
  modulator.gap(gap_s, signal);
  if (spoil) spoil(signal);
  demod::Demodulator demodulator({m.sample_rate, m.iq ? demod::Input::IQ : demod::Input::AUDIO});
  std::vector<demod::Block> found;
  const std::size_t piece = static_cast<std::size_t>(m.sample_rate / 10) * (m.iq ? 2 : 1);
  for (std::size_t i = 0; i < signal.size(); i += piece) {
    const std::size_t n = std::min(piece, signal.size() - i);
    demodulator.process(std::span<const float>(signal.data() + i, n), found);
  }
  demodulator.finish(found);
  Outcome result;
  result.finite = std::isfinite(demodulator.status().carrier_hz);
  for (const demod::Block& b : found) {
    result.finite = result.finite && std::isfinite(b.carrier_hz) && std::isfinite(b.ebn0_db);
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

TEST(Chain, ANonFiniteOrHugeSampleCostsAtMostTheBlockItFallsIn) {
  // Three blocks after gaps of half a second: block k from 0.5 + 10.86 k s
  // for 10.36 s. A value no recording holds (a NaN, an infinity, or beyond
  // any scale audio is written in) once ended the demodulation for good.
  constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  constexpr float MAX = std::numeric_limits<float>::max();
  struct Row {
    const char* where;
    bool iq;
    double from_s;
    double seconds;  // 0: one sample
    int every;       // every so many samples of the stretch (I/Q: values)
    float value;     // alternating in sign
    int spared;      // the block that may be lost, -1 for none
  };
  constexpr Row ROWS[] = {
      {"silence before the first block", false, 0.2, 0, 1, NAN_VALUE, -1},
      {"mid-block", false, 16, 0, 1, NAN_VALUE, 1},
      {"a run mid-block", false, 5, 0.1, 1, INF, 0},
      {"between blocks", false, 11.0, 0, 1, -INF, -1},
      {"in a sync vector", false, 11.37, 0.05, 1, 1e30f, 1},
      {"60 dB over full scale just before a block", false, 11.3, 0, 1, 2000, -1},
      {"a run between blocks", false, 21.8, 0.3, 1, MAX, -1},
      {"scattered through a block", false, 11.5, 10, 997, NAN_VALUE, 1},
      {"one I/Q value mid-block", true, 16, 0, 1, NAN_VALUE, 1},
      {"an I/Q run before the first block", true, 0.1, 0.2, 1, INF, -1},
  };
  const std::vector<mod::Block> blocks = sample_blocks_from(2, 3);
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.where);
    mod::Settings m;
    m.sample_rate = 8000;
    m.iq = row.iq;
    m.carrier_hz = row.iq ? 400 : 1300;
    m.noise = true;
    m.ebn0_db = 16;
    const int values = row.iq ? 2 : 1;
    const Outcome r = run(m, blocks, 0.5, [&](std::vector<float>& signal) {
      const auto first = static_cast<std::size_t>(row.from_s * m.sample_rate) * values;
      const auto count =
          std::max<std::size_t>(1, static_cast<std::size_t>(row.seconds * m.sample_rate) * values);
      float value = row.value;
      for (std::size_t i = first; i < first + count; i += static_cast<std::size_t>(row.every)) {
        signal[i] = value;
        value = -value;
      }
    });
    EXPECT_TRUE(r.finite);
    std::vector<mod::Block> expected;
    for (int k = 0; k < 3; ++k) {
      if (k != row.spared) expected.push_back(blocks[static_cast<std::size_t>(k)]);
    }
    std::vector<mod::Block> got;
    for (const demod::Block& b : r.good) {
      if (row.spared < 0 || b.data != blocks[static_cast<std::size_t>(row.spared)])
        got.push_back(b.data);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(Chain, FramesBackToBackWhateverTheGap) {
  // Silences between 50 and 300 ms once cost most blocks: the lock is lost
  // in them, and the second pass at the next block went back over the
  // silence into the block before.
  constexpr double GAPS_S[] = {0, 0.02, 0.05, 0.08, 0.1, 0.15, 0.2, 0.3, 0.45, 1, 3};
  const std::vector<mod::Block> blocks = sample_blocks_from(5, 3);
  for (const bool noise : {false, true}) {
    for (double gap : GAPS_S) {
      SCOPED_TRACE(testing::Message() << gap << " s" << (noise ? ", 12 dB" : ""));
      mod::Settings m;
      m.sample_rate = 8000;
      m.carrier_hz = 1500;
      m.noise = noise;
      m.ebn0_db = 12;
      const Outcome r = run(m, blocks, gap);
      expect_blocks(r, blocks);
    }
  }
}

TEST(Chain, EbN0EstimateIsTheChannels) {
  // Averaged over the blocks; neither the part of the chips' energy outside
  // the audio band nor the loops' jitter may pull it down.
  for (double ebn0 : {7.0, 12.0, 19.0}) {
    mod::Settings m;
    m.sample_rate = 12000;
    m.carrier_hz = 1300;
    m.noise = true;
    m.ebn0_db = ebn0;
    m.seed = 5;
    m.drift_hz_per_s = 3;
    m.clock_ppm = 300;
    mod::Modulator modulator(m);
    std::vector<float> signal;
    for (const mod::Block& block : sample_blocks_from(0, 4)) {
      modulator.gap(0.5, signal);
      modulator.block(block, signal);
    }
    modulator.gap(0.5, signal);
    demod::Demodulator demodulator({m.sample_rate, demod::Input::AUDIO});
    std::vector<demod::Block> found;
    demodulator.process(signal, found);
    demodulator.finish(found);
    ASSERT_FALSE(found.empty()) << ebn0;
    double sum = 0;
    for (const demod::Block& b : found)
      sum += b.ebn0_db;
    EXPECT_NEAR(sum / static_cast<double>(found.size()), ebn0, 0.5) << ebn0;
  }
}

// What real receivers and recorders do to the signal, each at a level the
// chain now takes: every block, none failed.
struct Impairment {
  const char* name;
  double carrier_hz;
  void (*apply)(mod::Settings&);
};
constexpr Impairment IMPAIRMENTS[] = {
    // A tape's wow swings a carrier this high by 9 Hz each way within half
    // a second; the search's line, an average over that time, is further
    // from the loop than a drift ever takes it.
    {"wow 0.3% at 1 Hz", 3000,
     [](mod::Settings& m) {
       m.wow_percent = 0.3;
       m.wow_hz = 1;
     }},
};

TEST(Chain, ImpairmentsOfRealReceivers) {
  for (const Impairment& impairment : IMPAIRMENTS) {
    mod::Settings m;
    m.sample_rate = 8000;
    m.carrier_hz = impairment.carrier_hz;
    m.noise = true;
    m.ebn0_db = 14;
    m.clock_ppm = 300;
    impairment.apply(m);
    const std::vector<mod::Block> blocks = sample_blocks_from(2, 3);
    const Outcome r = run(m, blocks);
    SCOPED_TRACE(impairment.name);
    expect_blocks(r, blocks);
    EXPECT_EQ(r.failed, 0);
  }
}

// Each block followed, a second later, by the coded frame of its first
// half, as the beacon sends them; demodulated in pieces of a tenth of a
// second, both kinds in the one pass.
struct CodedOutcome {
  std::vector<demod::Block> good;
  std::vector<demod::CodedFrame> frames;
  std::vector<double> sent_at_s;  // where each coded frame began
};

mod::CodedData first_half(const mod::Block& block) {
  mod::CodedData half{};
  std::copy_n(block.begin(), half.size(), half.begin());
  return half;
}

CodedOutcome run_coded(const mod::Settings& m, const std::vector<mod::Block>& blocks) {
  mod::Modulator modulator(m);
  std::vector<float> signal;
  CodedOutcome result;
  for (const mod::Block& block : blocks) {
    modulator.gap(0.5, signal);
    modulator.block(block, signal);
    modulator.gap(1, signal);
    result.sent_at_s.push_back(modulator.time());
    modulator.coded(mod::coded_frame(first_half(block)), signal);
  }
  modulator.gap(0.5, signal);
  demod::Demodulator demodulator({m.sample_rate, m.iq ? demod::Input::IQ : demod::Input::AUDIO});
  std::vector<demod::Block> found;
  const std::size_t piece = static_cast<std::size_t>(m.sample_rate / 10) * (m.iq ? 2 : 1);
  for (std::size_t i = 0; i < signal.size(); i += piece) {
    const std::size_t n = std::min(piece, signal.size() - i);
    demodulator.process(std::span<const float>(signal.data() + i, n), found, result.frames);
  }
  demodulator.finish(found, result.frames);
  for (const demod::Block& b : found) {
    if (b.crc_ok) result.good.push_back(b);
  }
  return result;
}

TEST(Chain, CodedFramesBetweenTheBlocksInOnePass) {
  struct Row {
    const char* name;
    bool iq;
    double ebn0_db;  // per channel symbol; none at 0
    double fade_db;
    double invert_at_s;
  };
  constexpr Row ROWS[] = {
      {"clean", false, 0, 0, -1},
      {"noisy", false, 9, 0, -1},
      // Where the carrier loop's lock metric sits low in the noise.
      {"noisier", false, 6.5, 0, -1},
      // As weak as the coded frames are sent for: 6 dB per data bit.
      {"weak", false, 2, 0, -1},
      {"faded 20 dB", false, 30, 20, -1},
      {"I/Q, faded 10 dB in noise", true, 14, 10, -1},
      // The coded frames carry no differential code: the sync vector's
      // sign tells the phase, so a turn of the carrier costs nothing.
      {"phase turned in the second frame", false, 0, 0, 30},
  };
  const std::vector<mod::Block> blocks = sample_blocks_from(2, 2);
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    mod::Settings m;
    m.sample_rate = 8000;
    m.iq = row.iq;
    m.carrier_hz = row.iq ? 300 : 1700;
    m.noise = row.ebn0_db > 0;
    m.ebn0_db = row.ebn0_db;
    m.fade_db = row.fade_db;
    m.invert_at_s = row.invert_at_s;
    const CodedOutcome r = run_coded(m, blocks);
    ASSERT_EQ(r.frames.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const demod::CodedFrame& frame = r.frames[i];
      EXPECT_TRUE(frame.ok) << i;
      EXPECT_EQ(frame.data, first_half(blocks[i])) << i;
      // Within a bit of where it was sent.
      EXPECT_NEAR(static_cast<double>(frame.sample) / m.sample_rate, r.sent_at_s[i], 1 / 400.0);
      EXPECT_NEAR(frame.carrier_hz, m.carrier_hz, 2);
      // Per data bit: the channel symbol's Eb/N0 and 4.05 dB.
      if (m.noise && row.fade_db == 0) {
        EXPECT_NEAR(frame.ebn0_db, row.ebn0_db + 4.05, 1.5);
      }
    }
    // The blocks come through beside them where they can (they need more
    // signal than the frames).
    if (!m.noise && row.invert_at_s < 0) {
      EXPECT_EQ(r.good.size(), blocks.size());
    }
  }
}

TEST(Chain, NoCodedFrameFromNoiseOrBlocksAlone) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.noise = true;
  m.ebn0_db = 10;
  const std::vector<mod::Block> blocks = sample_blocks_from(0, 3);
  std::vector<demod::CodedFrame> frames;
  {
    mod::Modulator modulator(m);
    std::vector<float> signal;
    for (const mod::Block& block : blocks) {
      modulator.block(block, signal);
    }
    modulator.gap(30, signal);
    demod::Demodulator demodulator({m.sample_rate, demod::Input::AUDIO});
    std::vector<demod::Block> found;
    demodulator.process(signal, found, frames);
    demodulator.finish(found, frames);
  }
  EXPECT_TRUE(frames.empty());
}

}  // namespace
