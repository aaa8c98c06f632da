// The coded frames: the encoder step by step against values worked out by
// hand from the format's rules (and its Reed-Solomon code against libfec's
// encoder), then the decoding stage against the encoder, which shares no
// code with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "demod/coded_frame.h"
#include "mod/coded_frame.h"

extern "C" {
#include <fec.h>
}

namespace {

std::string bits_text(std::span<const std::uint8_t> bits) {
  std::string text;
  for (std::uint8_t b : bits)
    text += b != 0 ? '1' : '0';
  return text;
}

mod::CodedData counting_data(unsigned seed) {
  mod::CodedData data{};
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 37 + seed * 101 + (i >> 3));
  return data;
}

// Channel place of code symbol k, from the rule: row k mod 65, column 1 + k div 65.
std::size_t place(std::size_t k) {
  return (k % 65) * 80 + 1 + k / 65;
}

TEST(CodedEncoder, SyncVectorFromItsGenerator) {
  // 7 ones from 0x7F; then each bit is the XOR of the bits 7 and 4 before it.
  const auto sync = mod::coded_sync_vector();
  EXPECT_EQ(bits_text(std::span(sync).first(20)), "11111110000111011110");
  for (std::size_t n = 7; n < sync.size(); ++n)
    EXPECT_EQ(sync[n], sync[n - 7] ^ sync[n - 4]) << n;
}

TEST(CodedEncoder, ScramblerIsTheCcsdsRandomizer) {
  // Zeros come out as the scrambler's sequence: bit n is the XOR of the bits
  // 1, 3, 5 and 8 before it, from eight ones. Its period is 255 bits, so the
  // bytes repeat from byte 255 on.
  std::vector<std::uint8_t> bytes(mod::CODED_RS_BYTES, 0);
  mod::scramble(bytes);
  const std::vector<std::uint8_t> first = {0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC};
  EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 8), first);
  EXPECT_TRUE(std::equal(bytes.begin() + 255, bytes.end(), bytes.begin()));
  // Scrambling twice gives the bytes back.
  mod::scramble(bytes);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CodedEncoder, ConvolutionalCodeOnShortInputs) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    const char* symbols;  // pairs: parity under 0x4F, then under 0x6D inverted
  };
  const Row rows[] = {
      // The tail alone: zeros give 0 and an inverted 0.
      {{}, "010101010101"},
      // A single 1 shows the taps: 0x4F = 1001111, 0x6D = 1101101 (inverted) from the low bit up.
      {{0x80},
       "10111010010010"
       "01010101010101"},
      // Seven ones: the register fills up to 0x7F.
      {{0xFE},
       "10001100000110"
       "01110011111001"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(bits_text(mod::convolve(row.bytes)), row.symbols) << row.symbols;
}

TEST(CodedEncoder, InterleaverPlaces) {
  const std::size_t ks[] = {0, 1, 64, 65, 66, 5131};
  const std::size_t places[] = {1, 81, 5121, 2, 82, 4959};
  for (std::size_t i = 0; i < std::size(ks); ++i) {
    std::vector<std::uint8_t> code(mod::CODE_SYMBOLS, 0);
    code[ks[i]] = 1;
    const auto symbols = mod::interleave(std::span<const std::uint8_t, mod::CODE_SYMBOLS>(code));
    int ones = 0;
    for (std::size_t p = 0; p < symbols.size(); ++p)
      ones += (p % 80 != 0 && symbols[p] != 0) ? 1 : 0;
    EXPECT_EQ(ones, 1) << ks[i];
    EXPECT_EQ(symbols[places[i]], 1) << ks[i];
  }
  // Column 0 is the sync vector; the last three places stay empty.
  const std::vector<std::uint8_t> code(mod::CODE_SYMBOLS, 1);
  const auto symbols = mod::interleave(std::span<const std::uint8_t, mod::CODE_SYMBOLS>(code));
  const auto sync = mod::coded_sync_vector();
  for (std::size_t row = 0; row < 65; ++row)
    EXPECT_EQ(symbols[row * 80], sync[row]) << row;
  for (std::size_t p : {5039, 5119, 5199})
    EXPECT_EQ(symbols[p], 0) << p;
}

TEST(CodedEncoder, ReedSolomonAgreesWithLibfecAndAlternates) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const mod::CodedData data = counting_data(seed);
    const mod::RsFrame frame = mod::reed_solomon(data);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.begin()));
    for (std::size_t c = 0; c < 2; ++c) {
      std::array<std::uint8_t, 128> part{};
      for (std::size_t i = 0; i < part.size(); ++i)
        part[i] = data[2 * i + c];
      std::array<std::uint8_t, 32> expected{};
      encode_rs_8(part.data(), expected.data(), 95);
      EXPECT_EQ(mod::rs_parity(part), expected) << seed;
      for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(frame[256 + 2 * i + c], expected[i])
            << seed << " codeword " << c << " parity " << i;
    }
  }
}

