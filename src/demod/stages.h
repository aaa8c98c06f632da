// The stages of the demodulator's chain, each a small object with its own
// state, in the order the samples pass them. The chain itself (demod.h) only
// wires them together; the tests drive each one alone.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "demod/demod.h"

// liquid-dsp objects, kept out of this header.
struct msresamp_rrrf_s;
struct msresamp2_rrrf_s;
struct msresamp_crcf_s;
struct rresamp_crcf_s;
struct firfilt_crcf_s;
struct nco_crcf_s;
// FFTW's plan, kept out of this header too.
struct fftwf_plan_s;

namespace demod {

using Complex = std::complex<float>;

// The chain runs at one complex baseband rate whatever the input's: 10
// samples to a Manchester half-bit (chip), 20 to a bit.
inline constexpr double WORK_RATE = 8000;
inline constexpr int SAMPLES_PER_CHIP = 10;
inline constexpr int SAMPLES_PER_BIT = 2 * SAMPLES_PER_CHIP;
// Real audio at this frequency comes out at zero.
inline constexpr double AUDIO_CENTRE_HZ = 2000;

struct LiquidDeleter {
  void operator()(msresamp_rrrf_s* q) const;
  void operator()(msresamp2_rrrf_s* q) const;
  void operator()(msresamp_crcf_s* q) const;
  void operator()(rresamp_crcf_s* q) const;
  void operator()(firfilt_crcf_s* q) const;
  void operator()(nco_crcf_s* q) const;
  void operator()(fftwf_plan_s* q) const;
};
template <typename T>
using Liquid = std::unique_ptr<T, LiquidDeleter>;

// An FFTW transform of from.size() points from one array to another
// (FFTW_FORWARD or FFTW_BACKWARD), planned without trials (FFTW_ESTIMATE),
// which takes no time at start. FFTW rather than liquid-dsp's transform:
// some ten times as fast at the searches' 4096 points.
fftwf_plan_s* fft_plan(std::vector<Complex>& from, std::vector<Complex>& to, int sign);

// Where a spectrum's peak lies between its bin and the neighbours', in bins
// (-0.5 to 0.5): the parabola through the three amplitudes.
double peak_offset(double left, double centre, double right);

// Input conversion: samples at the input rate to complex baseband at
// WORK_RATE. Real audio is resampled to 12 kHz (by halving stages alone
// from 24, 48, 96 or 192 kHz), shifted down by a quarter of
// that rate and low-pass filtered, which keeps the positive audio
// frequencies only, taken at 6 kHz, and resampled to WORK_RATE through a
// filter that keeps the audio from 0 to 4.4 kHz (so the upper lobe of a
// carrier at the top of the audio band lies wholly inside, and no more noise
// than that band holds comes in), AUDIO_CENTRE_HZ at zero. I/Q is resampled
// as it is.
class FrontEnd {
 public:
  // Full scale is 1; no receiver's audio comes 60 dB over it. A larger
  // value, like a NaN or an infinity, is a fault of the recording and taken
  // as a missing sample (zero): through the filters it would spoil the state
  // of every stage after them, for good.
  static constexpr float MAX_SAMPLE = 1000;
  FrontEnd(double sample_rate, Input input);
  void process(std::span<const float> samples, std::vector<Complex>& out);
  // Baseband samples by which the output lags the input.
  double delay() const { return delay_; }
  void reset();

