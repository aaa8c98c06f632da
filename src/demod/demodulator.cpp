// The chain: front end, then a delay of one search window, so that the
// carrier search has seen the samples before the carrier loop takes them,
// then loop, a delay of REPLAY samples, clock, Manchester decision,
// differential decoding and framing.
//
// The loop and the clock need tens of milliseconds after a silence to pull
// in the carrier's phase and the chip timing, which falls inside the first
// block's sync vector. So the clock takes the loop's output only REPLAY
// samples later, and once the loop has held the lock a while, the held
// samples are run through again: a second loop goes from the locked state
// back in time over them and replaces their outputs with settled ones; a
// fresh clock and Manchester decision go over those forwards, and a clock
// from where that one ends goes back over them again, settled down to the
// first chip of the signal. Its bit decisions take the place of what the
// clock would have made of the held samples, and the fresh clock goes on
// from there. The first block after a silence is seen as well as the rest.
#include <algorithm>
#include <cmath>

#include "demod/demod.h"
#include "demod/stages.h"

namespace demod {

namespace {

// While the loop holds the carrier the search only checks now and then that
// it holds the right one; while it does not, the search seeds it often.
constexpr std::int64_t SEARCH_HOP_LOCKED = CarrierSearch::WINDOW;
constexpr std::int64_t SEARCH_HOP_ACQUIRING = CarrierSearch::WINDOW / 8;
// A locked loop further than this from the line found is on a false lock.
constexpr double RESEED_HZ = 4;
// Bits remembered with the sample and carrier at which they ended: at least
// a frame and its sync vector.
constexpr std::size_t BIT_HISTORY = 8192;
static_assert(BIT_HISTORY > FRAME_BITS + SYNC_BITS);
// Samples held between loop and clock: the loop locks and settles well
// within them after a carrier appears. At most one replay in half of them keeps the
// cost bounded however often the lock comes and goes.
constexpr std::int64_t REPLAY = 4096;  // 512 ms
constexpr std::int64_t REPLAY_SPACING = REPLAY / 2;
// The replay starts from the loop's state once it has held the lock this
// long, when its narrow band has settled the frequency it pulled in with.
constexpr std::int64_t SETTLE = 1000;  // 125 ms
static_assert(SETTLE < REPLAY / 2);

struct BitMark {
  std::int64_t sample = 0;
  double carrier_hz = 0;
};

// Bits from the first of the held samples' second pass that hand over to
// the forward clock's: that one has settled by then.
constexpr std::size_t JUNCTION_BITS = 8;
// How near the backward clock's strobe falls to the forward one's on the
// same chip, in samples.
constexpr std::int64_t SAME_CHIP = 2;

struct BitDecision {
  bool value = false;
  float soft = 0;
  std::int64_t sample = 0;  // that of the bit's second chip
};

// A sample the loop has taken, and what it gave for it.
struct Tracked {
  Complex input;
  float output = 0;  // real part of the matched filter's output, carrier removed
  float carrier_hz = 0;
};

}  // namespace

struct Demodulator::Chain {
  explicit Chain(const Settings& s)
      : settings(s),
        front(s.sample_rate, s.input),
        search(s.input == Input::AUDIO ? std::max(AUDIO_CENTRE_HZ - AUDIO_CARRIER_LOW_HZ,
                                                  AUDIO_CARRIER_HIGH_HZ - AUDIO_CENTRE_HZ)
                                       : IQ_CARRIER_SPAN_HZ),
        window(CarrierSearch::WINDOW),
        ordered(CarrierSearch::WINDOW),
        recent(REPLAY),
        marks(BIT_HISTORY) {}

  void push(const std::vector<Complex>& samples, std::vector<Block>& out) {
    const auto size = static_cast<std::int64_t>(window.size());
    for (const Complex& x : samples) {
      const std::size_t slot = static_cast<std::size_t>(taken % size);
      if (taken >= size) track(window[slot], out);
      window[slot] = x;
      ++taken;
      if (taken >= next_search) seed();
    }
  }

  void seed() {
    const std::size_t start = static_cast<std::size_t>(taken) % window.size();
    std::rotate_copy(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(start),
                     window.end(), ordered.begin());
    const CarrierSearch::Result line = search.search(ordered);
    if (line.found &&
        (!loop.locked() || std::abs(loop.frequency_hz() - line.frequency_hz) > RESEED_HZ)) {
      loop.set_frequency(line.frequency_hz);
    }
    next_search = taken + (loop.locked() ? SEARCH_HOP_LOCKED : SEARCH_HOP_ACQUIRING);
  }