TEST(CodedEncoder, WholeFrameOfZerosByHand) {
  // Zero data has zero parity, so the scrambled frame is the scrambler's
  // sequence FF 48 ...; its first bits 11111111 0100 go through the
  // convolutional code (the register as in the short inputs) and land on
  // their interleaver places.
  const auto symbols = mod::coded_frame(mod::CodedData{});
  const char* expected =
      "10001100000110"
      "10"
      "01"
      "00"
      "10"
      "00";
  std::string got;
  for (std::size_t k = 0; k < 24; ++k)
    got += symbols[place(k)] != 0 ? '1' : '0';
  EXPECT_EQ(got, expected);
  EXPECT_EQ(symbols[0], 1);
  EXPECT_EQ(symbols[80 * 7], 0);  // the sync vector's eighth bit
}

// ---- The decoding stage ----

// Soft symbols of a frame: a 1 positive, amplitude 1.
std::vector<float> soft_frame(const mod::CodedData& data, float sign = 1) {
  const auto symbols = mod::coded_frame(data);
  std::vector<float> soft;
  soft.reserve(symbols.size());
  for (std::uint8_t s : symbols)
    soft.push_back(s != 0 ? sign : -sign);
  return soft;
}

// Noise of this Eb/N0 per data bit on symbols of amplitude 1.
double noise_sigma(double ebn0_db) {
  const double esn0 =
      std::pow(10.0, ebn0_db / 10) * demod::CODED_DATA_BITS / demod::CODED_FRAME_SYMBOLS;
  return std::sqrt(1 / (2 * esn0));
}

// The framer tells a failed frame only once it has seen MAX_SLIP symbols
// past it (a path with slips might still decode it): that many zeros (no
// information) follow the symbols given.
std::vector<demod::CodedFramer::Frame> run(demod::CodedFramer& framer,
                                           const std::vector<float>& soft) {
  std::vector<demod::CodedFramer::Frame> frames;
  for (float x : soft)
    framer.step(x, frames);
  for (std::size_t i = 0; i <= demod::CodedFramer::MAX_SLIP; ++i)
    framer.step(0, frames);
  return frames;
}

std::vector<float> gaussian(std::mt19937& random, std::size_t n, double sigma) {
  std::normal_distribution<float> gauss(0.0F, static_cast<float>(sigma));
  std::vector<float> noise(n);
  for (float& x : noise)
    x = gauss(random);
  return noise;
}

TEST(CodedFramer, CleanFramesEitherPolarityBackToBack) {
  std::mt19937 random(5);
  for (float sign : {1.0F, -1.0F}) {
    std::vector<float> soft = gaussian(random, 1234, 1.0);
    for (unsigned seed : {1U, 2U}) {
      const auto frame = soft_frame(counting_data(seed), sign);
      soft.insert(soft.end(), frame.begin(), frame.end());
    }
    demod::CodedFramer framer;
    const auto frames = run(framer, soft);
    ASSERT_EQ(frames.size(), 2U) << sign;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(frames[i].ok);
      EXPECT_EQ(frames[i].corrected, 0);
      EXPECT_EQ(frames[i].data, counting_data(static_cast<unsigned>(i + 1)));
      EXPECT_EQ(frames[i].first_symbol, 1234 + 5200 * static_cast<std::int64_t>(i));
      EXPECT_EQ(frames[i].inverted, sign < 0);
      EXPECT_NEAR(frames[i].sync, 1.0, 1e-6);
    }
  }
}