 private:
  Input input_;
  bool resample_ = false;
  Liquid<msresamp_rrrf_s> real_resampler_;
  // At a rate 2, 4, 8 or 16 times AUDIO_RATE, halving stages alone: the
  // general resampler would run its arbitrary-rate stage at a ratio of 1
  // after them, a fifth of the front end's time for nothing.
  Liquid<msresamp2_rrrf_s> halving_;
  std::size_t halving_factor_ = 1;
  std::array<float, 16> halving_block_{};
  std::size_t in_halving_block_ = 0;
  Liquid<msresamp_crcf_s> iq_resampler_;
  Liquid<rresamp_crcf_s> band_resampler_;
  // The image filter, a half-band low-pass of 4 HALF_TAPS + 1 taps: all but
  // the centre one at an odd place from the centre, the others are 0.
  static constexpr std::size_t HALF_TAPS = 36;
  static constexpr std::size_t LANE = 2 * HALF_TAPS;
  std::array<float, LANE> odd_taps_{};  // oldest sample's first
  float centre_tap_ = 0;
  // The audio samples, each times the shift's sign, in two lanes by the
  // parity of their number; each lane's last LANE stored twice, so that they
  // are always one run.
  std::array<std::array<float, 2 * LANE>, 2> lanes_{};
  std::size_t lane_head_ = 0;  // where the newest of a lane goes, at both places
  std::vector<float> mended_;
  std::vector<float> real_;
  std::vector<Complex> iq_;
  std::uint32_t quarter_ = 0;  // phase of the quarter-rate shift
  // The two shifts after it, down to the band's centre at 6 kHz and from
  // there to AUDIO_CENTRE_HZ at WORK_RATE, a period of each.
  std::vector<Complex> first_turns_, second_turns_;
  std::size_t first_turn_ = 0, second_turn_ = 0;
  // Samples at 6 kHz waiting for a whole block of the band resampler.
  std::array<Complex, 3> block_{};
  std::size_t in_block_ = 0;
  float pending_i_ = 0;
  bool has_pending_i_ = false;
  double delay_ = 0;
};

// Coarse carrier search: squaring BPSK removes the modulation and leaves a
// line at twice the carrier frequency. The FFT of the squared window finds
// it anywhere within span_hz of zero. Squared, the noise of the whole band
// beats with itself, and near 0 dB per channel symbol that, not the
// signal's own noise, buries the line: where the whole band shows no line,
// the window is cut into sub-bands a little wider than a signal (the
// window's spectrum, a piece of it transformed back), each squared and
// searched for the carriers within SUB_BAND_REACH_HZ of its centre; each
// takes half the band's noise, and its line stands some 2 dB higher over
// the squared noise (at 0 dB per channel symbol the line of the whole band
// was hardly ever the strongest). A receiver's
// filter that cuts one of the Manchester spectrum's two lobes leaves a line
// of that lobe's own half a chip rate (400 Hz) from the carrier, as strong
// as the carrier's: the carrier is the one of the two that sits in the
// spectrum's null between the lobes. It keeps nothing from one search to
// the next, so there is nothing to reset.
class CarrierSearch {
 public:
  static constexpr std::size_t WINDOW = 4096;  // 0.5 s
  explicit CarrierSearch(double span_hz);
  // Pure noise gives a strongest bin of about 9 times the mean, and one
  // over WEAK_LINE_STRENGTH once in a thousand searches.
  static constexpr double LINE_STRENGTH = 30;
  static constexpr double WEAK_LINE_STRENGTH = 15;
  struct Result {
    bool found = false;       // a line over LINE_STRENGTH
    bool weak = false;        // a line over WEAK_LINE_STRENGTH, which may be noise's
    double frequency_hz = 0;  // baseband
    double strength = 0;      // line power over the mean power of the searched bins
    // The sub-bands' strongest line, where the whole band found none.
    double sub_band_hz = 0;
    double sub_band_strength = 0;
  };
  // window holds WINDOW samples, oldest first.
  Result search(std::span<const Complex> window);

