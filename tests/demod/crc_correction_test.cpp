// The CRC step's correction of weak bits, on frames made bit by bit: the
// channel bits' soft values as the Manchester decision gives them, through
// the differential decoding and the framer as in the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "demod/crc_correction.h"
#include "demod/stages.h"

namespace {

using demod::FRAME_BITS;
using Data = std::array<std::uint8_t, 512>;

constexpr demod::CrcCorrection CORRECTION = demod::CRC_CORRECTION;

// The channel bits' soft values of a frame (amplitude 1): the sync vector,
// data and CRC, differentially encoded. Index 0 is the sync vector's last
// bit, 1 + k data bit k's, as in a frame's softs.
std::vector<float> channel_softs(const Data& data) {
  std::vector<std::uint8_t> bytes = {0x39, 0x15, 0xED, 0x30};
  bytes.insert(bytes.end(), data.begin(), data.end());
  const std::uint16_t crc = demod::crc16(data);
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc));
  std::vector<float> softs;
  bool channel = false;
  for (std::uint8_t byte : bytes) {
    for (int i = 7; i >= 0; --i) {
      channel = channel != (((byte >> i) & 1) != 0);
      softs.push_back(channel ? 1.0f : -1.0f);
    }
  }
  return softs;
}

constexpr std::size_t SYNC_LAST = demod::SYNC_BITS - 1;  // in channel_softs()

// The frames the framer makes of these soft values.
std::vector<demod::Framer::Frame> frames_of(const std::vector<float>& softs) {
  demod::Framer framer;
  demod::DifferentialDecoder differential;
  std::vector<demod::Framer::Frame> frames;
  for (float soft : softs)
    framer.step(differential.step(soft > 0), soft, frames);
  return frames;
}

Data random_data(std::mt19937& random) {
  Data data{};
  for (std::uint8_t& byte : data)
    byte = static_cast<std::uint8_t>(random());
  return data;
}

// Gaussian noise for this Eb/N0 per bit at amplitude 1.
void add_noise(std::vector<float>& softs, double ebn0_db, std::mt19937& random) {
  std::normal_distribution<float> noise(
      0, static_cast<float>(1 / std::sqrt(2 * std::pow(10, ebn0_db / 10))));
  for (float& soft : softs)
    soft += noise(random);
}

TEST(CrcCorrection, FlipsOneOrTwoWeakWrongChannelBits) {
  // Channel bits in a frame's numbering: 0 the sync vector's last, FRAME_BITS
  // the CRC's last; 1 and 2 side by side flip data bits 0 and 2.
  struct Row {
    std::vector<std::size_t> wrong;
  };
  const Row ROWS[] = {{{1000}}, {{0}}, {{FRAME_BITS}}, {{1, 2}}, {{17, 3000}}, {{4000, 4001}}};
  std::mt19937 random(5);
  for (const Row& row : ROWS) {
    const Data data = random_data(random);
    std::vector<float> softs = channel_softs(data);
    add_noise(softs, 12, random);
    // Weak bits that are right, weaker than the wrong ones, and the wrong
    // ones: all well inside the noise, which is 0.18 rms.
    for (std::size_t j : {30u, 700u, 2500u})
      softs[SYNC_LAST + j] = std::copysign(0.015f, softs[SYNC_LAST + j]);
    for (std::size_t j : row.wrong)
      softs[SYNC_LAST + j] = -std::copysign(0.03f, softs[SYNC_LAST + j]);
    std::vector<demod::Framer::Frame> frames = frames_of(softs);
    ASSERT_EQ(frames.size(), 1u);
    demod::Framer::Frame& frame = frames[0];
    EXPECT_FALSE(demod::crc_good(frame));
    EXPECT_EQ(demod::correct_weak_bits(frame, CORRECTION).flipped,
              static_cast<int>(row.wrong.size()))
        << row.wrong[0];
    EXPECT_TRUE(demod::crc_good(frame)) << row.wrong[0];
    EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.bytes.begin())) << row.wrong[0];
  }
}