TEST(CodedFramer, CorrectsRandomSymbolErrors) {
  // Hard symbols (all of one size) with a share of them wrong.
  std::mt19937 random(7);
  for (double share : {0.02, 0.05, 0.07}) {
    for (unsigned seed = 0; seed < 3; ++seed) {
      std::vector<float> soft = soft_frame(counting_data(seed));
      std::bernoulli_distribution wrong(share);
      for (float& x : soft)
        if (wrong(random)) x = -x;
      demod::CodedFramer framer;
      const auto frames = run(framer, soft);
      ASSERT_EQ(frames.size(), 1U) << share;
      EXPECT_TRUE(frames[0].ok) << share;
      EXPECT_EQ(frames[0].data, counting_data(seed)) << share;
    }
  }
}

// Byte i of the frame's wrong bytes in a codeword, as a place in the codeword.
std::size_t wrong_place(int i, int step) {
  return static_cast<std::size_t>((step * i + 3) % 160);
}

// A frame whose codewords get wrong bytes before the scrambler: what the
// Reed-Solomon code must correct on its own.
std::vector<float> frame_with_wrong_bytes(const mod::CodedData& data, int even_wrong,
                                          int odd_wrong) {
  mod::RsFrame bytes = mod::reed_solomon(data);
  for (int i = 0; i < even_wrong; ++i)
    bytes[2 * wrong_place(i, 9)] ^= 0x5A;
  for (int i = 0; i < odd_wrong; ++i)
    bytes[2 * wrong_place(i, 7) + 1] ^= 0x81;
  mod::scramble(bytes);
  const auto code = mod::convolve(bytes);
  const auto symbols =
      mod::interleave(std::span<const std::uint8_t, mod::CODE_SYMBOLS>(code.data(), code.size()));
  std::vector<float> soft;
  for (std::uint8_t s : symbols)
    soft.push_back(s != 0 ? 1.0F : -1.0F);
  return soft;
}

TEST(CodedFramer, ReedSolomonCorrectsSixteenBytesPerCodewordAndNoMore) {
  struct Row {
    int even_wrong, odd_wrong;
    bool ok;
    int corrected;
  };
  constexpr Row ROWS[] = {{1, 0, true, 1},
                          {16, 16, true, 32},
                          {17, 0, false, 0},
                          {0, 17, false, 0},
                          {17, 17, false, 0}};
  const mod::CodedData data = counting_data(3);
  for (const Row& row : ROWS) {
    demod::CodedFramer framer;
    const auto frames = run(framer, frame_with_wrong_bytes(data, row.even_wrong, row.odd_wrong));
    const std::string name = std::to_string(row.even_wrong) + "/" + std::to_string(row.odd_wrong);
    // A frame that fails is still reported: its sync was certain.
    ASSERT_EQ(frames.size(), 1U) << name;
    EXPECT_EQ(frames[0].ok, row.ok) << name;
    EXPECT_EQ(frames[0].corrected, row.corrected) << name;
    EXPECT_EQ(frames[0].data, row.ok ? data : mod::CodedData{}) << name;
  }
}

TEST(CodedFramer, BytesLostInAGapAreErasures) {
  // 20 wrong bytes in one codeword are beyond its 16 corrections; with
  // their code symbols lost (zeros from the chain), they are found as
  // erasures and the codeword decodes after all.
  const mod::CodedData data = counting_data(6);
  std::vector<float> soft = frame_with_wrong_bytes(data, 20, 0);
  for (int i = 0; i < 20; ++i) {
    const std::size_t byte = 2 * wrong_place(i, 9);
    for (std::size_t k = 16 * byte; k < 16 * byte + 16; ++k)
      soft[place(k)] = 0;
  }
  demod::CodedFramer framer;
  const auto frames = run(framer, soft);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_TRUE(frames[0].ok);
  EXPECT_EQ(frames[0].data, data);
}

// Spin fading: the amplitude |cos| of the spin's angle, two nulls per spin
// (floored at depth_db below the peak); none at depth 0.
// What the chain's carrier loop adds: its phase error wanders (the symbols
// shrink by its cosine) and, at a fade's null, slips half a turn or not.
struct Channel {
  double ebn0_db;  // average, per data bit
  double depth_db = 0;
  double spin_s = 4;
  double wander_deg = 0;        // the phase error's rms, about 0.25 s apart
  bool turns_at_nulls = false;  // half a turn at each null, one time in two
  // The chip clock at each null, one time in two: a symbol lost, or one of
  // noise alone more, anywhere in the faded row around the null.
  bool slips_at_nulls = false;
};

