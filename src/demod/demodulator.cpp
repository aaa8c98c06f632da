// The chain: for I/Q the search over the whole band, which tunes the input;
// front end; a delay of one search window, so that the carrier
// search has seen the samples before the carrier loop takes them; the loop;
// the replay's hold and second pass; chip clock, Manchester decision, the
// bits' equaliser, differential decoding, framing and the CRC check; beside
// the last three, from the same bits, the coded frames' stage. Each stage
// keeps its own state (stages.h); the chain only passes the samples on.
#include <algorithm>
#include <cmath>
#include <optional>

#include "demod/bit_equaliser.h"
#include "demod/coded_frame.h"
#include "demod/crc_correction.h"
#include "demod/demod.h"
#include "demod/phase_smoother.h"
#include "demod/stages.h"
#include "demod/wide_search.h"

namespace demod {

static_assert(FEC_DATA_BYTES == CODED_DATA_BYTES);

namespace {

// While the loop holds the carrier the search only checks now and then that
// it holds the right one; while it does not, the search seeds it often.
constexpr std::int64_t SEARCH_HOP_LOCKED = CarrierSearch::WINDOW;
constexpr std::int64_t SEARCH_HOP_ACQUIRING = CarrierSearch::WINDOW / 8;
// A locked loop further than this from the line found is on a false lock.
// The line is the carrier's average over the search window, and a tape's
// wow takes the carrier some 10 Hz either way of that within the window.
constexpr double RESEED_HZ = 40;
// A sub-band's strongest line this many times over its squared noise's mean
// goes to the carrier track, though under the weak line's bar.
constexpr double CANDIDATE_STRENGTH = 10;

// The last WINDOW baseband samples ahead of the loop, a ring.
class SearchDelay {
 public:
  SearchDelay() : ring_(CarrierSearch::WINDOW), ordered_(CarrierSearch::WINDOW) {}
  // Takes a sample; gives the one WINDOW before it, once there is one.
  std::optional<Complex> push(Complex x) {
    const auto size = static_cast<std::int64_t>(ring_.size());
    Complex& slot = ring_[static_cast<std::size_t>(taken_ % size)];
    std::optional<Complex> leaving;
    if (taken_ >= size) leaving = slot;
    slot = x;
    ++taken_;
    return leaving;
  }
  std::int64_t taken() const { return taken_; }
  // The window, oldest first.
  std::span<const Complex> window() {
    const std::size_t start = static_cast<std::size_t>(taken_) % ring_.size();
    std::rotate_copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(start), ring_.end(),
                     ordered_.begin());
    return ordered_;
  }

 private:
  std::vector<Complex> ring_;
  std::vector<Complex> ordered_;
  std::int64_t taken_ = 0;
};

// Where each of the last bits ended and on which carrier, so that a frame
// can say where it began: at least a frame and its sync vector.
class BitMarks {
 public:
  struct Mark {
    std::int64_t sample = 0;
    double carrier_hz = 0;
  };
  static constexpr std::size_t KEPT = 8192;
  static_assert(KEPT > FRAME_BITS + SYNC_BITS && KEPT > CODED_FRAME_SYMBOLS);
  BitMarks() : marks_(KEPT) {}
  void note(std::int64_t bit, const Mark& mark) {
    marks_[static_cast<std::size_t>(bit) % KEPT] = mark;
  }
  const Mark& of(std::int64_t bit) const { return marks_[static_cast<std::size_t>(bit) % KEPT]; }

 private:
  std::vector<Mark> marks_;
};

}  // namespace

struct Demodulator::Chain {
  explicit Chain(const Settings& s)
      : settings(s),
        carrier_offset_hz(s.input == Input::AUDIO ? AUDIO_CENTRE_HZ : 0.0),
        front(s.sample_rate, s.input),
        search(s.input == Input::AUDIO ? std::max(AUDIO_CENTRE_HZ - AUDIO_CARRIER_LOW_HZ,
                                                  AUDIO_CARRIER_HIGH_HZ - AUDIO_CENTRE_HZ)
                                       : IQ_CARRIER_SPAN_HZ),
        replay(carrier_offset_hz) {
    if (s.input == Input::IQ) wide = std::make_unique<WideSearch>(s.sample_rate);
  }

  // Baseband samples by which the chain's input lags the samples given (the
  // wide search holds samples back, but numbers them as they came).
  double input_delay() const {
    return front.delay() +
           (wide ? static_cast<double>(wide->delay()) * WORK_RATE / settings.sample_rate : 0.0);
  }
  double tuning_hz() const { return wide ? wide->tuning_hz() : 0.0; }