TEST(CrcCorrection, JudgesABitByItsOwnSideOfAnAgcStep) {
  // The receiver's gain steps up 15 dB after data bit 2055 (signal and
  // noise alike); a weak bit goes wrong just before the step and another
  // just after it.
  std::mt19937 random(9);
  const Data data = random_data(random);
  std::vector<float> softs = channel_softs(data);
  add_noise(softs, 12, random);
  constexpr std::size_t STEP = 2056;
  const auto gain = static_cast<float>(std::pow(10, -15.0 / 20));
  for (std::size_t j = 0; j <= SYNC_LAST + STEP; ++j)
    softs[j] *= gain;
  softs[SYNC_LAST + STEP - 6] = -std::copysign(0.03f * gain, softs[SYNC_LAST + STEP - 6]);
  softs[SYNC_LAST + STEP + 6] = -std::copysign(0.03f, softs[SYNC_LAST + STEP + 6]);
  std::vector<demod::Framer::Frame> frames = frames_of(softs);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(demod::correct_weak_bits(frames[0], CORRECTION).flipped, 2);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), frames[0].bytes.begin()));
}

TEST(CrcCorrection, LeavesAFrameItCannotMakeRight) {
  struct Row {
    const char* what;
    std::vector<std::size_t> wrong;
    float wrong_soft;
    int weak_right;  // bits weaker than the wrong ones
  };
  const Row ROWS[] = {
      {"three weak bits wrong", {100, 2000, 3000}, 0.03f, 0},
      {"more doubtful bits than it tries", {100}, 0.03f, CORRECTION.max_doubtful},
      {"a strong bit wrong", {2000}, 0.9f, 0},
  };
  std::mt19937 random(6);
  for (const Row& row : ROWS) {
    const Data data = random_data(random);
    std::vector<float> softs = channel_softs(data);
    add_noise(softs, 12, random);
    for (int i = 0; i < row.weak_right; ++i) {
      float& soft = softs[SYNC_LAST + 50 + 97 * static_cast<std::size_t>(i)];
      soft = std::copysign(0.015f, soft);
    }
    for (std::size_t j : row.wrong)
      softs[SYNC_LAST + j] = -std::copysign(row.wrong_soft, softs[SYNC_LAST + j]);
    std::vector<demod::Framer::Frame> frames = frames_of(softs);
    ASSERT_EQ(frames.size(), 1u);
    demod::Framer::Frame& frame = frames[0];
    const auto bytes = frame.bytes;
    EXPECT_EQ(demod::correct_weak_bits(frame, CORRECTION).flipped, 0) << row.what;
    EXPECT_FALSE(demod::crc_good(frame)) << row.what;
    EXPECT_EQ(frame.bytes, bytes) << row.what;
  }
}

TEST(CrcCorrection, LeavesAFrameThatTwoPatternsWouldMakeGood) {
  // Channel bit p wrong, and a and b weak with it, where flipping a and b
  // makes the CRC agree as well as flipping p: either could be right.
  std::mt19937 random(8);
  const Data data = random_data(random);
  std::vector<float> softs = channel_softs(data);
  const std::vector<demod::Framer::Frame> clean = frames_of(softs);
  ASSERT_EQ(clean.size(), 1u);
  // What an error of each channel bit does to the CRC: it flips data bits
  // j - 1 and j.
  const auto data_syndrome = [&](int k) -> std::uint16_t {
    if (k < 0 || k >= FRAME_BITS) return 0;
    auto bytes = clean[0].bytes;
    bytes[static_cast<std::size_t>(k / 8)] ^= static_cast<std::uint8_t>(0x80 >> (k % 8));
    return demod::crc16(bytes);
  };
  std::vector<int> by_syndrome(65536, -1);
  std::vector<std::uint16_t> syndrome(FRAME_BITS + 1);
  for (int j = 0; j <= FRAME_BITS; ++j) {
    syndrome[static_cast<std::size_t>(j)] =
        static_cast<std::uint16_t>(data_syndrome(j - 1) ^ data_syndrome(j));
    by_syndrome[syndrome[static_cast<std::size_t>(j)]] = j;
  }
  const std::size_t p = 2000;
  std::size_t a = 0, b = 0;
  for (a = 1; a <= FRAME_BITS; ++a) {
    const int other = by_syndrome[syndrome[p] ^ syndrome[a]];
    if (a != p && other > 0 && static_cast<std::size_t>(other) != p) {
      b = static_cast<std::size_t>(other);
      break;
    }
  }
  ASSERT_NE(b, 0u);
  add_noise(softs, 12, random);
  softs[SYNC_LAST + p] = -std::copysign(0.03f, softs[SYNC_LAST + p]);
  for (std::size_t j : {a, b})
    softs[SYNC_LAST + j] = std::copysign(0.02f, softs[SYNC_LAST + j]);
  std::vector<demod::Framer::Frame> frames = frames_of(softs);
  ASSERT_EQ(frames.size(), 1u);
  const auto bytes = frames[0].bytes;
  EXPECT_EQ(demod::correct_weak_bits(frames[0], CORRECTION).flipped, 0) << a << ' ' << b;
  EXPECT_EQ(frames[0].bytes, bytes);
}