// The soft symbols of a frame after `lead` symbols of noise alone.
std::vector<float> received(const mod::CodedData& data, const Channel& channel, std::size_t lead,
                            std::mt19937& random) {
  const auto frame = soft_frame(data);
  std::vector<double> amplitude(frame.size(), 1.0);
  if (channel.depth_db > 0) {
    const double phase = std::uniform_real_distribution<double>(0, 1)(random);
    const double floor = std::pow(10.0, -channel.depth_db / 20);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double turns = static_cast<double>(i) / 400 / channel.spin_s + phase;
      amplitude[i] = std::max(std::abs(std::cos(2 * std::numbers::pi * turns)), floor);
    }
  }
  double power = 0;
  for (double a : amplitude)
    power += a * a / static_cast<double>(amplitude.size());
  // The phase error: a random walk pulled back to 0 over 100 symbols, and
  // the turns at the nulls (where the fade's envelope passes its minimum).
  constexpr double PULL = 0.01;
  std::normal_distribution<double> step(
      0, channel.wander_deg * std::numbers::pi / 180 * std::sqrt(2 * PULL));
  std::bernoulli_distribution turn(0.5);
  const std::vector<double> envelope = amplitude;
  double phase = 0;
  double sign = 1;
  std::vector<std::size_t> nulls;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    phase += step(random) - PULL * phase;
    const bool null = i > 0 && i + 1 < frame.size() && envelope[i] < envelope[i - 1] &&
                      envelope[i] <= envelope[i + 1];
    if (null) nulls.push_back(i);
    if (channel.turns_at_nulls && null && turn(random)) sign = -sign;
    amplitude[i] *= sign * std::cos(phase);
  }
  const double sigma = std::sqrt(power) * noise_sigma(channel.ebn0_db);
  std::vector<float> soft = gaussian(random, lead + frame.size(), sigma);
  for (std::size_t i = 0; i < frame.size(); ++i)
    soft[lead + i] += static_cast<float>(amplitude[i]) * frame[i];
  if (!channel.slips_at_nulls) return soft;
  // From the last null back, so that the places of those before stay.
  std::uniform_int_distribution<int> within(-40, 40);
  std::normal_distribution<float> gauss(0.0F, static_cast<float>(sigma));
  for (auto null = nulls.rbegin(); null != nulls.rend(); ++null) {
    if (!turn(random)) continue;
    const auto at = static_cast<std::ptrdiff_t>(lead + *null) + within(random);
    if (at <= static_cast<std::ptrdiff_t>(lead) || at >= static_cast<std::ptrdiff_t>(soft.size()))
      continue;
    if (turn(random)) {
      soft.erase(soft.begin() + at);
    } else {
      soft.insert(soft.begin() + at, gauss(random));
    }
  }
  return soft;
}

TEST(CodedFramer, NinetyPercentInNoiseAndUnderSpinFading) {
  // At least 90 % of the frames at Eb/N0 = 4 dB per data bit without fading
  // and, with two 20 dB nulls per spin, at 4.5 dB on average (only with the
  // symbols weighed by the fade; 7 dB is enough without); the frames' Eb/N0
  // estimate within 1 dB of the truth.
  struct Row {
    const char* name;
    Channel channel;
  };
  const Row rows[] = {{"no fading", {4.0}}, {"spin fading", {4.5, 20.0}}};
  std::mt19937 random(11);
  constexpr int FRAMES = 40;
  for (const Row& row : rows) {
    int decoded = 0;
    double estimate_db = 0;
    for (int n = 0; n < FRAMES; ++n) {
      const mod::CodedData data = counting_data(static_cast<unsigned>(n));
      demod::CodedFramer framer;
      for (const auto& f : run(framer, received(data, row.channel, 300, random))) {
        if (!f.ok) continue;
        EXPECT_EQ(f.data, data) << row.name;
        EXPECT_EQ(f.first_symbol, 300) << row.name;
        ++decoded;
        estimate_db += 10 * std::log10(f.ebn0);
      }
    }
    EXPECT_GE(decoded, FRAMES * 9 / 10) << row.name;
    ASSERT_GT(decoded, 0) << row.name;
    EXPECT_NEAR(estimate_db / decoded, row.channel.ebn0_db, 1.0) << row.name;
  }
}