  void seed() {
    const CarrierSearch::Result line = search.search(delay.window());
    // The line's frequency is its window's middle's; the loop takes the
    // window's first sample next. The track takes the weak lines and the
    // locked loop's own frequency.
    const std::int64_t middle = delay.taken() - CarrierSearch::WINDOW / 2;
    const std::int64_t next = delay.taken() - CarrierSearch::WINDOW;
    if (loop.locked()) {
      track.note(loop.frequency_hz(), next, true);
    } else if (line.weak) {
      track.note(line.frequency_hz, middle);
    } else if (line.sub_band_strength > CANDIDATE_STRENGTH) {
      track.note(line.sub_band_hz, middle);
    }
    // A locked loop leaves its carrier only for a line that is surely one;
    // so does an unlocked one its track, where a strong signal's line is as
    // good. Without a track it takes a weak line too: a weak signal's line
    // over half a second is hardly stronger than noise's strongest, and a
    // line of noise only sends the unlocked loop elsewhere for a while.
    const std::optional<double> tracked = track.at(next);
    const bool surely =
        line.found &&
        (!loop.locked() || std::abs(loop.frequency_hz() - line.frequency_hz) > RESEED_HZ);
    if (!surely && !loop.locked() && tracked) {
      loop.set_frequency(*tracked);
    } else if (surely || (!loop.locked() && line.weak)) {
      loop.set_frequency(line.frequency_hz);
    }
    next_search = delay.taken() + (loop.locked() ? SEARCH_HOP_LOCKED : SEARCH_HOP_ACQUIRING);
  }

  Block to_block(const Framer::Frame& frame, bool crc_ok) const {
    // The mark of a bit is where it ended; the block begins one bit earlier.
    const BitMarks::Mark& mark = marks.of(frame.first_bit);
    Block block;
    std::copy_n(frame.bytes.begin(), BLOCK_BYTES, block.data.begin());
    block.crc_ok = crc_ok;
    const double start = static_cast<double>(mark.sample - SAMPLES_PER_BIT + 1) - front.delay();
    block.sample =
        std::max<std::int64_t>(0, std::llround(start * settings.sample_rate / WORK_RATE));
    // The input is tuned only while no carrier is held: a block's tuning is
    // the one at its end.
    block.carrier_hz = mark.carrier_hz + tuning_hz();
    block.ebn0_db = 10 * std::log10(std::max(frame.ebn0, 1e-10));
    return block;
  }

  // bit is the number of the bit that completed the frame; the frame's
  // place and carrier as a block's.
  CodedFrame to_coded(const CodedFramer::Frame& frame, std::int64_t bit) const {
    const BitMarks::Mark& mark = marks.of(bit - (coded.symbols() - 1 - frame.first_symbol));
    CodedFrame out;
    out.data = frame.data;
    out.ok = frame.ok;
    out.corrected = frame.corrected;
    const double start = static_cast<double>(mark.sample - SAMPLES_PER_BIT + 1) - front.delay();
    out.sample = std::max<std::int64_t>(0, std::llround(start * settings.sample_rate / WORK_RATE));
    // The carrier at the frame's start, middle and end, the middle one of
    // the three: a weak signal's loop may have been elsewhere for a moment
    // as the frame began.
    const double middle =
        marks.of(bit - (coded.symbols() - 1 - frame.first_symbol) + CODED_FRAME_SYMBOLS / 2)
            .carrier_hz;
    const double end = marks.of(bit).carrier_hz;
    out.carrier_hz = std::max(std::min(mark.carrier_hz, middle),
                              std::min(std::max(mark.carrier_hz, middle), end));
    out.ebn0_db = 10 * std::log10(std::max(frame.ebn0, 1e-10));
    return out;
  }

  Settings settings;
  double carrier_offset_hz;  // from the loop's baseband frequency to the carrier's
  std::unique_ptr<WideSearch> wide;
  FrontEnd front;
  SearchDelay delay;
  CarrierSearch search;
  std::int64_t next_search = CarrierSearch::WINDOW;
  CarrierLoop loop;
  CarrierTrack track;
  Replay replay;
  ChipClock clock;
  ManchesterDecider manchester;
  BitEqualiser equaliser;
  DifferentialDecoder differential;
  Framer framer;
  PhaseSmoother smoother;
  CodedFramer coded;
  BitMarks marks;
  std::optional<std::int64_t> last_bit;  // the sample of the last bit decided
  std::int64_t input_samples = 0;
  bool finishing = false;  // the silence of finish() is going through
  // Scratch, kept to spare allocations.
  std::vector<Complex> baseband;
  std::vector<float> tuned;
  std::vector<BitDecision> bits;
  std::vector<Framer::Frame> frames;
  std::vector<CodedFramer::Frame> coded_frames;
  std::vector<CodedFrame> unwanted;  // the coded frames of a caller that takes none
};

Demodulator::Demodulator(const Settings& settings) : chain_(std::make_unique<Chain>(settings)) {}
Demodulator::~Demodulator() = default;

void Demodulator::process(std::span<const float> samples, std::vector<Block>& out) {
  process(samples, out, chain_->unwanted);
  chain_->unwanted.clear();
}