// Frames of pure noise after a sync vector that came through whole, and
// blocks at Eb/N0 where their bits fail by the handful or more: none comes
// out with a CRC that agrees on data that was not sent.
struct Wrong {
  int frames = 0;     // failed the CRC
  int tried = 0;      // with at least one pattern
  double chance = 0;  // of a wrong block, from the patterns tried
  int corrected = 0;  // and right
  int wrong = 0;      // the CRC made to agree on data that was not sent
};

Wrong try_frames(int count, double ebn0_db, bool noise, std::uint32_t seed) {
  std::mt19937 random(seed);
  Wrong result;
  for (int n = 0; n < count; ++n) {
    const Data data = random_data(random);
    std::vector<float> softs = channel_softs(data);
    if (noise) {
      std::normal_distribution<float> gauss(0, 1);
      for (std::size_t j = SYNC_LAST + 1; j < softs.size(); ++j)
        softs[j] = gauss(random);
    } else {
      add_noise(softs, ebn0_db, random);
    }
    std::vector<demod::Framer::Frame> frames = frames_of(softs);
    for (demod::Framer::Frame& frame : frames) {
      if (demod::crc_good(frame) || !demod::was_a_frame(frame)) continue;
      ++result.frames;
      const demod::Corrected corrected = demod::correct_weak_bits(frame, CORRECTION);
      if (corrected.patterns_tried > 0) ++result.tried;
      if (corrected.flipped == 0) {
        result.chance += corrected.patterns_tried / 32768.0;
        continue;
      }
      if (std::equal(data.begin(), data.end(), frame.bytes.begin()))
        ++result.corrected;
      else
        ++result.wrong;
    }
  }
  return result;
}

TEST(CrcCorrection, NoWrongBlockFromNoiseOrBadlyDamagedFrames) {
  struct Row {
    const char* what;
    double ebn0_db;
    bool noise;
    bool tried;  // some frames are tried, others have too many doubtful bits
  };
  constexpr Row ROWS[] = {
      {"noise", 0, true, false},
      {"5 dB", 5, false, false},
      {"7.5 dB", 7.5, false, true},
  };
  constexpr int FRAMES = 400;
  for (const Row& row : ROWS) {
    const Wrong result = try_frames(FRAMES, row.ebn0_db, row.noise, 7);
    EXPECT_GT(result.frames, FRAMES * 2 / 3) << row.what;
    EXPECT_EQ(result.wrong, 0) << row.what;
    EXPECT_EQ(result.tried > 0, row.tried) << row.what;
  }
}

// The rate of wrong blocks let through, over many frames; by hand:
//   test_demod --gtest_also_run_disabled_tests --gtest_filter='*FalseAcceptRate*'
TEST(CrcCorrection, DISABLED_FalseAcceptRate) {
  for (const double ebn0_db : {0.0, 6.0, 7.0, 7.5, 8.0, 9.0}) {
    const Wrong result = try_frames(100000, ebn0_db, ebn0_db == 0, 11);
    std::printf(
        "%-5s %3.1f dB: %6d failed the CRC, %6d tried, %6d mended, %3d wrong (%.1e a failed frame, "
        "%.1f expected)\n",
        ebn0_db == 0 ? "noise" : "block", ebn0_db, result.frames, result.tried, result.corrected,
        result.wrong, result.frames > 0 ? static_cast<double>(result.wrong) / result.frames : 0.0,
        result.chance);
  }
}

}  // namespace
