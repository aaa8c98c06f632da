// The bits' equaliser alone, on chips made through a known channel, and in
// the chain on the modulator's shaped chips and filtered audio.
#include "demod/bit_equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "demod/demod.h"
#include "mod/modulator.h"

namespace {

using demod::Complex;

struct Bits {
  std::vector<bool> sent;
  std::vector<demod::BitDecision> decided;
};

// How a bit's level reaches its chips: the real parts of each chip from
// the bit itself and from its neighbours, and the quadrature parts from the
// bit itself (the same in both chips, as a pulse with one lobe cut leaves
// it).
struct Channel {
  double own = 0.5;    // each chip's real part: +own, -own
  double echo = 0;     // of each neighbour, in each chip of the same sign
  double quad = 0;     // quadrature part of both chips
  double noise = 0.2;  // rms per chip and part
  double before = 0;   // of the bit before alone, as a filter's long tail
};

// Runs of one bit stand for a block's fill of equal bytes.
Bits made(const Channel& channel, bool with_runs, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin;
  std::normal_distribution<double> gauss(0, channel.noise);
  Bits bits;
  constexpr int COUNT = 40000;
  for (int i = 0; i < COUNT; ++i) {
    const bool run = with_runs && (i / 2000) % 2 == 1;
    bits.sent.push_back(run ? true : coin(random));
  }
  auto level = [&](int i) {
    return i < 0 || i >= COUNT ? 0.0 : bits.sent[static_cast<std::size_t>(i)] ? 1.0 : -1.0;
  };
  for (int i = 0; i < COUNT; ++i) {
    const double around =
        channel.echo * (level(i - 1) + level(i + 1)) + channel.before * level(i - 1);
    auto part = [&](double value) { return static_cast<float>(value + gauss(random)); };
    const Complex first(part(channel.own * level(i) + around), part(channel.quad * level(i)));
    const Complex second(part(-channel.own * level(i) - around), part(channel.quad * level(i)));
    const float soft = first.real() - second.real();
    demod::BitDecision bit{soft > 0, soft, static_cast<std::int64_t>(20 * i), {first, second}};
    bit.edges = {Complex(part(0), part(0)), Complex(part(0), part(0))};
    bit.locked = true;
    bits.decided.push_back(bit);
  }
  return bits;
}

struct Errors {
  int before = 0;
  int after = 0;
  int changed = 0;  // bits whose soft value the stage changed
};

// Counted over the second half, once the stage has settled.
Errors run(const Bits& bits, demod::BitEqualiser& equaliser) {
  Errors errors;
  const std::size_t half = bits.decided.size() / 2;
  for (std::size_t i = 0; i < bits.decided.size(); ++i) {
    const auto bit = equaliser.step(bits.decided[i]);
    if (i < demod::BitEqualiser::SPAN) {
      EXPECT_FALSE(bit);
      continue;
    }
    // SPAN bits late, with its own sample.
    const std::size_t n = i - demod::BitEqualiser::SPAN;
    EXPECT_EQ(bit->sample, bits.decided[n].sample);
    if (n < half) continue;
    errors.before += bits.decided[n].value != bits.sent[n] ? 1 : 0;
    errors.after += bit->value != bits.sent[n] ? 1 : 0;
    errors.changed += bit->soft != bits.decided[n].soft ? 1 : 0;
  }
  return errors;
}

TEST(BitEqualiser, MeasuresAndTakesOutTheNeighboursEchoWhateverTheData) {
  // An echo that takes 0.15 of the bit a side away, a strong filter's,
  // leaves 0.7 of the bit between two neighbours of its own sign.
  for (bool with_runs : {false, true}) {
    demod::BitEqualiser equaliser;
    const Errors errors = run(made({0.5, -0.075, 0, 0.22}, with_runs, 3), equaliser);
    EXPECT_TRUE(equaliser.settled()) << with_runs;
    EXPECT_NEAR(equaliser.echo(-1), -0.15, 0.02) << with_runs;
    EXPECT_NEAR(equaliser.echo(1), -0.15, 0.02) << with_runs;
    EXPECT_NEAR(equaliser.echo(2), 0, 0.02) << with_runs;
    EXPECT_GT(errors.before, 50) << with_runs;
    EXPECT_LT(errors.after * 2, errors.before) << with_runs;
  }
}

TEST(BitEqualiser, GathersTheBitFromTheQuadrature) {
  // Half the real part moved into the quadrature, as a receiver's filter
  // that cuts one lobe of the spectrum does: the plain soft value has lost
  // half its energy, the equalised one keeps it.
  demod::BitEqualiser equaliser;
  const Errors errors = run(made({0.25, 0, 0.25, 0.2}, false, 5), equaliser);
  EXPECT_TRUE(equaliser.equalising());
  EXPECT_GT(equaliser.gain_db(), 2);
  EXPECT_GT(errors.before, 200);
  EXPECT_LT(errors.after * 3, errors.before);
}

TEST(BitEqualiser, TakesOutTheBitBeforeFromItsDecision) {
  // A tail of the bit before nearly as strong as the bit: taps on the chips
  // alone lift the noise taking it out (50 bits wrong where the same noise
  // without the tail leaves 9); the decided bit takes it out without any.
  demod::BitEqualiser plain_channel;
  const Errors plain = run(made({0.5, 0, 0.1, 0.2}, true, 7), plain_channel);
  demod::BitEqualiser equaliser;
  const Errors errors = run(made({0.5, 0, 0.1, 0.2, 0.4}, true, 7), equaliser);
  EXPECT_TRUE(equaliser.feeding_back());
  EXPECT_GT(errors.before, 1000);
  EXPECT_LE(errors.after, plain.after + plain.after / 2 + 3) << plain.after;
}

TEST(BitEqualiser, LeavesSquareChipsAsTheyAre) {
  // Neither echo nor quadrature: weak or strong, runs in the data or none,
  // the stage has measured the channel and leaves the bits as they were, but
  // where the noise passes for an echo worth taking out, which costs next to
  // nothing.
  for (double noise : {0.15, 0.3}) {
    for (bool with_runs : {false, true}) {
      const Bits bits = made({0.5, 0, 0, noise}, with_runs, 4);
      demod::BitEqualiser equaliser;
      const Errors errors = run(bits, equaliser);
      EXPECT_TRUE(equaliser.settled()) << noise << ' ' << with_runs;
      EXPECT_FALSE(equaliser.equalising()) << noise << ' ' << with_runs;
      EXPECT_LE(errors.after, errors.before + errors.before / 50 + 2) << noise << ' ' << with_runs;
    }
  }
}

TEST(BitEqualiser, LearnsNothingFromBitsTheLoopDidNotHold) {
  // The echo's bits, but all of them outside the loop's lock: nothing to go by.
  Bits bits = made({0.5, -0.075, 0, 0.18}, false, 6);
  for (demod::BitDecision& bit : bits.decided)
    bit.locked = false;
  demod::BitEqualiser equaliser;
  const Errors errors = run(bits, equaliser);
  EXPECT_FALSE(equaliser.settled());
  EXPECT_EQ(errors.changed, 0);
}

// Blocks through the whole chain, at an Eb/N0 where the plain soft values
// lose most of them.
struct ChainCase {
  const char* name;
  void (*impair)(mod::Settings&);
  double ebn0_db;
  int at_least;  // of 40 blocks
};

int recovered(const ChainCase& c) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 1800;
  m.noise = true;
  m.ebn0_db = c.ebn0_db;
  m.seed = 11;
  m.clock_ppm = 300;
  c.impair(m);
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
  return good;
}

TEST(BitEqualiser, ChainRecoversShapedAndFilteredChips) {
  // Raised-cosine chips at 9 dB: 13 of 40 on the plain soft values, 33
  // equalised, the decisions fed back. The receiver's 300-2800 Hz filter with the carrier at
  // 2350 Hz at 10.5 dB: none of 40 on the plain soft values, 32 equalised.
  const ChainCase CASES[] = {
      {"rc-0.5",
       [](mod::Settings& m) {
         m.chips = mod::Chips::RAISED_COSINE;
         m.shape = 0.5;
       },
       9.0, 26},
      {"passband",
       [](mod::Settings& m) {
         m.carrier_hz = 2350;
         m.passband_low_hz = 300;
         m.passband_high_hz = 2800;
       },
       10.5, 24},
  };
  for (const ChainCase& c : CASES)
    EXPECT_GE(recovered(c), c.at_least) << c.name;
}

}  // namespace
