// The replay stage between the carrier loop and the chip clock, driven as
// the chain drives it, on bursts of Manchester-coded BPSK after silences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "demod/stages.h"

namespace {

using demod::Complex;
constexpr double TWO_PI = 2 * std::numbers::pi;
constexpr double CARRIER_HZ = 120;

struct Burst {
  std::size_t
      silence;  // samples before it; not a whole number of chips puts it off the clock's grid
  int bits;
  float phase;  // of the carrier where the burst begins, radians
};

struct Sent {
  std::int64_t first_sample = 0;
  std::vector<bool> bits;
};

// The bursts one after another on one carrier, then silence enough to
// empty the hold.
std::vector<Complex> make_signal(const std::vector<Burst>& bursts, std::vector<Sent>& sent) {
  std::mt19937 random(8);
  std::vector<Complex> out;
  for (const Burst& burst : bursts) {
    out.resize(out.size() + burst.silence);
    Sent s;
    s.first_sample = static_cast<std::int64_t>(out.size());
    for (int k = 0; k < burst.bits; ++k) {
      const bool bit = (random() & 1) != 0;
      s.bits.push_back(bit);
      for (int n = 0; n < demod::SAMPLES_PER_BIT; ++n) {
        const bool first = n < demod::SAMPLES_PER_CHIP;
        const double t = static_cast<double>(out.size() - static_cast<std::size_t>(s.first_sample));
        const double phase = burst.phase + TWO_PI * CARRIER_HZ * t / demod::WORK_RATE;
        out.push_back((bit == first ? 1.0f : -1.0f) * std::polar(1.0f, static_cast<float>(phase)));
      }
    }
    sent.push_back(s);
  }
  out.resize(out.size() + 2 * demod::Replay::HOLD);
  return out;
}

// The loop, the hold and the clock as the chain wires them: the bit
// decisions that leave the hold. With pass_every, a second pass is also run
// that often while the loop holds the lock, as one is when the lock metric
// dips and comes back inside a weak signal. With passes, no more than that
// many passes are run. With locked_from, the loop is taken to hold the lock
// from that sample on, as one that took the noise for a signal, and the
// hold is told when the loop judges the signal a weak one (or none).
std::vector<demod::BitDecision> decide(const std::vector<Complex>& signal, bool second_pass,
                                       std::int64_t pass_every = 0, int passes = -1,
                                       std::int64_t locked_from = -1) {
  demod::CarrierLoop loop;
  loop.set_frequency(CARRIER_HZ);
  demod::Replay replay(0);
  demod::ChipClock clock;
  demod::ManchesterDecider manchester;
  std::vector<demod::BitDecision> bits;
  std::optional<std::int64_t> last_bit;
  std::int64_t taken = 0;
  for (const Complex& x : signal) {
    const Complex y = loop.step(x);
    if (!bits.empty()) last_bit = bits.back().sample;
    const bool locked = loop.locked() || (locked_from >= 0 && taken >= locked_from);
    const bool weak = locked_from >= 0 && loop.weak_signal();
    if (const auto leaving = replay.hold({x, y.real(), 0, 0, locked, weak}, last_bit)) {
      if (leaving->replayed) {
        bits.insert(bits.end(), leaving->bits.begin(), leaving->bits.end());
      } else {
        if (leaving->hand_over) {
          clock = replay.handed_over_clock();
          manchester = replay.handed_over_decision();
        }
        if (const auto chip = clock.step(leaving->output)) {
          if (const auto bit = manchester.step(chip->value))
            bits.push_back({bit->value, bit->soft, chip->sample});
        }
      }
    }
    const bool due = replay.due(locked);
    ++taken;
    const bool forced = pass_every > 0 && locked && taken % pass_every == 0;
    if ((due || forced) && second_pass && passes != 0) {
      replay.run(loop.state());
      if (passes > 0) --passes;
    }
  }
  return bits;
}

// Bits of a burst missing or wrong among the decisions, for the carrier
// polarity the loop locked to (the one that gives fewer).
int wrong_bits(const Sent& sent, const std::vector<demod::BitDecision>& bits) {
  std::array<int, 2> wrong{};
  for (std::size_t k = 0; k < sent.bits.size(); ++k) {
    // The second chip of bit k ends at this sample.
    const std::int64_t end =
        sent.first_sample + static_cast<std::int64_t>(k + 1) * demod::SAMPLES_PER_BIT - 1;
    const auto it = std::find_if(bits.begin(), bits.end(), [&](const demod::BitDecision& b) {
      return std::abs(b.sample - end) <= demod::SAMPLES_PER_CHIP / 2;
    });
    for (int inverted = 0; inverted < 2; ++inverted) {
      if (it == bits.end() || it->value != (sent.bits[k] != (inverted == 1))) ++wrong[inverted];
    }
  }
  return std::min(wrong[0], wrong[1]);
}

TEST(Replay, DecidesEveryBitOfABurstFromTheFirst) {
  // Chips off the clock's grid and a carrier phase the loop does not know:
  // the loop and clock alone get first bits wrong in some of these while
  // they pull in; with the second pass over the held samples every bit is
  // right in all of them.
  struct Row {
    std::size_t silence;
    float phase;
  };
  constexpr Row ROWS[] = {{2406, 1.3f}, {3006, 2.6f}, {1206, -0.7f}, {2405, 0.3f}};
  int wrong_forward = 0;
  for (const Row& row : ROWS) {
    SCOPED_TRACE(testing::Message() << row.silence << " samples, " << row.phase << " rad");
    std::vector<Sent> sent;
    const std::vector<Complex> signal = make_signal({{row.silence, 300, row.phase}}, sent);
    wrong_forward += wrong_bits(sent[0], decide(signal, false));
    EXPECT_EQ(wrong_bits(sent[0], decide(signal, true)), 0);
  }
  EXPECT_GT(wrong_forward, 0) << "forward";
}

TEST(Replay, LeavesTheBitsBeforeAShortSilenceToTheClock) {
  // Bursts back to back with a short silence between them, in which the
  // loop loses the lock: the second pass at the next burst must not go back
  // over the silence into the burst before, whose bits the clock has
  // already settled on, at that burst's own timing.
  struct Row {
    std::size_t silence;  // between the bursts, samples
    float phase;          // of the second burst
  };
  constexpr Row ROWS[] = {{487, 0.4f}, {803, 2.0f}, {1605, -1.1f}, {2407, 1.3f}, {3211, 0.9f}};
  for (const Row& row : ROWS) {
    SCOPED_TRACE(testing::Message() << row.silence << " samples, " << row.phase << " rad");
    std::vector<Sent> sent;
    const std::vector<Complex> signal =
        make_signal({{2406, 300, 1.3f}, {row.silence, 300, row.phase}}, sent);
    const std::vector<demod::BitDecision> bits = decide(signal, true);
    EXPECT_EQ(wrong_bits(sent[0], bits), 0) << "first burst";
    EXPECT_EQ(wrong_bits(sent[1], bits), 0) << "second burst";
  }
}

TEST(Replay, ALockTakenUpSoonAfterAPassStillGetsOne) {
  // A short burst, a short silence and the next burst: the loop takes the
  // second burst up sooner after the first's pass than passes may follow
  // each other. Its pass comes a moment later, back over its first bits,
  // which the clock handed over from the first burst decided while the
  // loop pulled the new phase in.
  struct Row {
    std::size_t silence;  // a chip or half a chip off the first burst's timing
    float phase;
  };
  constexpr Row ROWS[] = {{1205, 2.0f}, {1210, -1.1f}, {1215, 0.9f}};
  for (const Row& row : ROWS) {
    SCOPED_TRACE(testing::Message() << row.silence << " samples, " << row.phase << " rad");
    std::vector<Sent> sent;
    const std::vector<Complex> signal =
        make_signal({{2406, 100, 1.3f}, {row.silence, 300, row.phase}}, sent);
    const std::vector<demod::BitDecision> bits = decide(signal, true);
    EXPECT_EQ(wrong_bits(sent[0], bits), 0) << "first burst";
    EXPECT_EQ(wrong_bits(sent[1], bits), 0) << "second burst";
  }
}

TEST(Replay, ALockTakenOnTheNoiseBeforeABurstGetsItsPassOnceTheBurstIsStrong) {
  // The loop takes the lock on the noise a moment before the burst, and its
  // pass comes before the burst's first samples: it settles the clock on
  // noise alone, and the clock pulls the burst's chips in only after a few
  // dozen bits. The burst, strong once the loop holds it, gets a pass of its
  // own, which decides those first bits (a block's sync vector) too.
  struct Row {
    std::int64_t early;  // samples from the lock to the burst
    float phase;
  };
  constexpr Row ROWS[] = {{900, 1.3f},  {1000, 0.4f},  {1100, 1.3f}, {1200, -2.0f},
                          {1300, 0.9f}, {1500, -0.7f}, {1700, 2.0f}, {1900, 2.6f}};
  for (const Row& row : ROWS) {
    SCOPED_TRACE(testing::Message() << "locked " << row.early << " samples early");
    constexpr std::size_t SILENCE = 12005;
    std::vector<Sent> sent;
    std::vector<Complex> signal = make_signal({{SILENCE, 600, row.phase}}, sent);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, 0.3f);
    for (Complex& x : signal)
      x += Complex(noise(random), noise(random));
    const std::vector<demod::BitDecision> bits =
        decide(signal, true, 0, -1, static_cast<std::int64_t>(SILENCE) - row.early);
    EXPECT_EQ(wrong_bits(sent[0], bits), 0);
  }
}