 private:
  double band_power(double hz) const;
  double in_null(double hz) const;
  // The strongest line of the sub-bands: strength and frequency.
  std::pair<double, double> sub_band_line(std::span<const Complex> window);
  double span_hz_;
  std::vector<Complex> in_, out_;
  std::vector<double> centres_hz_;  // of the sub-bands
  std::vector<Complex> raw_, spectrum_;
  std::vector<Complex> band_, band_time_, squared_, squared_out_;
  std::vector<float> band_taper_;              // over the squared sub-band
  std::vector<float> noise_shape_;             // squared noise's spectrum over the searched bins
  std::vector<Complex> plain_in_, plain_out_;  // the tapered window, for its spectrum
  std::vector<float> taper_;
  Liquid<fftwf_plan_s> plan_;
  Liquid<fftwf_plan_s> raw_plan_;
  Liquid<fftwf_plan_s> band_back_;
  Liquid<fftwf_plan_s> band_forward_;
  Liquid<fftwf_plan_s> plain_plan_;
};

// The carrier's frequency over time, from the lines the search finds while
// the loop holds nothing and from the loop itself while it holds the
// carrier: a straight line (frequency and drift) fitted to the last few
// seconds of them. Near 0 dB per channel symbol an unlocked loop left to
// itself, or set to each window's line as it came (their error is a hertz
// or so), sits a few hertz off, where its output is worth little and its
// lock metric never rises; set to the fit, which averages the lines, it
// is as good as set to the carrier itself. There the carrier's line is the
// strongest in a window now and then, noise's the rest of the time, so a
// few fits are kept at once, each of the lines within GATE_HZ of it; one
// that AGREEING lines hold over windows that do not overlap, or a locked
// loop's frequency, is given out (the one lines agreed with last), until no
// line has agreed with it for LOST_SAMPLES.
class CarrierTrack {
 public:
  static constexpr double GATE_HZ = 4;
  static constexpr double LOOP_GATE_HZ = 3 * GATE_HZ;
  static constexpr std::int64_t LOST_SAMPLES = 3 * static_cast<std::int64_t>(WORK_RATE);
  // Lines fitted together: those of the last KEPT_SAMPLES.
  static constexpr std::int64_t KEPT_SAMPLES = 3 * static_cast<std::int64_t>(WORK_RATE);
  static constexpr std::size_t AGREEING = 4;
  static constexpr std::int64_t AGREEING_SPAN = 4096;
  static constexpr std::size_t FITS = 4;
  // The fit's drift goes no further: a satellite's Doppler, or a
  // receiver's drift, changes far more slowly; a fit to noise's lines may
  // not.
  static constexpr double MAX_DRIFT_HZ_PER_S = 20;
  // A line seen at a sample (a window's middle); loop: the frequency of a
  // loop that holds the carrier, which holds its fit at once.
  void note(double hz, std::int64_t sample, bool loop = false);
  // The fit's frequency at a sample, once enough lines agree with it.
  std::optional<double> at(std::int64_t sample) const;

 private:
  struct Seen {
    std::int64_t sample;
    double hz;
  };
  struct Fit {
    std::vector<Seen> seen;  // oldest first
    std::int64_t last_agreed = 0;
    double hz = 0, drift = 0;  // at sample origin, per sample
    std::int64_t origin = 0;
    bool by_loop = false;  // a locked loop's frequency among them
    double expected(std::int64_t sample) const;
    bool held(std::int64_t sample) const;
    void add(double line_hz, std::int64_t sample);
  };
  std::optional<std::size_t> given_out(std::int64_t sample) const;
  std::array<Fit, FITS> fits_;
};

// The carrier loop and the chip clock are written here rather than taken
// from liquid-dsp (its NCO's phase-locked loop, symsync), because the second
// pass runs them backwards in time from a state handed over by another loop,
// which liquid's objects cannot be set to, and because the carrier loop
// changes gear from acquiring to tracking on a lock metric of its own, which
// liquid's loops do not have.

// Carrier tracking: a Costas loop (second order, NCO from liquid-dsp) on the
// output of the half-bit matched filter (a running sum over one chip). It
// gives that filter's output with the carrier removed, the signal on the
// real axis. The loop's phase path is wide while it acquires and narrow once
// locked; its frequency starts from the carrier search's.
class CarrierLoop {
 public:
  CarrierLoop();
  Complex step(Complex x);
  // As new: acquiring, at zero frequency and phase.
  void reset();
  void set_frequency(double hz);
  double frequency_hz() const;
  bool locked() const { return locked_; }
  double lock_metric() const { return lock_; }
  // Whether both lock metrics say the signal is a weak one (or none): the
  // chip clock then follows it more slowly.
  bool weak_signal() const { return narrow(lock_, weak_lock_); }

