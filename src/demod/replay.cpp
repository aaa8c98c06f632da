#include <algorithm>
#include <cstdlib>

#include "demod/stages.h"

namespace demod {

namespace {

// Bits from the first of the held samples' second pass that hand over to
// the fresh clock's: that one has settled by then.
constexpr std::size_t JUNCTION_BITS = 8;
// How near the backward clock's strobe falls to the forward one's on the
// same chip, in samples.
constexpr std::int64_t SAME_CHIP = 2;
// The loop declares the lock lost some 40 to 60 ms after the signal ends;
// the second pass goes back no further than this before that.
constexpr std::int64_t BEFORE_LOSS = 100;
// A pass that begins more than this before its end, after a longer loss of
// the lock (the gap between a block and the next), starts its clock afresh
// rather than at the timing of the clock before: carried through half a
// second of noise, that timing and pairing cost a 25 dB block.
constexpr std::int64_t CARRY_SPAN = 4096;  // 512 ms
// A pass whose two clocks disagree is tried again from this far before its
// end, where the forward clock has less silence to cross.
constexpr std::int64_t RETRY_SPAN = 4096;

}  // namespace

Replay::Replay(double carrier_offset_hz)
    : carrier_offset_hz_(carrier_offset_hz), held_(static_cast<std::size_t>(HOLD)) {}

void Replay::reset() {
  std::fill(held_.begin(), held_.end(), Tracked{});
  taken_ = 0;
  locked_for_ = 0;
  next_run_ = 0;
  back_.reset();
  clock_.reset();
  decision_.reset();
  ahead_.clear();
  chips_.clear();
  bits_.clear();
  next_bit_ = 0;
  lone_chip_.reset();
  replayed_from_ = 0;
  replayed_until_ = 0;
  lost_at_ = 0;
  waiting_ = false;
  strong_for_ = 0;
  strong_at_pass_ = false;
  redo_ = false;
}

std::optional<Replay::Leaving> Replay::hold(const Tracked& sample,
                                            std::optional<std::int64_t> last_bit) {
  Tracked& slot = held_[static_cast<std::size_t>(taken_ % HOLD)];
  std::optional<Leaving> leaving;
  if (taken_ >= HOLD) {
    const std::int64_t n = taken_ - HOLD;
    leaving.emplace();
    leaving->sample = n;
    leaving->output = slot.output;
    leaving->carrier_hz = slot.carrier_hz;
    leaving->quad = slot.quad;
    leaving->locked = slot.locked;
    leaving->weak = slot.weak;
    if (n >= replayed_from_ && n < replayed_until_) {
      if (n == replayed_from_ && last_bit) join_decided(bits_, lone_chip_, *last_bit);
      const std::size_t first = next_bit_;
      while (next_bit_ < bits_.size() && bits_[next_bit_].sample <= n)
        ++next_bit_;
      leaving->replayed = true;
      leaving->bits = std::span<const BitDecision>(bits_).subspan(first, next_bit_ - first);
    } else {
      leaving->hand_over = n == replayed_until_ && n > 0;
    }
  }
  slot = sample;
  ++taken_;
  return leaving;
}

bool Replay::due(bool locked) {
  if (!locked && locked_for_ >= SETTLE) lost_at_ = taken_ - 1;
  locked_for_ = locked ? locked_for_ + 1 : 0;
  strong_for_ = locked && !held(taken_ - 1).weak ? strong_for_ + 1 : 0;
  // A lock taken up too soon after the last pass waits for its turn rather
  // than going without: a loop that took noise in a gap for a signal, and
  // a pass with it, takes the next block up a moment later, and that
  // block's first bits need the pass.
  if (locked_for_ == SETTLE) {
    waiting_ = true;
    strong_at_pass_ = strong_for_ >= SETTLE / 2;
  }
  // A loop may take the lock on the noise of a gap a moment before a block
  // (the carrier search looks ahead of it): its pass then ran over that
  // noise and handed the block's first bits, its sync vector among them, to
  // a clock settled on nothing. If the signal was not yet strong when the
  // lock's pass was due, the strong signal that follows gets a pass of its
  // own once held as long. It goes back over that pass's range too: the
  // bits there were decided from the noise.
  if (strong_for_ == SETTLE && !strong_at_pass_) {
    waiting_ = true;
    strong_at_pass_ = true;
    redo_ = true;
  }
  if (!locked) {
    waiting_ = false;
    redo_ = false;
  }
  if (!waiting_ || taken_ < next_run_) return false;
  waiting_ = false;
  return true;
}

void Replay::run(const CarrierLoop::State& loop, const ChipClock* clock) {
  // Back to the oldest held sample, but not over the silence before the
  // carrier came back into a signal before it: its bits are the clock's own,
  // settled on that signal, where a clock coming back over the silence would
  // strobe them at the new signal's timing. While an earlier pass is still
  // handing its bits out, the new one begins no earlier than that pass's
  // end: the earlier pass decided its range from a loop locked after it, and
  // going back over it again would start a fresh clock wherever the hold
  // begins, in a fade's null as likely as not, and trade its good bits for
  // worse.
  const std::int64_t next = std::max<std::int64_t>(0, taken_ - HOLD);
  const bool overlap = next < replayed_until_ && !redo_;
  redo_ = false;
  std::int64_t oldest = std::max(next, lost_at_ - BEFORE_LOSS);
  if (overlap) oldest = std::max(oldest, replayed_until_);
  // A forward clock that starts over a long silence before the signal may
  // not settle on its chips in time to agree with the backward one: then
  // the pass is tried again from RETRY_SPAN before its end.
  auto retry = [&] {
    if (overlap || taken_ - oldest <= RETRY_SPAN) return false;
    oldest = taken_ - RETRY_SPAN;
    return true;
  };
  // A clock at another's chip timing only, from a sample on.
  const auto at_timing_of = [](const ChipClock& other, std::int64_t first) {
    ChipClock::State timing;
    timing.ahead = other.state().ahead;
    return ChipClock(timing, first);
  };
  // The bits a clock and a pairing decide over held samples from..to;
  // follow_weak: the clock follows the held samples' own weak flags.
  const auto decide = [&](ChipClock& deciding, ManchesterDecider& pairing, std::int64_t from,
                          std::int64_t to, bool follow_weak, std::vector<BitDecision>& out) {
    for (std::int64_t n = from; n < to; ++n) {
      if (follow_weak) deciding.set_weak(held(n).weak);
      const std::optional<ChipClock::Chip> chip = deciding.step(held(n).output, held(n).quad);
      if (!chip) continue;
      if (const std::optional<ManchesterDecider::Bit> bit =
              pairing.step(chip->value, chip->quad, chip->edge)) {
        out.push_back({bit->value, bit->soft, chip->sample, bit->chips, bit->edges,
                       held(chip->sample).locked});
      }
    }
  };
  for (;;) {
    replay_carrier(loop, oldest);
    next_run_ = taken_ + SPACING;
    // The bits from the earlier pass's end up to the new one's, by the clock
    // and pairing it handed over, as the chain would have decided them.
    std::vector<BitDecision> carried;
    const bool carry =
        overlap || (clock != nullptr && oldest > next && taken_ - oldest <= CARRY_SPAN);
    ChipClock deciding = overlap ? clock_ : ChipClock(next);
    if (overlap) {
      ManchesterDecider pairing = decision_;
      decide(deciding, pairing, replayed_until_, oldest, true, carried);
    } else if (carry) {
      deciding = at_timing_of(*clock, next);
      for (std::int64_t n = next; n < oldest; ++n) {
        deciding.set_weak(held(n).weak);
        deciding.step(held(n).output, held(n).quad);
      }
    }
    // Forwards: where the clock and the pairing stand at the newest sample.
    // Where the pass begins inside the held samples, after a loss of the
    // lock within them, the clock that decided the bits up to there goes on
    // over them: a weak signal's loop loses the lock and takes it up again
    // every few seconds, and a clock at a timing of its own may settle a chip
    // away from the bits before, which shifts every bit after the pass (at 0
    // dB per channel symbol one coded frame in ten was lost so). Its timing
    // only: through a fade's null its period follows the noise, and goes on
    // from there too slowly, so period and power start afresh. After a
    // longer silence the backward clock settles on the new signal's chips.
    const bool weak = CarrierLoop::weak_signal(loop);
    ChipClock ahead = carry ? at_timing_of(deciding, oldest) : ChipClock(oldest);
    ManchesterDecider pairing;
    ahead.set_weak(weak);
    ahead_.clear();
    decide(ahead, pairing, oldest, taken_, false, ahead_);
    // Backwards from there: chips settled down to the signal's first. It goes
    // on a bit before the pass's first sample where samples before it are
    // held: a chip whose strobe falls just before that sample needs it too,
    // and would be lost to both sides of the junction.
    ChipClock behind(ChipClock::reversed(ahead.state()), 0);
    behind.set_weak(weak);
    chips_.clear();
    const std::int64_t first = std::max(next, oldest - SAMPLES_PER_BIT);
    for (std::int64_t n = taken_ - 1; n >= first; --n) {
      if (const std::optional<ChipClock::Chip> chip = behind.step(held(n).output, held(n).quad)) {
        chips_.push_back({{chip->value, chip->quad}, taken_ - 1 - chip->sample, chip->edge});
      }
    }
    std::reverse(chips_.begin(), chips_.end());
    if (ahead_.size() <= JUNCTION_BITS) {
      if (retry()) continue;
      return;
    }
    const std::size_t join = ahead_.size() - JUNCTION_BITS;
    const auto end = std::find_if(chips_.begin(), chips_.end(), [&](const Chip& c) {
      return std::abs(c.sample - ahead_[join].sample) <= SAME_CHIP;
    });
    if (end == chips_.end()) {  // the two clocks disagree: no second pass
      if (retry()) continue;
      return;
    }
    // That chip ends a bit, and so does every second one before it.
    std::vector<BitDecision> fresh;
    const auto last = static_cast<std::size_t>(end - chips_.begin());
    for (std::size_t i = 2 - last % 2; i <= last; i += 2) {
      const float soft = chips_[i - 1].value.real() - chips_[i].value.real();
      // Back in time a chip's edge is the one after it.
      const Complex first_edge = i >= 2 ? chips_[i - 2].edge : Complex{};
      fresh.push_back({soft > 0,
                       soft,
                       chips_[i].sample,
                       {chips_[i - 1].value, chips_[i].value},
                       {first_edge, chips_[i - 1].edge},
                       held(chips_[i].sample).locked});
    }
    fresh.insert(fresh.end(), ahead_.begin() + static_cast<std::ptrdiff_t>(join) + 1, ahead_.end());
    const std::optional<Complex> lone =
        last % 2 == 0 ? std::optional<Complex>(chips_.front().value) : std::nullopt;
    if (overlap) {
      // The earlier pass's bits still to go out, then the carried ones, then
      // this pass's from the last of those on; the earlier pass's range
      // begins where it did, so that its own junction is made as it was due.
      bits_.insert(bits_.end(), carried.begin(), carried.end());
      if (!bits_.empty()) {
        join_decided(fresh, lone, bits_.back().sample);
      } else {
        // None decided in the range yet: joined as the next sample goes out,
        // to the bit the clock decided before.
        replayed_from_ = std::max(replayed_from_, next);
        lone_chip_ = lone;
      }
      bits_.erase(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(next_bit_));
      bits_.insert(bits_.end(), fresh.begin(), fresh.end());
    } else {
      bits_ = std::move(fresh);
      lone_chip_ = lone;
      replayed_from_ = oldest;
    }
    next_bit_ = 0;
    replayed_until_ = taken_;
    clock_ = ahead;
    decision_ = pairing;
    break;
  }
}

// Inside a signal the pass takes over from bits already decided: from the
// clock's, which strobed the same chips at the same timing, or from an
// earlier pass's. Its own first bits may repeat the last of those, or begin
// a bit after it, when its first chip is the second of a bit whose first
// chip is no longer held. One bit more or less would shift every bit after
// it: a block's CRC fails, a coded frame's symbols leave their places in
// the interleaver. So bits up to the last decided are dropped, and a bit
// that the pass's chips begin in the middle is made from its second chip.
void Replay::join_decided(std::vector<BitDecision>& bits, const std::optional<Complex>& lone_chip,
                          std::int64_t last_bit) {
  const auto first = std::find_if(bits.begin(), bits.end(), [&](const BitDecision& b) {
    return b.sample >= last_bit + SAMPLES_PER_BIT / 2;
  });
  bits.erase(bits.begin(), first);
  if (bits.empty() || !lone_chip) return;
  const std::int64_t after = bits.front().sample - last_bit;
  if (after > 3 * SAMPLES_PER_BIT / 2 && after < 5 * SAMPLES_PER_BIT / 2) {
    // Its first chip taken as the second's opposite, as a Manchester bit's.
    const float soft = -2 * lone_chip->real();
    bits.insert(bits.begin(), {soft > 0,
                               soft,
                               bits.front().sample - SAMPLES_PER_BIT,
                               {-*lone_chip, *lone_chip},
                               {},
                               bits.front().locked});
  }
}

// The held samples newest first through a loop that starts where the
// locked one stands. Its output for samples n to n + 9 is the matched
// filter's at n + 9; the newest outputs, which would need samples still to
// come, stay the locked loop's own.
void Replay::replay_carrier(const CarrierLoop::State& loop, std::int64_t oldest) {
  back_.resume(CarrierLoop::reversed(loop));
  for (std::int64_t n = taken_ - 1; n >= oldest; --n) {
    const Complex y = back_.step(held_[static_cast<std::size_t>(n % HOLD)].input);
    const std::int64_t at = n + SAMPLES_PER_CHIP - 1;
    if (at >= taken_) continue;
    Tracked& t = held_[static_cast<std::size_t>(at % HOLD)];
    t.output = y.real();
    t.quad = y.imag();
    t.locked = back_.locked();
    t.carrier_hz = static_cast<float>(-back_.frequency_hz() + carrier_offset_hz_);
  }
}

}  // namespace demod