  double carrier_hz(double baseband_hz) const {
    return baseband_hz + (settings.input == Input::AUDIO ? AUDIO_CENTRE_HZ : 0.0);
  }

  void track(Complex x, std::vector<Block>& out) {
    const Complex filtered = loop.step(x);
    Tracked& slot = recent[static_cast<std::size_t>(tracked % REPLAY)];
    if (tracked >= REPLAY) decide(slot, tracked - REPLAY, out);
    slot = {x, filtered.real(), static_cast<float>(carrier_hz(loop.frequency_hz()))};
    ++tracked;
    locked_for = loop.locked() ? locked_for + 1 : 0;
    if (locked_for == SETTLE && tracked >= next_replay) replay();
  }

  void replay() {
    const std::int64_t oldest = std::max<std::int64_t>(0, tracked - REPLAY);
    replay_carrier(oldest);
    next_replay = tracked + REPLAY_SPACING;
    // Forwards: where the clock and the pairing stand at the newest sample.
    ChipClock ahead(oldest);
    ManchesterDecider pairing;
    fresh.clear();
    for (std::int64_t n = oldest; n < tracked; ++n) {
      const std::optional<ChipClock::Chip> chip = ahead.step(held_output(n));
      if (!chip) continue;
      if (const std::optional<ManchesterDecider::Bit> bit = pairing.step(chip->value)) {
        fresh.push_back({bit->value, bit->soft, chip->sample});
      }
    }
    // Backwards from there: chips settled down to the signal's first.
    ChipClock behind(ChipClock::reversed(ahead.state()), 0);
    chips.clear();
    for (std::int64_t n = tracked - 1; n >= oldest; --n) {
      if (const std::optional<ChipClock::Chip> chip = behind.step(held_output(n))) {
        chips.push_back({chip->value, tracked - 1 - chip->sample});
      }
    }
    std::reverse(chips.begin(), chips.end());
    if (fresh.size() <= JUNCTION_BITS) return;
    const std::size_t join = fresh.size() - JUNCTION_BITS;
    const auto end = std::find_if(chips.begin(), chips.end(), [&](const Chip& c) {
      return std::abs(c.sample - fresh[join].sample) <= SAME_CHIP;
    });
    if (end == chips.end()) return;  // the two clocks disagree: no second pass
    // That chip ends a bit, and so does every second one before it.
    replayed.clear();
    const auto last = static_cast<std::size_t>(end - chips.begin());
    for (std::size_t i = 2 - last % 2; i <= last; i += 2) {
      const float soft = chips[i - 1].value - chips[i].value;
      replayed.push_back({soft > 0, soft, chips[i].sample});
    }
    replayed.insert(replayed.end(), fresh.begin() + static_cast<std::ptrdiff_t>(join) + 1,
                    fresh.end());
    next_replayed = 0;
    replayed_until = tracked;
    clock = ahead;
    manchester = pairing;
  }

  float held_output(std::int64_t n) const {
    return recent[static_cast<std::size_t>(n % REPLAY)].output;
  }

  // The held samples newest first through a loop that starts where the
  // locked one stands. Its output for samples n to n + 9 is the matched
  // filter's at n + 9; the newest outputs, which would need samples still to
  // come, stay the locked loop's own.
  void replay_carrier(std::int64_t oldest) {
    back.resume(CarrierLoop::reversed(loop.state()));
    for (std::int64_t n = tracked - 1; n >= oldest; --n) {
      const Complex y = back.step(recent[static_cast<std::size_t>(n % REPLAY)].input);
      const std::int64_t at = n + SAMPLES_PER_CHIP - 1;
      if (at >= tracked) continue;
      Tracked& t = recent[static_cast<std::size_t>(at % REPLAY)];
      t.output = y.real();
      t.carrier_hz = static_cast<float>(carrier_hz(-back.frequency_hz()));
    }
  }