TEST(Replay, PassesInsideASignalNeitherRepeatNorSkipABit) {
  // A pass that takes over inside a signal, from the clock or from an
  // earlier pass, goes on from the last bit decided: one bit more or less
  // would shift all that follow. Pass spacings that put the takeover at
  // every place within a bit.
  for (const std::int64_t every : {2053, 2061, 2067, 2074, 2081}) {
    SCOPED_TRACE(testing::Message() << "a pass every " << every << " samples");
    std::vector<Sent> sent;
    const std::vector<Complex> signal = make_signal({{2406, 2000, 1.3f}}, sent);
    const std::vector<demod::BitDecision> bits = decide(signal, true, every);
    EXPECT_EQ(wrong_bits(sent[0], bits), 0);
    const std::int64_t first = sent[0].first_sample;
    const std::int64_t end = first + 2000 * demod::SAMPLES_PER_BIT;
    const auto inside = std::count_if(bits.begin(), bits.end(), [&](const demod::BitDecision& b) {
      return b.sample >= first && b.sample < end + demod::SAMPLES_PER_CHIP;
    });
    EXPECT_EQ(inside, 2000);
  }
}

TEST(Replay, APassWhileAnEarlierOneHandsOutKeepsItsBits) {
  // A weak signal whose carrier is gone for a moment (a fade's null) while
  // the first pass's bits are still in the hold: the loop loses the lock
  // and takes it up again, and the second pass comes while the first one's
  // range is still being handed out. That range was decided well, from a
  // loop locked after it: the second pass leaves it as it was, bit for bit,
  // and goes on from its clock, so that the bits after the null are
  // neither shifted nor lost.
  constexpr std::size_t SILENCE = 2406;
  constexpr std::int64_t NULL_SAMPLES = 1200;
  // The null begins so that the second lock-up's pass comes after the
  // first's by more than the passes' spacing and less than the hold.
  constexpr std::int64_t BEFORE_NULL = demod::Replay::SPACING - 300;
  constexpr int BITS_BEFORE = static_cast<int>(BEFORE_NULL / demod::SAMPLES_PER_BIT);
  constexpr int NULL_BITS = static_cast<int>(NULL_SAMPLES / demod::SAMPLES_PER_BIT);
  constexpr int BITS_AFTER = 600;
  constexpr float PHASE = 1.3f;
  const auto phase_at = [](int bits) {
    return PHASE + static_cast<float>(TWO_PI * CARRIER_HZ * bits * demod::SAMPLES_PER_BIT /
                                      demod::WORK_RATE);
  };
  std::vector<Sent> sent;
  std::vector<Complex> signal =
      make_signal({{SILENCE, BITS_BEFORE, PHASE},
                   {NULL_SAMPLES, BITS_AFTER, phase_at(BITS_BEFORE + NULL_BITS)}},
                  sent);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.3f);
  for (Complex& x : signal)
    x += Complex(noise(random), noise(random));

  const std::vector<demod::BitDecision> first_only = decide(signal, true, 0, 1);
  const std::vector<demod::BitDecision> both = decide(signal, true);
  // The first pass's range ends where the loop had held the lock SETTLE
  // samples: at the latest, an acquisition's time after that.
  const std::int64_t first_range_end =
      static_cast<std::int64_t>(SILENCE) + demod::Replay::SETTLE + 200;
  std::size_t kept = 0;
  while (kept < first_only.size() && first_only[kept].sample < first_range_end)
    ++kept;
  ASSERT_GT(kept, 40u);
  ASSERT_GE(both.size(), kept);
  for (std::size_t k = 0; k < kept; ++k) {
    const demod::BitDecision& a = both[k];
    const demod::BitDecision& b = first_only[k];
    if (a.sample != b.sample || a.value != b.value || a.soft != b.soft) {
      ADD_FAILURE() << "bit " << k << " decided again: at " << a.sample << ", " << a.soft
                    << " where the first pass gave " << b.sample << ", " << b.soft;
      break;
    }
  }
  EXPECT_EQ(wrong_bits(sent[0], both), 0) << "before the null";
  EXPECT_EQ(wrong_bits(sent[1], both), 0) << "after the null";
  // And the second pass did decide those.
  const auto decided_again = std::count_if(
      both.begin() + static_cast<std::ptrdiff_t>(kept), both.end(),
      [&](const demod::BitDecision& b) {
        return std::none_of(first_only.begin(), first_only.end(), [&](const demod::BitDecision& f) {
          return f.sample == b.sample && f.soft == b.soft;
        });
      });
  EXPECT_GT(decided_again, 0) << "no second pass";
}

}  // namespace