// Frames over noise after 300 symbols of it, each with its symbols from
// `from` to `to` (counted in the frame) inverted: each decodes whole, from
// where it was sent.
void expect_decoded_inverted(std::mt19937& random, double ebn0_db, unsigned frames,
                             std::size_t from, std::size_t to) {
  for (unsigned seed = 0; seed < frames; ++seed) {
    const mod::CodedData data = counting_data(seed);
    std::vector<float> soft = received(data, Channel{ebn0_db}, 300, random);
    for (std::size_t i = 300 + from; i < std::min(soft.size(), 300 + to); ++i)
      soft[i] = -soft[i];
    demod::CodedFramer framer;
    const auto frames_found = run(framer, soft);
    ASSERT_EQ(frames_found.size(), 1U) << from << " " << seed;
    EXPECT_TRUE(frames_found[0].ok) << from << " " << seed;
    EXPECT_EQ(frames_found[0].data, data) << from << " " << seed;
    EXPECT_EQ(frames_found[0].first_symbol, 300) << from << " " << seed;
  }
}

TEST(CodedFramer, TurnsBackTheSymbolsAfterAHalfTurnSlip) {
  // The carrier's phase slips half a turn inside the frame, mid-row: every
  // symbol from there on comes inverted, over noise at 6 dB. Near either
  // end, so that the sync vector is still found.
  std::mt19937 random(13);
  for (std::size_t slip : {8 * 80 + 37, 57 * 80 + 11})
    expect_decoded_inverted(random, 6.0, 3, slip, demod::CODED_FRAME_SYMBOLS);
}

TEST(CodedFramer, DecodesAgainFromItsOwnDecisions) {
  // The carrier turns half a turn and back two rows later, mid-row, over
  // noise at 4 dB: too short a stretch for the rows' sign vote, too many
  // symbols wrong for the code. The decoder's own decisions, sent again,
  // show the stretch (its symbols disagree with them) and the frame decodes
  // on the next pass.
  std::mt19937 random(29);
  for (std::size_t from : {20 * 80 + 40, 44 * 80 + 7})
    expect_decoded_inverted(random, 4.0, 4, from, from + 2 * 80);
}

// The frames a fresh framer decodes from soft, each checked to carry data
// and to start within slack symbols of lead.
int decoded_frames(const std::vector<float>& soft, const mod::CodedData& data, std::int64_t lead,
                   std::int64_t slack, int n) {
  demod::CodedFramer framer;
  int decoded = 0;
  for (const auto& f : run(framer, soft)) {
    if (!f.ok) continue;
    EXPECT_EQ(f.data, data) << n;
    EXPECT_LE(std::abs(f.first_symbol - lead), slack) << n;
    ++decoded;
  }
  return decoded;
}

TEST(CodedFramer, FollowsTheCarrierThroughTurnsAtTheNulls) {
  // Under 20 dB spin fades the chain's carrier loop loses the carrier in
  // each null and takes it up again at either phase, its phase wandering
  // 30 degrees besides: the frame comes in stretches of either sign, none
  // of which holds the whole sync vector. At 7 dB per data bit at least
  // nine frames in ten decode (under half while the slipped path wanted
  // its head's rows all of one sign and its changes cost alike everywhere,
  // seven in ten before a failed frame was tried with each stretch erased).
  std::mt19937 random(31);
  constexpr int FRAMES = 40;
  int decoded = 0;
  for (int n = 0; n < FRAMES; ++n) {
    const mod::CodedData data = counting_data(static_cast<unsigned>(n));
    // A frame that starts in a null may be followed from a few symbols off.
    decoded += decoded_frames(received(data, {7.0, 20.0, 4, 30, true}, 300, random), data, 300,
                              demod::CodedFramer::MAX_SLIP, n);
  }
  EXPECT_GE(decoded, FRAMES * 9 / 10);
}