  // Sample n leaves the held ones: to the clock, or, when the second pass
  // has decided its bits, those bits that end by it.
  void decide(const Tracked& t, std::int64_t n, std::vector<Block>& out) {
    if (n < replayed_until) {
      while (next_replayed < replayed.size() && replayed[next_replayed].sample <= n)
        frame(replayed[next_replayed++], t.carrier_hz, out);
      return;
    }
    const std::optional<ChipClock::Chip> chip = clock.step(t.output);
    if (!chip) return;
    const std::optional<ManchesterDecider::Bit> bit = manchester.step(chip->value);
    if (!bit) return;
    frame({bit->value, bit->soft, chip->sample}, t.carrier_hz, out);
  }

  void frame(const BitDecision& bit, float carrier, std::vector<Block>& out) {
    marks[static_cast<std::size_t>(framer.bits()) % BIT_HISTORY] = {bit.sample, carrier};
    frames.clear();
    framer.step(differential.step(bit.value), bit.soft, frames);
    for (const Framer::Frame& f : frames)
      out.push_back(to_block(f));
  }

  Block to_block(const Framer::Frame& frame) const {
    // The mark of a bit is where it ended; the block begins one bit earlier.
    const BitMark& mark = marks[static_cast<std::size_t>(frame.first_bit) % BIT_HISTORY];
    Block block;
    block.data = frame.data;
    block.crc_ok = frame.crc_ok;
    const double start = static_cast<double>(mark.sample - SAMPLES_PER_BIT + 1) - front.delay();
    block.sample =
        std::max<std::int64_t>(0, std::llround(start * settings.sample_rate / WORK_RATE));
    block.carrier_hz = mark.carrier_hz;
    block.ebn0_db = 10 * std::log10(std::max(frame.ebn0, 1e-10));
    return block;
  }

  Settings settings;
  FrontEnd front;
  CarrierSearch search;
  CarrierLoop loop;
  CarrierLoop back;  // the replay's
  ChipClock clock;
  ManchesterDecider manchester;
  DifferentialDecoder differential;
  Framer framer;

  std::vector<Complex> window;  // the last samples, a ring
  std::vector<Complex> ordered;
  std::int64_t taken = 0;       // baseband samples in
  std::int64_t tracked = 0;     // baseband samples through the loop
  std::vector<Tracked> recent;  // the last REPLAY of them, a ring
  std::int64_t next_replay = 0;
  std::int64_t locked_for = 0;  // samples since the loop declared lock
  // The second pass over the held samples, and the bits it decided.
  struct Chip {
    float value = 0;
    std::int64_t sample = 0;
  };
  std::vector<BitDecision> fresh;
  std::vector<Chip> chips;
  std::vector<BitDecision> replayed;  // oldest first
  std::size_t next_replayed = 0;
  std::int64_t replayed_until = 0;  // before this sample the bits come from replayed
  std::int64_t next_search = CarrierSearch::WINDOW;
  std::int64_t input_samples = 0;
  std::vector<BitMark> marks;
  std::vector<Complex> baseband;
  std::vector<Framer::Frame> frames;
};

Demodulator::Demodulator(const Settings& settings) : chain_(std::make_unique<Chain>(settings)) {}
Demodulator::~Demodulator() = default;

void Demodulator::process(std::span<const float> samples, std::vector<Block>& out) {
  Chain& c = *chain_;
  c.baseband.clear();
  c.front.process(samples, c.baseband);
  c.input_samples += static_cast<std::int64_t>(c.settings.input == Input::IQ ? samples.size() / 2
                                                                             : samples.size());
  c.push(c.baseband, out);
}

void Demodulator::finish(std::vector<Block>& out) {
  Chain& c = *chain_;
  // Silence pushes the last samples through the front end's filters, the
  // search window through the loop and the held samples through the clock.
  const double seconds =
      (c.front.delay() + 2.0 * SAMPLES_PER_BIT + CarrierSearch::WINDOW + REPLAY) / WORK_RATE;
  const auto count = static_cast<std::size_t>(std::ceil(seconds * c.settings.sample_rate)) *
                     (c.settings.input == Input::IQ ? 2 : 1);
  const std::vector<float> silence(count, 0.0f);
  const std::int64_t input = c.input_samples;
  process(silence, out);
  c.input_samples = input;
}

Status Demodulator::status() const {
  return {chain_->input_samples, chain_->loop.locked(),
          chain_->carrier_hz(chain_->loop.frequency_hz())};
}

}  // namespace demod