  // Where the loop stands, so that another loop can go on from there.
  struct State {
    double frequency_hz = 0;
    double phase = 0;  // radians, for the next sample
    double lock_metric = 0;
    double weak_lock_metric = 0;
    double power = 0;  // the matched filter's mean output power
    double rate = 0;   // the frequency's drift, radians per sample per sample
  };
  State state() const;
  // Goes on from a state as a locked loop, with the matched filter empty.
  // A loop resumed from reversed() runs back in time over the same samples
  // taken newest first, and so gives the outputs a settled loop would have
  // given them.
  void resume(const State& state);
  // The state that takes the samples before this state's, newest first.
  static State reversed(const State& state);
  static bool weak_signal(const State& state) {
    return narrow(state.lock_metric, state.weak_lock_metric);
  }

 private:
  // Acquiring, tracking a strong signal, tracking a weak one.
  enum class Gear { ACQUIRE, TRACK, WEAK };
  void set_bandwidth(Gear gear);
  // Both lock metrics say the signal is a weak one (or none).
  static bool narrow(double lock_metric, double weak_lock_metric);
  Liquid<nco_crcf_s> nco_;
  // The last chip's samples, each stored twice, so that they are always one
  // run from next_ on.
  std::array<Complex, 2 * SAMPLES_PER_CHIP> history_{};
  std::size_t next_ = 0;
  Complex sum_{};
  double kp_ = 0, ki_ = 0;
  double lock_ = 0;
  double weak_lock_ = 0;  // the lock metric over a longer time
  bool strong_ = false;   // the longer metric is coming down from a strong signal
  double power_ = 0;      // mean power of the matched filter's output
  bool locked_ = false;
  Gear gear_ = Gear::ACQUIRE;
  double rate_ = 0;  // the frequency's drift, radians per sample per sample
};

// Chip clock recovery: a Gardner timing loop, linear interpolation between
// samples, on the real part of the matched filter's output. Its period may
// stray MAX_CLOCK_ERROR from the nominal (sound card clocks, Doppler, a
// tape's wow). The quadrature part is strobed with the real one: a filter
// that cuts one side of the spectrum leaves part of each chip there.
class ChipClock {
 public:
  static constexpr double MAX_CLOCK_ERROR = 0.008;
  struct Chip {
    float value;
    std::int64_t sample;  // the baseband sample at or after the strobe
    float quad = 0;       // the quadrature part at the strobe
    // Half a period before the strobe (in the clock's own direction of
    // time), between this chip and the one before: both parts.
    Complex edge{};
  };
  // The first sample it takes is number first_sample.
  explicit ChipClock(std::int64_t first_sample = 0)
      : count_(first_sample), next_(static_cast<double>(first_sample) + SAMPLES_PER_CHIP) {}
  std::optional<Chip> step(float x, float quad = 0);
  double period() const { return period_; }
  // A weak signal's clock follows the timing more slowly: its jitter, and
  // the chips it slips, grow with its bandwidth over the signal's power.
  void set_weak(bool weak) { weak_ = weak; }
  void reset(std::int64_t first_sample = 0) { *this = ChipClock(first_sample); }

  // Where the clock stands, so that another clock can go on from there.
  struct State {
    double ahead = SAMPLES_PER_CHIP;  // from the last sample taken to the next strobe
    double period = SAMPLES_PER_CHIP;
    double power = 1e-6;
  };
  State state() const;
  // A fresh clock, first sample first_sample, that goes on from a state (the
  // last sample before it being first_sample - 1).
  ChipClock(const State& state, std::int64_t first_sample);
  // The state for the samples up to this state's last, taken newest first:
  // its strobes fall on the same chips, from the last strobe back, or from
  // the one before when the last has less than half a chip after it.
  static State reversed(const State& state);