TEST(CodedFramer, FollowsTheClockThroughSlipsInsideFadedRows) {
  // As the chain does under 20 dB spin fades: in each null the carrier
  // comes back at either phase and the chip clock slips a symbol either
  // way, or not, anywhere in the faded rows around it; the phase wanders
  // 30 degrees besides. At 7 dB per data bit the slipped path alone sets
  // a stretch between two nulls wrong in many frames, and one wrong
  // stretch spoils the decisions that were to correct it: with each
  // stretch erased in turn at least three frames in four decode (one in
  // two without).
  std::mt19937 random(37);
  constexpr int FRAMES = 40;
  int decoded = 0;
  for (int n = 0; n < FRAMES; ++n) {
    const mod::CodedData data = counting_data(static_cast<unsigned>(n));
    std::vector<float> soft = received(data, {7.0, 20.0, 4, 30, true, true}, 300, random);
    const auto tail = gaussian(random, 300, noise_sigma(7.0));
    soft.insert(soft.end(), tail.begin(), tail.end());
    decoded += decoded_frames(soft, data, 300, demod::CodedFramer::MAX_SLIP, n);
  }
  EXPECT_GE(decoded, FRAMES * 3 / 4);
}

TEST(CodedFramer, ErasesTwoWrongStretchesTheLastOneOfThem) {
  // Under 20 dB spin fades (nulls in rows 8, 18, .. 58) two stretches
  // between nulls go wrong at once: rows 28 to 37 came inverted, but their
  // sync symbols (as noise in weak rows now and then draws them) say not,
  // and the clock lost five symbols in the last null, so that the rows
  // after it stand past where a path can follow them. Erased one at a
  // time, neither stretch decodes; with the last one erased together with
  // each other, eight frames in ten at 8 dB per data bit (none before).
  constexpr int FRAMES = 10;
  constexpr std::size_t LEAD = 300;
  std::mt19937 random(47);
  int decoded = 0;
  for (int n = 0; n < FRAMES; ++n) {
    const mod::CodedData data = counting_data(static_cast<unsigned>(n));
    const auto frame = soft_frame(data);
    std::vector<double> amplitude(frame.size());
    double power = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double turns = static_cast<double>(i) / 1600 + 0.85;  // a null every 800 symbols
      amplitude[i] = std::max(std::abs(std::cos(2 * std::numbers::pi * turns)), 0.1);
      power += amplitude[i] * amplitude[i] / static_cast<double>(frame.size());
    }
    std::vector<float> soft =
        gaussian(random, LEAD + frame.size() + LEAD, std::sqrt(power) * noise_sigma(8.0));
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const bool turned = i >= 28 * 80 && i < 38 * 80 && i % 80 != 0;
      soft[LEAD + i] += static_cast<float>((turned ? -1 : 1) * amplitude[i]) * frame[i];
    }
    const auto lost = soft.begin() + static_cast<std::ptrdiff_t>(LEAD + 58 * 80);
    soft.erase(lost, lost + 5);
    decoded += decoded_frames(soft, data, static_cast<std::int64_t>(LEAD), 0, n);
  }
  EXPECT_GE(decoded, FRAMES * 7 / 10);
}