void Demodulator::process(std::span<const float> samples, std::vector<Block>& out,
                          std::vector<CodedFrame>& coded) {
  Chain& c = *chain_;
  c.input_samples += static_cast<std::int64_t>(c.settings.input == Input::IQ ? samples.size() / 2
                                                                             : samples.size());
  c.baseband.clear();
  if (c.wide) {
    c.wide->process(samples, c.tuned, !c.loop.locked() && !c.finishing);
    c.front.process(c.tuned, c.baseband);
  } else {
    c.front.process(samples, c.baseband);
  }
  for (const Complex& x : c.baseband) {
    if (const std::optional<Complex> delayed = c.delay.push(x)) {
      const Complex filtered = c.loop.step(*delayed);
      const auto carrier = static_cast<float>(c.loop.frequency_hz() + c.carrier_offset_hz);
      const std::optional<Replay::Leaving> leaving =
          c.replay.hold({*delayed, filtered.real(), carrier, filtered.imag(), c.loop.locked(),
                         c.loop.weak_signal()},
                        c.last_bit);
      if (leaving) {
        // The bits that end at the sample leaving the hold: the second
        // pass's, or the clock's and the Manchester decision's.
        c.bits.clear();
        if (leaving->replayed) {
          c.bits.assign(leaving->bits.begin(), leaving->bits.end());
        } else {
          if (leaving->hand_over) {
            c.clock = c.replay.handed_over_clock();
            c.manchester = c.replay.handed_over_decision();
          }
          c.clock.set_weak(leaving->weak);
          if (const std::optional<ChipClock::Chip> chip =
                  c.clock.step(leaving->output, leaving->quad)) {
            if (const std::optional<ManchesterDecider::Bit> bit =
                    c.manchester.step(chip->value, chip->quad, chip->edge))
              c.bits.push_back(
                  {bit->value, bit->soft, chip->sample, bit->chips, bit->edges, leaving->locked});
          }
        }
        for (const BitDecision& decided : c.bits) {
          c.last_bit = decided.sample;
          const std::optional<BitDecision> equalised = c.equaliser.step(decided);
          if (!equalised) continue;
          const BitDecision& bit = *equalised;
          const std::int64_t number = c.framer.bits();
          c.marks.note(number, {bit.sample, leaving->carrier_hz});
          // The coded frames take the bits a fixed lag later, turned back
          // by the phase the smoother sees around each.
          const std::optional<float> smoothed =
              c.smoother.step({bit.soft, bit.chips[0].imag() - bit.chips[1].imag()});
          if (smoothed) {
            c.coded_frames.clear();
            c.coded.step(*smoothed, c.coded_frames);
            for (const CodedFramer::Frame& frame : c.coded_frames)
              coded.push_back(c.to_coded(frame, number - c.smoother.span()));
          }
          c.frames.clear();
          c.framer.step(c.differential.step(bit.value), bit.soft, c.frames);
          for (Framer::Frame& frame : c.frames) {
            // A frame whose CRC failed is mended if it was a frame at all.
            bool good = crc_good(frame);
            int mended = 0;
            if (!good && was_a_frame(frame)) {
              mended = correct_weak_bits(frame).flipped;
              good = mended > 0;
            }
            if (good) c.framer.drop_started_inside(frame);
            if (good || was_a_frame(frame)) {
              out.push_back(c.to_block(frame, good));
              out.back().mended_bits = mended;
            }
          }
        }
      }
      if (c.replay.due(c.loop.locked())) c.replay.run(c.loop.state(), &c.clock);
    }
    // Now and then, over the window the loop has yet to take.
    if (c.delay.taken() >= c.next_search) c.seed();
  }
}

void Demodulator::finish(std::vector<Block>& out) {
  finish(out, chain_->unwanted);
  chain_->unwanted.clear();
}

void Demodulator::finish(std::vector<Block>& out, std::vector<CodedFrame>& coded) {
  Chain& c = *chain_;
  // Silence pushes the last samples through the front end's filters, the
  // search window through the loop, the held samples through the clock and
  // the last bits through the equaliser and the phase smoother.
  const double seconds =
      (c.input_delay() + (2.0 + BitEqualiser::SPAN + c.smoother.span()) * SAMPLES_PER_BIT +
       CarrierSearch::WINDOW + Replay::HOLD) /
      WORK_RATE;
  const auto count = static_cast<std::size_t>(std::ceil(seconds * c.settings.sample_rate)) *
                     (c.settings.input == Input::IQ ? 2 : 1);
  const std::vector<float> silence(count, 0.0f);
  const std::int64_t input = c.input_samples;
  c.finishing = true;
  process(silence, out, coded);
  c.finishing = false;
  c.input_samples = input;
}

Status Demodulator::status() const {
  return {chain_->input_samples, chain_->loop.locked(),
          chain_->loop.frequency_hz() + chain_->carrier_offset_hz + chain_->tuning_hz()};
}

}  // namespace demod