 private:
  static float at(const std::array<float, 4 * SAMPLES_PER_CHIP>& history, double time);
  std::array<float, 4 * SAMPLES_PER_CHIP> history_{};
  std::array<float, 4 * SAMPLES_PER_CHIP> quad_history_{};
  std::int64_t count_;  // number of the next sample
  double next_;
  double period_ = SAMPLES_PER_CHIP;
  Complex last_{};
  bool has_last_ = false;  // last_ is a strobe's
  double power_ = 1e-6;
  bool weak_ = false;
};

// Manchester decision: a bit is the first chip of a pair minus the second.
// Which chips pair up follows from the mid-bit transition every bit has: the
// pairing whose chips differ the more on average is the right one.
class ManchesterDecider {
 public:
  struct Bit {
    bool value;
    float soft;                      // first chip minus second
    std::array<Complex, 2> chips{};  // the two chips, quadrature parts too
    std::array<Complex, 2> edges{};  // the value before each chip, between it and the one before
  };
  std::optional<Bit> step(float chip, float quad = 0, Complex edge = {});
  void reset() { *this = {}; }

 private:
  float previous_ = 0;
  float previous_quad_ = 0;
  Complex previous_edge_{};
  std::array<double, 2> difference_{};  // average |difference| per pairing
  std::array<double, 2> quick_{};       // the same over fewer bits
  unsigned parity_ = 0;
  unsigned pairing_ = 1;
  double level_ = 0;
};

// A bit as decided, with the baseband sample of its second chip.
struct BitDecision {
  bool value = false;
  float soft = 0;  // first chip minus second
  std::int64_t sample = 0;
  // For the equaliser: its two chips as strobed, both parts, and the value
  // half a chip before each.
  std::array<Complex, 2> chips{};
  std::array<Complex, 2> edges{};
  bool locked = false;  // the carrier loop held the carrier at its sample
};

// The hold between the loop and the clock, and the second pass over it.
// The loop and the clock need tens of milliseconds after a silence to pull
// in the carrier's phase and the chip timing, which falls inside the first
// block's sync vector. So the clock takes the loop's output only HOLD
// samples later, and once the loop has held the lock a while, the held
// samples are run through again: a second loop goes from the locked state
// back in time over them and replaces their outputs with settled ones; a
// fresh clock (at the timing of the one that decided the bits before, when
// the lock was lost a moment before, inside the held samples) and Manchester decision go
// over those forwards, and a clock
// from where that one ends goes back over them again, settled down to the
// first chip of the signal. Its bit decisions take the place of what the
// clock would have made of the held samples, and the fresh clock and
// decision take over from there. The first block after a silence is seen as
// well as the rest. The pass goes back no further than the silence in which
// the loop lost the lock: the bits of a block before it, back to back with
// this one, are left to the clock that followed that block's own timing.
// Nor does it go back over the bits of an earlier pass still in the hold:
// it goes on from that pass's clock after them, unless that pass ran before
// the signal was strong (a loop that took the lock on noise a moment before
// a block): then the strong signal gets a pass of its own over both.
class Replay {
 public:
  // A weak signal's loop may take the carrier up most of a second after the
  // signal began (at 0 dB per channel symbol, after the second's gap before
  // a coded frame): a second of hold gives those first rows to the pass. A
  // longer one lost more faded frames (a null every 3 s) than it won.
  static constexpr std::int64_t HOLD = 8192;  // 1 s
  // At most one second pass in half of the hold. A pass goes back no
  // further than the end of the one before, so its samples are at most
  // those taken since: the cost stays bounded however often the lock comes
  // and goes.
  static constexpr std::int64_t SPACING = HOLD / 2;
  // The second pass starts from the loop's state once it has held the lock
  // this long, when its narrow band has settled the frequency it pulled in
  // with.
  static constexpr std::int64_t SETTLE = 1000;  // 125 ms
  static_assert(SETTLE < HOLD / 2);

