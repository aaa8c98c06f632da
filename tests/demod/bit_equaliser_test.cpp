// The bits' equaliser alone, on soft values made with a known echo, and in
// the chain on the modulator's shaped chips.
#include "demod/bit_equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "demod/demod.h"
#include "mod/modulator.h"

namespace {

struct Bits {
  std::vector<bool> sent;
  std::vector<demod::BitDecision> soft;
};

// Each soft value is the bit, echo times each neighbour and noise. Runs of
// one bit stand for a block's fill of equal bytes.
Bits made(double echo, double noise, bool with_runs, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin;
  std::normal_distribution<double> gauss(0, noise);
  Bits bits;
  for (int i = 0; i < 40000; ++i) {
    const bool run = with_runs && (i / 2000) % 2 == 1;
    bits.sent.push_back(run ? true : coin(random));
  }
  auto level = [&](std::size_t i) { return bits.sent[i] ? 1.0 : -1.0; };
  for (std::size_t i = 0; i < bits.sent.size(); ++i) {
    double soft = level(i) + gauss(random);
    if (i > 0) soft += echo * level(i - 1);
    if (i + 1 < bits.sent.size()) soft += echo * level(i + 1);
    bits.soft.push_back({soft > 0, static_cast<float>(soft), static_cast<std::int64_t>(20 * i)});
  }
  return bits;
}

struct Errors {
  int before = 0;
  int after = 0;
};

Errors run(const Bits& bits, demod::BitEqualiser& equaliser) {
  Errors errors;
  for (std::size_t i = 0; i < bits.soft.size(); ++i) {
    errors.before += bits.soft[i].value != bits.sent[i] ? 1 : 0;
    if (const auto bit = equaliser.step(bits.soft[i])) {
      // One bit late, with its own sample.
      EXPECT_EQ(bit->sample, bits.soft[i - 1].sample);
      errors.after += bit->value != bits.sent[i - 1] ? 1 : 0;
    }
  }
  return errors;
}

TEST(BitEqualiser, TakesOutTheNeighboursEchoWhateverTheData) {
  // An echo of 0.15 a side, a strong filter's, leaves 0.7 of the bit
  // between two neighbours of its own sign.
  for (bool with_runs : {false, true}) {
    demod::BitEqualiser equaliser;
    const Errors errors = run(made(-0.15, 0.25, with_runs, 3), equaliser);
    EXPECT_NEAR(equaliser.before(), -0.15, 0.02) << with_runs;
    EXPECT_NEAR(equaliser.after(), -0.15, 0.02) << with_runs;
    EXPECT_GT(errors.before, 10) << with_runs;
    EXPECT_LT(errors.after * 4, errors.before) << with_runs;
  }
}

TEST(BitEqualiser, LeavesBitsWithoutEchoAsTheyAre) {
  // Square chips, and a part that a neighbour of the same sign adds: the
  // stage takes out only what such a neighbour takes away.
  for (double echo : {0.0, 0.05}) {
    demod::BitEqualiser equaliser;
    const Bits bits = made(echo, 0.3, true, 4);
    const Errors errors = run(bits, equaliser);
    EXPECT_LE(errors.after, errors.before + 2) << echo;
    EXPECT_GT(equaliser.before(), -0.01) << echo;
    EXPECT_GT(equaliser.after(), -0.01) << echo;
  }
}

// Blocks of raised-cosine chips through the whole chain, at an Eb/N0 where
// with the neighbours' part left in 13 of 40 come through, 25 with it
// taken out.
TEST(BitEqualiser, ChainRecoversShapedChips) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 1800;
  m.noise = true;
  m.ebn0_db = 9.0;
  m.seed = 11;
  m.clock_ppm = 300;
  m.chips = mod::Chips::RAISED_COSINE;
  m.shape = 0.5;
  mod::Modulator modulator(m);
  std::mt19937 random(5);
  std::vector<mod::Block> sent(40);
  std::vector<float> signal;
  modulator.gap(0.5, signal);
  for (mod::Block& block : sent) {
    for (std::uint8_t& x : block)
      x = static_cast<std::uint8_t>(random());
    modulator.block(block, signal);
  }
  modulator.gap(0.5, signal);
  demod::Demodulator demodulator({m.sample_rate, demod::Input::AUDIO});
  std::vector<demod::Block> found;
  demodulator.process(signal, found);
  demodulator.finish(found);
  int good = 0;
  for (const demod::Block& b : found)
    good += b.crc_ok ? 1 : 0;
  EXPECT_GE(good, 21);
}

}  // namespace