TEST(CodedFramer, MovesStretchesWhoseSyncSymbolsChoseANeighbouringPlace) {
  // Under 20 dB spin fades (nulls in rows 8, 18, .. 58) the chain gained a
  // symbol in the null of row 18 and lost one in that of row 48, and its
  // carrier came back inverted from 18 to 28 and from 38 to 48: those two
  // stretches came a symbol late and inverted. Their sync symbols were
  // lost in the noise, and the symbols a place before them (the rows'
  // last code symbols, not inverted) match the sync vector, as noise in
  // weak rows now and then makes them: the path keeps both stretches in
  // place, one symbol off and not turned back. Erased one at a time or
  // with the last stretch, neither decodes, and the decisions agree with
  // the wrong places. Moved as a whole to where the decoder's decisions
  // agree best with what came, eight frames in ten decode at 8 dB per
  // data bit (none before).
  constexpr int FRAMES = 10;
  constexpr std::size_t LEAD = 300;
  const auto sync = mod::coded_sync_vector();
  std::mt19937 random(53);
  int decoded = 0;
  for (int n = 0; n < FRAMES; ++n) {
    const mod::CodedData data = counting_data(static_cast<unsigned>(n) + 40);
    const auto frame = soft_frame(data);
    std::vector<float> sent(frame.size());
    double power = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double turns = static_cast<double>(i) / 1600 + 0.85;  // a null every 800 symbols
      const double amplitude = std::max(std::abs(std::cos(2 * std::numbers::pi * turns)), 0.1);
      power += amplitude * amplitude / static_cast<double>(frame.size());
      const std::size_t row = i / 80;
      const bool turned = (row >= 18 && row < 28) || (row >= 38 && row < 48);
      sent[i] = static_cast<float>((turned ? -1 : 1) * amplitude) * frame[i];
    }
    const double sigma = std::sqrt(power) * noise_sigma(8.0);
    // The symbol gained before row 18 (nothing but noise), the one lost at
    // the end of row 47.
    std::vector<float> came(sent.begin(), sent.begin() + 18 * 80);
    came.push_back(0);
    came.insert(came.end(), sent.begin() + 18 * 80, sent.begin() + 48 * 80 - 1);
    came.insert(came.end(), sent.begin() + 48 * 80, sent.end());
    for (const std::size_t first : {18U, 38U}) {
      for (std::size_t row = first; row < first + 10; ++row) {
        const float faded = std::abs(sent[row * 80 + 1]);
        came[row * 80 + 1] = 0;
        came[row * 80] = (sync[row] != 0 ? 1.0F : -1.0F) * faded;
      }
    }
    std::vector<float> soft = gaussian(random, LEAD + came.size() + LEAD, sigma);
    for (std::size_t i = 0; i < came.size(); ++i)
      soft[LEAD + i] += came[i];
    decoded += decoded_frames(soft, data, static_cast<std::int64_t>(LEAD), 0, n);
  }
  EXPECT_GE(decoded, FRAMES * 7 / 10);
}

TEST(CodedFramer, FollowsRowsThatSlippedOrTurned) {
  // The chain loses or gains a symbol in a fade, and turns half a turn, a
  // few times in a frame: the rows after each come a place early or late,
  // or inverted, over noise at 8 dB. A frame is followed along its sync
  // symbols; without the rows in their places none of these decodes.
  struct Change {
    std::size_t at;  // symbol of the frame
    int kind;        // -1: one symbol lost, +1: one symbol more, 0: half a turn
  };
  struct Row {
    const char* name;
    std::vector<Change> changes;
  };
  const Row rows[] = {
      {"a symbol lost", {{30 * 80 + 17, -1}}},
      {"a symbol more", {{22 * 80 + 50, +1}}},
      {"lost, turned, more", {{15 * 80 + 3, -1}, {31 * 80 + 40, 0}, {47 * 80 + 70, +1}}},
      {"two lost and a turn", {{20 * 80 + 5, -1}, {36 * 80 + 5, 0}, {52 * 80 + 5, -1}}},
  };
  std::mt19937 random(21);
  for (const Row& row : rows) {
    const mod::CodedData data = counting_data(11);
    const std::vector<float> sent = received(data, Channel{8.0}, 400, random);
    std::vector<float> soft(sent.begin(), sent.begin() + 400);
    std::size_t next = 0;
    float sign = 1;
    for (std::size_t i = 400; i < sent.size(); ++i) {
      const std::size_t k = i - 400;
      if (next < row.changes.size() && row.changes[next].at == k) {
        const Change& change = row.changes[next++];
        if (change.kind == 0) sign = -sign;
        if (change.kind < 0) continue;
        if (change.kind > 0) soft.push_back(0.3F);
      }
      soft.push_back(sign * sent[i]);
    }
    const auto tail = gaussian(random, 300, noise_sigma(8.0));
    soft.insert(soft.end(), tail.begin(), tail.end());
    demod::CodedFramer framer;
    const auto frames = run(framer, soft);
    ASSERT_EQ(frames.size(), 1U) << row.name;
    EXPECT_TRUE(frames[0].ok) << row.name;
    EXPECT_EQ(frames[0].data, data) << row.name;
    EXPECT_EQ(frames[0].first_symbol, 400) << row.name;
  }
}