  // A sample the loop has taken, and what it gave for it.
  struct Tracked {
    Complex input;
    float output = 0;  // real part of the matched filter's output, carrier removed
    float carrier_hz = 0;
    float quad = 0;       // its quadrature part
    bool locked = false;  // the loop held the carrier
    bool weak = false;    // the loop judged the signal a weak one (or none)
  };
  // The sample that leaves the hold.
  struct Leaving {
    std::int64_t sample = 0;
    float output = 0;
    float carrier_hz = 0;
    float quad = 0;
    bool locked = false;
    bool weak = false;
    // The second pass has decided this sample's bits: those that end by it
    // take the place of the clock's.
    bool replayed = false;
    std::span<const BitDecision> bits;
    // The first sample after a second pass's: the clock and the decision
    // go on as handed_over() gives them.
    bool hand_over = false;
  };

  // Carrier frequencies are the loop's plus carrier_offset_hz.
  explicit Replay(double carrier_offset_hz);
  // Takes the loop's next sample; gives the one HOLD before it, once there
  // is one. last_bit is the sample of the last bit decided so far (by the
  // clock or by a pass), if any: a pass that takes over inside a signal
  // goes on from that bit, neither repeating nor skipping one.
  std::optional<Leaving> hold(const Tracked& sample,
                              std::optional<std::int64_t> last_bit = std::nullopt);
  // After hold(): whether the loop, locked or not at that sample, has held
  // the lock long enough for a second pass, and one is due.
  bool due(bool locked);
  // The second pass over the held samples, from the loop's state after the
  // newest of them. clock, when given, is the one that decided the bits so
  // far (up to the oldest held sample): a pass that begins after a loss of
  // the lock inside the held samples strobes at its timing.
  void run(const CarrierLoop::State& loop, const ChipClock* clock = nullptr);
  const ChipClock& handed_over_clock() const { return clock_; }
  const ManchesterDecider& handed_over_decision() const { return decision_; }
  void reset();

 private:
  const Tracked& held(std::int64_t n) const { return held_[static_cast<std::size_t>(n % HOLD)]; }
  void replay_carrier(const CarrierLoop::State& loop, std::int64_t oldest);
  static void join_decided(std::vector<BitDecision>& bits, const std::optional<Complex>& lone_chip,
                           std::int64_t last_bit);

  double carrier_offset_hz_;
  std::vector<Tracked> held_;  // the last HOLD samples, a ring
  std::int64_t taken_ = 0;     // samples taken in
  std::int64_t locked_for_ = 0;
  std::int64_t next_run_ = 0;
  CarrierLoop back_;
  ChipClock clock_;
  ManchesterDecider decision_;
  struct Chip {
    Complex value;
    std::int64_t sample = 0;
    Complex edge;  // half a chip after it
  };
  std::vector<BitDecision> ahead_;  // the fresh clock's bits
  std::vector<Chip> chips_;         // the backward clock's, oldest first
  std::vector<BitDecision> bits_;   // oldest first
  std::size_t next_bit_ = 0;
  // The pass's first chip when it is the second of a bit: that bit began
  // before the held samples.
  std::optional<Complex> lone_chip_;
  // From the first to before the second of these samples the bits come from bits_.
  std::int64_t replayed_from_ = 0, replayed_until_ = 0;
  std::int64_t lost_at_ = 0;  // the last sample at which the loop lost the lock
  bool waiting_ = false;      // the lock was taken up, and its pass is still to come
  // Samples in a row the loop has held a strong signal; whether it had held
  // one long enough when the lock's pass was due.
  std::int64_t strong_for_ = 0;
  bool strong_at_pass_ = false;
  bool redo_ = false;  // the pass due goes back over the earlier pass's range too
};

// Differential decoding: a 1 is a change, a 0 none. It makes the bits the
// same for either polarity of the carrier.
class DifferentialDecoder {
 public:
  bool step(bool bit) {
    const bool data = bit != previous_;
    previous_ = bit;
    return data;
  }
  void reset() { previous_ = false; }