TEST(CodedFramer, RecoversAFadedStretchThroughTheInterleaver) {
  // 12 rows (2.4 s) without any information, or unusable numbers, on top
  // of noise at 6 dB: the rows leave 12 code symbols out of every 65, and
  // each bit enters 14 code symbols in a row. (From 15 rows on, bits are
  // lost whatever the decoder does.)
  struct Row {
    const char* name;
    float faded;
  };
  const Row rows[] = {{"zero", 0.0F}, {"not a number", std::nanf("")}, {"infinite", INFINITY}};
  std::mt19937 random(13);
  for (const Row& row : rows) {
    const mod::CodedData data = counting_data(9);
    std::vector<float> soft = soft_frame(data);
    const auto noise = gaussian(random, soft.size(), noise_sigma(6.0));
    for (std::size_t i = 0; i < soft.size(); ++i)
      soft[i] = (i >= 20 * 80 && i < 32 * 80) ? row.faded : soft[i] + noise[i];
    demod::CodedFramer framer;
    const auto frames = run(framer, soft);
    ASSERT_EQ(frames.size(), 1U) << row.name;
    EXPECT_TRUE(frames[0].ok) << row.name;
    EXPECT_EQ(frames[0].data, data) << row.name;
  }
}

TEST(CodedFramer, NoFrameFromNoise) {
  // Noise alone, then noise behind a perfect sync vector, which forces a
  // decode every time: nothing decodes, and only the frames with the sync
  // vector are reported (as failed).
  std::mt19937 random(17);
  demod::CodedFramer framer;
  const auto frames = run(framer, gaussian(random, 400000, 1.0));
  EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const auto& f) { return f.ok; }));

  const auto sync = mod::coded_sync_vector();
  int reported = 0;
  constexpr int TRIALS = 500;
  for (int trial = 0; trial < TRIALS; ++trial) {
    std::vector<float> soft = gaussian(random, 5200, 1.0);
    for (std::size_t row = 0; row < 65; ++row)
      soft[row * 80] = sync[row] != 0 ? 1.0F : -1.0F;
    demod::CodedFramer forced;
    for (const auto& f : run(forced, soft)) {
      EXPECT_FALSE(f.ok) << trial;
      ++reported;
    }
  }
  EXPECT_EQ(reported, TRIALS);
}

TEST(CodedFramer, ResetForgetsTheSymbolsTaken) {
  const mod::CodedData data = counting_data(4);
  const auto soft = soft_frame(data);
  const std::vector<float> first_half(soft.begin(), soft.begin() + 2600);
  const std::vector<float> second_half(soft.begin() + 2600, soft.end());
  demod::CodedFramer framer;
  run(framer, first_half);
  framer.reset();
  EXPECT_EQ(framer.symbols(), 0);
  EXPECT_TRUE(run(framer, second_half).empty());
  framer.reset();
  const auto frames = run(framer, soft);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_TRUE(frames[0].ok);
  EXPECT_EQ(frames[0].first_symbol, 0);
}

// The frame-success curve against Eb/N0 per data bit, without fading; run on
// demand:
//   build/tests/demod/test_demod --gtest_also_run_disabled_tests --gtest_filter='*Curve*'
TEST(CodedFramer, DISABLED_FrameSuccessCurve) {
  std::mt19937 random(19);
  constexpr int FRAMES = 400;
  struct Row {
    const char* name;
    Channel channel;
  };
  const Row rows[] = {
      {"No fading", {0}},
      {"Spin fading, two 20 dB nulls per 4 s spin", {0, 20}},
      {"No fading, the phase wandering 30 degrees", {0, 0, 4, 30}},
      {"Spin fading, 20 dB; the phase wandering 30 degrees, half a turn at a null in two",
       {0, 20, 4, 30, true}},
  };
  for (const Row& row : rows) {
    std::printf("%s\n", row.name);
    for (double ebn0_db = 1.0; ebn0_db <= 9.01; ebn0_db += 0.5) {
      Channel channel = row.channel;
      channel.ebn0_db = ebn0_db;
      int decoded = 0;
      for (int n = 0; n < FRAMES; ++n) {
        const mod::CodedData data = counting_data(static_cast<unsigned>(n));
        demod::CodedFramer framer;
        for (const auto& f : run(framer, received(data, channel, 0, random)))
          decoded += (f.ok && f.data == data) ? 1 : 0;
      }
      std::printf("  Eb/N0 %.1f dB: %5.1f %% of %d frames\n", ebn0_db, 100.0 * decoded / FRAMES,
                  FRAMES);
    }
  }
}

}  // namespace