 private:
  bool previous_ = false;
};

inline constexpr std::uint32_t SYNC_VECTOR = 0x3915ED30;
inline constexpr int SYNC_BITS = 32;
inline constexpr int FRAME_BITS = 8 * (static_cast<int>(BLOCK_BYTES) + 2);

// Sync search and framing: after a sync vector (with at most MAX_SYNC_ERRORS
// wrong bits) come 512 data bytes and the CRC. A sync vector seen inside a
// frame being gathered starts a frame of its own, so that a false match
// costs no real block; once the CRC step has found a frame good, the frames
// started inside it are dropped.
class Framer {
 public:
  // The decisions see less of the signal than was sent: the front end
  // passes the audio band only, and square chips carry part of their energy
  // beyond it. On the modulator's signals, from 6 to 20 dB, the decisions'
  // Eb/N0 comes out 0.7 dB below the channel's; the estimate is of the
  // channel's.
  static constexpr double DECISION_LOSS = 1.175;  // 0.7 dB
  static constexpr int MAX_SYNC_ERRORS = 5;
  static constexpr std::size_t MAX_FRAMES = 4;
  struct Frame {
    std::array<std::uint8_t, BLOCK_BYTES + 2> bytes{};  // data, then CRC
    std::int64_t first_bit = 0;                         // number of the sync vector's first bit
    double ebn0 = 0;      // linear, from the spread of the bits' soft values about the mean of
                          // those with the same neighbours
    int sync_errors = 0;  // wrong bits in its sync vector
    // The channel bits' soft values (before the differential decoding):
    // softs[0] the sync vector's last, softs[1 + k] that of data bit k. A
    // channel bit's error flips the data bit it gives and the one after.
    std::array<float, FRAME_BITS + 1> softs{};
  };
  // Appends the frame this bit completes, if any.
  void step(bool bit, float soft, std::vector<Frame>& out);
  // The frame was good: matches inside it were false ones.
  void drop_started_inside(const Frame& frame);
  std::int64_t bits() const { return bits_; }
  void reset() { *this = {}; }

 private:
  struct Gathering {
    std::array<std::uint8_t, BLOCK_BYTES + 2> bytes{};
    int bits = 0;
    std::int64_t first_bit = 0;
    int sync_errors = 0;
    // The bits' |soft| by whether each bit's neighbours have the same sign:
    // the chips' shaping and timing move a bit's value with its neighbours,
    // which is no noise.
    std::array<int, 4> count{};
    std::array<double, 4> sum{}, sum_squares{};
  };
  std::uint32_t shift_ = 0;
  std::array<float, 2> softs_{};  // the bit before the last, the last
  // The last bits' soft values by bit number, a ring that holds a frame's.
  static constexpr std::size_t KEPT_SOFTS = 8192;
  static_assert(KEPT_SOFTS > FRAME_BITS + 1);
  std::array<float, KEPT_SOFTS> kept_softs_{};
  std::int64_t bits_ = 0;
  std::vector<Gathering> gathering_;
};

// The CRC step after the framer: whether a frame's data and CRC agree.
bool crc_good(const Framer::Frame& frame);
// Whether a frame whose CRC failed was a frame at all. Random bits match
// the sync vector with at most MAX_SYNC_ERRORS wrong now and then (in the
// data that follows a block, or in noise), nearly always with four or five
// wrong; a real frame whose bits are that bad has no chance of a good CRC
// anyway. Only a frame whose sync vector came through nearly whole is worth
// reporting as a failure.
inline constexpr int MAX_FAILED_SYNC_ERRORS = 2;
bool was_a_frame(const Framer::Frame& frame);

// Bits that differ from the sync vector in the last 32 bits.
int sync_errors(std::uint32_t last_bits);

}  // namespace demod
