#include <complex>
// liquid.h takes std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "demod/stages.h"

namespace demod {

void LiquidDeleter::operator()(msresamp_rrrf_s* q) const {
  msresamp_rrrf_destroy(q);
}
void LiquidDeleter::operator()(msresamp2_rrrf_s* q) const {
  msresamp2_rrrf_destroy(q);
}
void LiquidDeleter::operator()(msresamp_crcf_s* q) const {
  msresamp_crcf_destroy(q);
}
void LiquidDeleter::operator()(rresamp_crcf_s* q) const {
  rresamp_crcf_destroy(q);
}
void LiquidDeleter::operator()(firfilt_crcf_s* q) const {
  firfilt_crcf_destroy(q);
}
void LiquidDeleter::operator()(nco_crcf_s* q) const {
  nco_crcf_destroy(q);
}
void LiquidDeleter::operator()(fftwf_plan_s* q) const {
  fftwf_destroy_plan(q);
}

// std::complex<float> is laid out as FFTW's complex (two floats, real first).
fftwf_plan_s* fft_plan(std::vector<Complex>& from, std::vector<Complex>& to, int sign) {
  return fftwf_plan_dft_1d(static_cast<int>(from.size()),
                           reinterpret_cast<fftwf_complex*>(from.data()),
                           reinterpret_cast<fftwf_complex*>(to.data()), sign, FFTW_ESTIMATE);
}

double peak_offset(double left, double centre, double right) {
  const double curve = left - 2 * centre + right;
  return curve < 0 ? std::clamp(0.5 * (left - right) / curve, -0.5, 0.5) : 0.0;
}

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;
constexpr float STOPBAND_DB = 60;
// The halving stages keep 0.4 of the 12 kHz rate (4.8 kHz), past the band.
constexpr float HALVING_CUTOFF = 0.4f;
// Real audio is taken to complex baseband at this rate: 6 kHz of audio band,
// where the 8 kHz work rate, were the audio resampled to it as it is, would
// hold 4 kHz less its filters' edges, and a carrier at the top of the band
// would lose part of its upper lobe.
constexpr double AUDIO_RATE = 12000;
// The image filter passes the audio from about 150 Hz to 5850 Hz and stops
// the mirror of the negative frequencies; its output is taken at every
// second sample, at 6 kHz.
constexpr unsigned IMAGE_FILTER_TAPS = 145;
constexpr float IMAGE_FILTER_CUTOFF = 0.25f;
constexpr double BAND_RATE = AUDIO_RATE / 2;
// The band kept: 2.2 kHz either side of its centre, the audio from 0 to 4.4
// kHz. At BAND_RATE the filtered audio, centred at a quarter of AUDIO_RATE,
// is shifted down to BAND_CENTRE_HZ; what lies over 5.2 kHz then wraps
// round to the band's far side, below 0 Hz of audio, and the resampler's
// filter, symmetric about the band's centre, stops it with the rest.
constexpr double BAND_CENTRE_HZ = 2200;
// From BAND_RATE to WORK_RATE: 4 samples out for 3 in, through a filter
// that passes the band and stops what lies 600 Hz beyond it, so that the
// chain, and the carrier search that squares the whole band, take no more
// noise than the band holds.
constexpr unsigned BAND_UP = 4, BAND_DOWN = 3;
constexpr unsigned BAND_SEMI_LENGTH = 16;
constexpr float BAND_CUTOFF = 2450 / BAND_RATE;  // of the input rate
static_assert(BAND_RATE * BAND_UP / BAND_DOWN == WORK_RATE);
// The two shifts' periods, in samples at BAND_RATE and at WORK_RATE.
constexpr std::size_t FIRST_TURN = 15;   // (AUDIO_RATE / 4 - BAND_CENTRE_HZ) / BAND_RATE = 2 / 15
constexpr std::size_t SECOND_TURN = 40;  // (BAND_CENTRE_HZ - AUDIO_CENTRE_HZ) / WORK_RATE = 1 / 40

std::vector<Complex> turns(double hz, double rate, std::size_t period) {
  std::vector<Complex> out;
  for (std::size_t n = 0; n < period; ++n)
    out.push_back(
        std::polar(1.0f, static_cast<float>(TWO_PI * hz * static_cast<double>(n) / rate)));
  return out;
}

}  // namespace

FrontEnd::FrontEnd(double sample_rate, Input input) : input_(input) {
  if (input == Input::AUDIO) {
    resample_ = std::abs(sample_rate - AUDIO_RATE) > 1e-6;
    unsigned halvings = 0;
    for (unsigned k = 1; k <= 4; ++k) {
      if (std::abs(sample_rate - AUDIO_RATE * (1U << k)) < 1e-6) halvings = k;
    }
    if (halvings > 0) {
      halving_factor_ = std::size_t{1} << halvings;
      halving_.reset(
          msresamp2_rrrf_create(LIQUID_RESAMP_DECIM, halvings, HALVING_CUTOFF, 0, STOPBAND_DB));
      // liquid gives it in input samples (its header says output ones).
      delay_ += msresamp2_rrrf_get_delay(halving_.get()) * WORK_RATE / sample_rate;
    } else if (resample_) {
      const float rate = static_cast<float>(AUDIO_RATE / sample_rate);
      real_resampler_.reset(msresamp_rrrf_create(rate, STOPBAND_DB));
      // liquid gives the resampler's delay in input samples.
      delay_ += msresamp_rrrf_get_delay(real_resampler_.get()) * WORK_RATE / sample_rate;
    }
    static_assert(IMAGE_FILTER_TAPS == 4 * HALF_TAPS + 1);
    std::array<float, IMAGE_FILTER_TAPS> taps{};
    liquid_firdes_kaiser(IMAGE_FILTER_TAPS, IMAGE_FILTER_CUTOFF, STOPBAND_DB, 0, taps.data());
    centre_tap_ = taps[LANE];
    for (std::size_t i = 0; i < LANE; ++i)
      odd_taps_[i] = taps[IMAGE_FILTER_TAPS - 2 - 2 * i];
    delay_ += (IMAGE_FILTER_TAPS - 1) / 2.0 * WORK_RATE / AUDIO_RATE;
    band_resampler_.reset(
        rresamp_crcf_create_kaiser(BAND_UP, BAND_DOWN, BAND_SEMI_LENGTH, BAND_CUTOFF, STOPBAND_DB));
    first_turns_ = turns(AUDIO_RATE / 4 - BAND_CENTRE_HZ, BAND_RATE, FIRST_TURN);
    second_turns_ = turns(BAND_CENTRE_HZ - AUDIO_CENTRE_HZ, WORK_RATE, SECOND_TURN);
    // Each branch of its prototype, a windowed sinc of cutoff BAND_CUTOFF,
    // sums to 1 / (2 BAND_CUTOFF): so scaled, a tone keeps its amplitude.
    rresamp_crcf_set_scale(band_resampler_.get(), 2 * BAND_CUTOFF);
    delay_ += rresamp_crcf_get_delay(band_resampler_.get()) * WORK_RATE / BAND_RATE;
  } else {
    resample_ = std::abs(sample_rate - WORK_RATE) > 1e-6;
    if (resample_) {
      const float rate = static_cast<float>(WORK_RATE / sample_rate);
      iq_resampler_.reset(msresamp_crcf_create(rate, STOPBAND_DB));
      delay_ += msresamp_crcf_get_delay(iq_resampler_.get()) * rate;
    }
  }
}

void FrontEnd::reset() {
  if (real_resampler_) msresamp_rrrf_reset(real_resampler_.get());
  if (halving_) msresamp2_rrrf_reset(halving_.get());
  in_halving_block_ = 0;
  if (iq_resampler_) msresamp_crcf_reset(iq_resampler_.get());
  if (band_resampler_) rresamp_crcf_reset(band_resampler_.get());
  lanes_ = {};
  lane_head_ = 0;
  quarter_ = 0;
  first_turn_ = 0;
  second_turn_ = 0;
  block_ = {};
  in_block_ = 0;
  pending_i_ = 0;
  has_pending_i_ = false;
}

void FrontEnd::process(std::span<const float> samples, std::vector<Complex>& out) {
  auto faulty = [](float x) { return !(std::abs(x) <= MAX_SAMPLE); };  // NaN too
  if (std::any_of(samples.begin(), samples.end(), faulty)) {
    mended_.assign(samples.begin(), samples.end());
    std::replace_if(mended_.begin(), mended_.end(), faulty, 0.0f);
    samples = mended_;
  }
  if (input_ == Input::AUDIO) {
    std::span<const float> audio = samples;
    if (halving_) {
      real_.clear();
      for (float x : samples) {
        halving_block_[in_halving_block_++] = x;
        if (in_halving_block_ < halving_factor_) continue;
        in_halving_block_ = 0;
        float y = 0;
        msresamp2_rrrf_execute(halving_.get(), halving_block_.data(), &y);
        real_.push_back(y);
      }
      audio = real_;
    } else if (resample_) {
      real_.resize(static_cast<std::size_t>(samples.size() * AUDIO_RATE / 4000) + 16);
      unsigned made = 0;
      msresamp_rrrf_execute(real_resampler_.get(), const_cast<float*>(samples.data()),
                            static_cast<unsigned>(samples.size()), real_.data(), &made);
      audio = std::span<const float>(real_.data(), made);
    }
    // Sample n times exp(-j pi n / 2) (1, -j, -1, j) is c b, with b the
    // sample times +1, +1, -1, -1 and c 1 for even n and -j for odd n. The
    // image filter's taps at an odd place from its centre take the samples
    // of the other parity than n, all of the same c; its centre tap takes
    // one of n's. So each output costs one real product a tap and a half,
    // and only the even ones are taken: liquid-dsp's filter, which knows
    // neither the zeros nor that each sample is real or imaginary, took
    // eight times as many.
    std::array<Complex, BAND_UP> four{};
    for (float x : audio) {
      const std::uint32_t n = quarter_++;
      const float b = (n & 2) == 0 ? x : -x;
      std::array<float, 2 * LANE>& own = lanes_[n & 1];
      if ((n & 1) == 0) lane_head_ = lane_head_ + 1 == LANE ? 0 : lane_head_ + 1;
      own[lane_head_] = own[lane_head_ + LANE] = b;
      if ((n & 1) != 0) continue;
      // The odd lane's newest, n - 1, is just before the head (the head
      // moved with this one).
      const float* oldest = lanes_[1].data() + lane_head_;
      float sum = 0;
      for (std::size_t i = 0; i < LANE; ++i)
        sum += odd_taps_[i] * oldest[i];
      const float centre = centre_tap_ * own[lane_head_ + LANE - HALF_TAPS];
      block_[in_block_++] = Complex(centre, -sum) * first_turns_[first_turn_];
      first_turn_ = first_turn_ + 1 == first_turns_.size() ? 0 : first_turn_ + 1;
      if (in_block_ < BAND_DOWN) continue;
      in_block_ = 0;
      rresamp_crcf_execute(band_resampler_.get(), block_.data(), four.data());
      for (const Complex& y : four) {
        out.push_back(y * second_turns_[second_turn_]);
        second_turn_ = second_turn_ + 1 == second_turns_.size() ? 0 : second_turn_ + 1;
      }
    }
    return;
  }
  iq_.clear();
  for (float x : samples) {
    if (!has_pending_i_) {
      pending_i_ = x;
      has_pending_i_ = true;
    } else {
      iq_.emplace_back(pending_i_, x);
      has_pending_i_ = false;
    }
  }
  if (!resample_) {
    out.insert(out.end(), iq_.begin(), iq_.end());
    return;
  }
  const std::size_t first = out.size();
  out.resize(first + static_cast<std::size_t>(iq_.size() * WORK_RATE / 4000) + 16);
  unsigned made = 0;
  msresamp_crcf_execute(iq_resampler_.get(), iq_.data(), static_cast<unsigned>(iq_.size()),
                        out.data() + first, &made);
  out.resize(first + made);
}

namespace {

// A lobe's line lies half a chip rate from the carrier.
constexpr double LOBE_HZ = WORK_RATE / SAMPLES_PER_CHIP / 2;
// The spectrum's power is taken over this much either side of a frequency:
// wider than the lobes' own drift over the window, narrower than a lobe.
constexpr double NULL_BAND_HZ = 40;
// The carrier's band holds a small part of what the bands a lobe's width
// either side hold, a lobe's centre far more; noise alone gives 1/2.
constexpr double LOBE_LIKE = 1;
// The sub-bands: carriers within SUB_BAND_REACH_HZ of a centre, searched
// for in a band SUB_BAND_HZ either side of it, which holds their lobes (a
// signal is 800 Hz either side of its carrier). A carrier just outside
// whose lobe the band's edge cuts leaves its other lobe's line inside: the
// lobe's test below finds the carrier beside it.
constexpr double SUB_BAND_REACH_HZ = 400;
constexpr double SUB_BAND_HZ = SUB_BAND_REACH_HZ + 800;
// A sub-band is taken back to the time domain at half WORK_RATE: its square
// (twice its width) wraps round there beyond 2 kHz, to outside the lines it
// is searched for (but for the squared noise's last, faint, edge).
constexpr std::size_t SUB_BAND_POINTS = CarrierSearch::WINDOW / 2;
constexpr double SUB_BAND_RATE = WORK_RATE / 2;
static_assert(SUB_BAND_RATE - 2 * SUB_BAND_HZ >= 2 * SUB_BAND_REACH_HZ);

}  // namespace

CarrierSearch::CarrierSearch(double span_hz)
    : span_hz_(span_hz),
      in_(WINDOW),
      out_(WINDOW),
      raw_(WINDOW),
      spectrum_(WINDOW),
      band_(SUB_BAND_POINTS),
      band_time_(SUB_BAND_POINTS),
      squared_(SUB_BAND_POINTS),
      squared_out_(SUB_BAND_POINTS),
      band_taper_(SUB_BAND_POINTS),
      plain_in_(WINDOW),
      plain_out_(WINDOW),
      taper_(WINDOW) {
  for (std::size_t i = 0; i < WINDOW; ++i) {
    taper_[i] = static_cast<float>(0.5 - 0.5 * std::cos(TWO_PI * static_cast<double>(i) / WINDOW));
  }
  const std::size_t points = band_taper_.size();
  for (std::size_t i = 0; i < points; ++i) {
    band_taper_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(TWO_PI * static_cast<double>(i) / points));
  }
  const auto bands = static_cast<int>(std::ceil(span_hz / SUB_BAND_REACH_HZ - 1e-9));
  for (int j = 0; j < bands; ++j)
    centres_hz_.push_back((2 * j - bands + 1) * SUB_BAND_REACH_HZ);
  // A flat band squared: noise's spectrum is a triangle, twice the band wide.
  const double bin_hz = SUB_BAND_RATE / static_cast<double>(points);
  // A few bins more than the reach, so that a line at its edge is a peak
  // of one band or the other.
  const int reach = static_cast<int>(2 * SUB_BAND_REACH_HZ / bin_hz) + 3;
  for (int k = -reach; k <= reach; ++k)
    noise_shape_.push_back(static_cast<float>(1 - std::abs(k * bin_hz) / (2 * SUB_BAND_HZ)));
  plan_.reset(fft_plan(in_, out_, FFTW_FORWARD));
  raw_plan_.reset(fft_plan(raw_, spectrum_, FFTW_FORWARD));
  band_back_.reset(fft_plan(band_, band_time_, FFTW_BACKWARD));
  band_forward_.reset(fft_plan(squared_, squared_out_, FFTW_FORWARD));
  plain_plan_.reset(fft_plan(plain_in_, plain_out_, FFTW_FORWARD));
}

// The window's power within NULL_BAND_HZ of hz.
double CarrierSearch::band_power(double hz) const {
  const double bin_hz = WORK_RATE / WINDOW;
  const int n = static_cast<int>(WINDOW);
  const int from = static_cast<int>(std::lround((hz - NULL_BAND_HZ) / bin_hz));
  const int to = static_cast<int>(std::lround((hz + NULL_BAND_HZ) / bin_hz));
  double sum = 0;
  for (int k = from; k <= to; ++k)
    sum += std::norm(plain_out_[static_cast<std::size_t>(((k % n) + n) % n)]);
  return sum;
}

// The power at hz against the power a lobe's offset either side of it.
double CarrierSearch::in_null(double hz) const {
  return band_power(hz) / (band_power(hz - LOBE_HZ) + band_power(hz + LOBE_HZ) + 1e-30);
}

std::pair<double, double> CarrierSearch::sub_band_line(std::span<const Complex> window) {
  std::copy_n(window.begin(), WINDOW, raw_.begin());
  fftwf_execute(raw_plan_.get());
  const double bin_hz = WORK_RATE / WINDOW;
  const int n = static_cast<int>(WINDOW);
  const int points = static_cast<int>(band_.size());
  const double squared_bin_hz = SUB_BAND_RATE / points;
  const int half = static_cast<int>(SUB_BAND_HZ / bin_hz);
  const int reach = static_cast<int>(noise_shape_.size() / 2);
  double best = -1, best_mean = 1;
  double best_hz = 0;
  for (const double centre : centres_hz_) {
    // The sub-band's bins, its centre at zero: a flat filter, whose edges
    // ring over the window's ends, where the taper takes them out.
    std::fill(band_.begin(), band_.end(), Complex{});
    const int middle = static_cast<int>(std::lround(centre / bin_hz));
    for (int k = -half; k <= half; ++k)
      band_[static_cast<std::size_t>((k + points) % points)] =
          spectrum_[static_cast<std::size_t>(((middle + k) % n + n) % n)];
    fftwf_execute(band_back_.get());
    for (std::size_t i = 0; i < band_.size(); ++i)
      squared_[i] = band_time_[i] * band_time_[i] * band_taper_[i];
    fftwf_execute(band_forward_.get());
    double total = 0;
    double top = -1;
    int top_bin = 0;
    for (std::size_t i = 0; i < noise_shape_.size(); ++i) {
      const int k = static_cast<int>(i) - reach;
      const double p =
          std::norm(squared_out_[static_cast<std::size_t>(k + points) % band_.size()]) /
          noise_shape_[i];
      total += p;
      if (p > top) {
        top = p;
        top_bin = k;
      }
    }
    const double mean = total / (2 * reach + 1);
    if (mean <= 0 || top / mean <= best / best_mean) continue;
    auto amplitude = [&](int k) {
      return std::abs(squared_out_[static_cast<std::size_t>((k + points) % points)]);
    };
    const double shift =
        peak_offset(amplitude(top_bin - 1), amplitude(top_bin), amplitude(top_bin + 1));
    best = top;
    best_mean = mean;
    // The sub-band's centre bin's own frequency, not its nominal one.
    best_hz = middle * bin_hz + (top_bin + shift) * squared_bin_hz / 2;
  }
  return {best > 0 ? best / best_mean : 0, best_hz};
}

CarrierSearch::Result CarrierSearch::search(std::span<const Complex> window) {
  for (std::size_t i = 0; i < WINDOW; ++i)
    in_[i] = window[i] * window[i] * taper_[i];
  fftwf_execute(plan_.get());
  const double bin_hz = WORK_RATE / WINDOW;
  const int reach = static_cast<int>(2 * span_hz_ / bin_hz);
  const int n = static_cast<int>(WINDOW);
  auto power = [&](int k) { return std::norm(out_[static_cast<std::size_t>((k + n) % n)]); };
  double total = 0;
  double best = -1;
  int best_bin = 0;
  for (int k = -reach; k <= reach; ++k) {
    const double p = power(k);
    total += p;
    if (p > best) {
      best = p;
      best_bin = k;
    }
  }
  const double shift =
      peak_offset(std::sqrt(power(best_bin - 1)), std::sqrt(best), std::sqrt(power(best_bin + 1)));
  Result result;
  const double mean = total / (2 * reach + 1);
  result.strength = mean > 0 ? best / mean : 0;
  result.found = result.strength > LINE_STRENGTH;
  result.weak = result.strength > WEAK_LINE_STRENGTH;
  result.frequency_hz = (best_bin + shift) * bin_hz / 2;
  if (!result.found) {
    // A weak line only, never one found: a loop that holds a carrier
    // leaves it for no sub-band's line.
    const auto [strength, hz] = sub_band_line(window);
    result.sub_band_hz = hz;
    result.sub_band_strength = strength;
    if (strength > std::max(WEAK_LINE_STRENGTH, result.strength)) {
      result.weak = true;
      result.strength = strength;
      result.frequency_hz = hz;
    }
  }
  if (result.weak) {
    // Only a line found needs its spectrum; the FFT is the search's again.
    for (std::size_t i = 0; i < WINDOW; ++i)
      plain_in_[i] = window[i] * taper_[i];
    fftwf_execute(plain_plan_.get());
    if (in_null(result.frequency_hz) > LOBE_LIKE) {
      // The lobe has a null either side: the carrier's, and the one at the
      // lobe's other edge. Beyond the carrier lies the inner part of the
      // lobe that was cut, which the filter passes more of than the far
      // sidelobe beyond the other edge holds (15 dB less on square chips).
      double outer = -1;
      const double lobe = result.frequency_hz;
      for (double side : {-LOBE_HZ, LOBE_HZ}) {
        const double there = lobe + side;
        if (std::abs(there) > span_hz_ || in_null(there) > LOBE_LIKE) continue;
        if (const double beyond = band_power(there + side / 2); beyond > outer) {
          outer = beyond;
          result.frequency_hz = there;
        }
      }
    }
  }
  return result;
}

// Against the fit of two lines or more, or else the one line kept.
double CarrierTrack::Fit::expected(std::int64_t sample) const {
  if (seen.size() >= 2) return hz + drift * static_cast<double>(sample - origin);
  return seen.empty() ? 0.0 : seen.back().hz;
}

bool CarrierTrack::Fit::held(std::int64_t sample) const {
  return (by_loop ||
          (seen.size() >= AGREEING && seen.back().sample - seen.front().sample >= AGREEING_SPAN)) &&
         sample - last_agreed <= LOST_SAMPLES;
}

// Least squares over the kept lines; one line gives its frequency alone.
void CarrierTrack::Fit::add(double line_hz, std::int64_t sample) {
  seen.push_back({sample, line_hz});
  last_agreed = sample;
  origin = sample;
  double n = 0, st = 0, sf = 0, stt = 0, stf = 0;
  for (const Seen& s : seen) {
    const auto t = static_cast<double>(s.sample - origin);
    n += 1;
    st += t;
    sf += s.hz;
    stt += t * t;
    stf += t * s.hz;
  }
  const double spread = n * stt - st * st;
  constexpr double MAX_DRIFT = MAX_DRIFT_HZ_PER_S / WORK_RATE;  // per sample
  drift =
      std::clamp(spread > 1e-9 * n * n ? (n * stf - st * sf) / spread : 0.0, -MAX_DRIFT, MAX_DRIFT);
  hz = (sf - drift * st) / n;
}

// The held fit that lines agreed with last.
std::optional<std::size_t> CarrierTrack::given_out(std::int64_t sample) const {
  std::optional<std::size_t> out;
  for (std::size_t i = 0; i < fits_.size(); ++i) {
    if (fits_[i].held(sample) && (!out || fits_[i].last_agreed > fits_[*out].last_agreed)) out = i;
  }
  return out;
}

void CarrierTrack::note(double hz, std::int64_t sample, bool loop) {
  for (Fit& fit : fits_)
    std::erase_if(fit.seen, [&](const Seen& s) { return sample - s.sample > KEPT_SAMPLES; });
  const std::optional<std::size_t> out = given_out(sample);
  // A locked loop's frequency goes to the fit given out unless it is
  // clearly another carrier's: its jitter is a weak signal's.
  if (loop && out && std::abs(hz - fits_[*out].expected(sample)) <= LOOP_GATE_HZ) {
    fits_[*out].add(hz, sample);
    return;
  }
  // The fit it agrees with, the most lines first; else in place of the one
  // that lines agreed with longest ago, not the one given out.
  Fit* into = nullptr;
  for (Fit& fit : fits_) {
    if (!fit.seen.empty() && std::abs(hz - fit.expected(sample)) <= GATE_HZ &&
        (into == nullptr || fit.seen.size() > into->seen.size()))
      into = &fit;
  }
  if (into == nullptr) {
    auto agreed = [](const Fit& fit) {
      return fit.seen.empty() ? std::numeric_limits<std::int64_t>::min() : fit.last_agreed;
    };
    for (Fit& fit : fits_) {
      if ((!out || &fit != &fits_[*out]) && (into == nullptr || agreed(fit) < agreed(*into)))
        into = &fit;
    }
    *into = Fit{};
  }
  into->add(hz, sample);
  into->by_loop = into->by_loop || loop;
}

std::optional<double> CarrierTrack::at(std::int64_t sample) const {
  const std::optional<std::size_t> out = given_out(sample);
  if (!out) return std::nullopt;
  return fits_[*out].expected(sample);
}

namespace {

constexpr double ACQUIRE_BANDWIDTH_HZ = 50;
// Wide enough to follow a tape's wow: 0.3 % at 1 Hz swings a carrier at
// 3 kHz by 9 radians each way, and a narrower loop lags it by a right angle.
constexpr double TRACK_BANDWIDTH_HZ = 24;
// A weak signal's loop: its jitter and its half-turn slips grow with the
// bandwidth over the carrier's power, and at a few decibels per channel
// symbol the wide loop slipped half a turn every few seconds. So narrow a
// loop lags a drifting carrier (the phase error's gain falls with the
// signal's share of the power, and the band with it): it follows the
// drift with a third path, the frequency's rate of change (RATE_GAIN).
// Measured on coded frames at 0.5 to 2.5 dB per channel symbol, 3 Hz/s
// drift and 300 ppm: 12 Hz with the third path held the most; 8 Hz lost
// the drift now and then, 24 Hz slipped.
constexpr double WEAK_BANDWIDTH_HZ = 12;
constexpr double ACQUIRE_FREQUENCY_BANDWIDTH_HZ = 8;
constexpr double LOCK_SMOOTHING = 1.0 / 256;
// The weak signal's view of the lock: the same metric over 0.25 s.
constexpr double WEAK_SMOOTHING = 1.0 / 2048;
// The lock metric (cos 2 phi over the chip's matched filter) sinks with the
// noise: on average a locked loop shows 0.85 on a clean signal, 0.45 at
// 10 dB per channel symbol, 0.25 at 5 dB and 0.1 at 1 dB. Kept in its
// acquiring gear there, the loop stayed wide and was reseeded by the
// carrier search; these thresholds let it lock down to that. A receiver's
// filter that cuts one of the spectrum's lobes puts signal in the
// quadrature, which takes the metric down by itself: let go at 0.1, such a
// signal at 12 dB lost the lock every second or so late in a pass, and a
// bit slipped with it. At 0.05 the passband loses 0.4 dB less; a signal's
// end takes the metric through 0.05 a few milliseconds after 0.1, so the
// gaps between blocks are found as before.
constexpr double LOCK_ON = 0.2, LOCK_OFF = 0.05;
// Under a few decibels per channel symbol the short metric wanders about
// its mean of 0.1 to 0.25 by as much again, and a loop that went by it
// alone dropped the lock every second or so, widened, was reseeded and
// started a second pass each time, and the coded frames (which live
// there) lost their symbols' order with it. So when the longer metric says
// the signal is a weak one, between these two, the lock is held until the
// longer metric too has fallen to the lower one: some 0.5 s after a weak
// signal ends. A strong signal (above WEAK_ABOVE) is let go by the short
// metric as before, within 50 ms of its end.
constexpr double WEAK_OFF = 0.05, WEAK_ABOVE = 0.35;
// Under this (some 4 dB per channel symbol) the loop and the chip clock
// narrow to a weak signal's bands; a stronger one keeps the bands that
// follow a tape's wow.
constexpr double NARROW_BELOW = 0.2;
// The weak loop's third path, against its phase and frequency paths'
// gains (stable while the product of those, times the detector's gain,
// is above this). At 0.125 the noise on the rate cost more than the
// drift; at 0.03 a carrier drifting 3 Hz/s is held as well as a steady one.
constexpr double RATE_GAIN = 0.03;
constexpr double NEW_CARRIER_HZ = 20;
constexpr double DRIFT_KEPT = 30 * WORK_RATE;  // samples

// Half a flat pedestal, half a sine arch over the chip (weights sum to about
// SAMPLES_PER_CHIP * 0.82); on square chips in white noise it costs 0.15 dB.
// 0.5 + 0.5 sin(pi (k + 1/2) / SAMPLES_PER_CHIP)
constexpr std::array<float, SAMPLES_PER_CHIP> CHIP_WINDOW = {
    0.5782F, 0.7270F, 0.8536F, 0.9455F, 0.9938F, 0.9938F, 0.9455F, 0.8536F, 0.7270F, 0.5782F};

}  // namespace

CarrierLoop::CarrierLoop() : nco_(nco_crcf_create(LIQUID_NCO)) {
  set_bandwidth(Gear::ACQUIRE);
}

void CarrierLoop::reset() {
  nco_crcf_reset(nco_.get());
  history_ = {};
  next_ = 0;
  sum_ = {};
  lock_ = 0;
  weak_lock_ = 0;
  strong_ = false;
  power_ = 0;
  locked_ = false;
  rate_ = 0;
  set_bandwidth(Gear::ACQUIRE);
}

void CarrierLoop::set_bandwidth(Gear gear) {
  gear_ = gear;
  // Second-order loop, damping 1/sqrt(2); the phase detector's gain is 1.
  constexpr double DAMPING = std::numbers::sqrt2 / 2;
  auto natural = [](double bandwidth) {
    return 2 * bandwidth / (DAMPING + 1 / (4 * DAMPING)) / WORK_RATE;
  };
  const double phase = gear == Gear::ACQUIRE ? ACQUIRE_BANDWIDTH_HZ
                       : gear == Gear::TRACK ? TRACK_BANDWIDTH_HZ
                                             : WEAK_BANDWIDTH_HZ;
  kp_ = 2 * DAMPING * natural(phase);
  // While acquiring, the frequency path is narrower still: the search gives
  // the frequency to within a hertz or so, the wide loop has only the phase
  // to pull in, and with a wide frequency path it would swing by several
  // hertz while it did, which the tracking loop could not hold once locked.
  const double frequency = natural(gear == Gear::ACQUIRE ? ACQUIRE_FREQUENCY_BANDWIDTH_HZ : phase);
  ki_ = frequency * frequency;
}

void CarrierLoop::set_frequency(double hz) {
  // A new carrier elsewhere drifts its own way.
  if (std::abs(hz - frequency_hz()) > NEW_CARRIER_HZ) rate_ = 0;
  nco_crcf_set_frequency(nco_.get(), static_cast<float>(TWO_PI * hz / WORK_RATE));
}

double CarrierLoop::frequency_hz() const {
  return nco_crcf_get_frequency(nco_.get()) * WORK_RATE / TWO_PI;
}

CarrierLoop::State CarrierLoop::state() const {
  return {frequency_hz(), nco_crcf_get_phase(nco_.get()), lock_, weak_lock_, power_, rate_};
}

void CarrierLoop::resume(const State& state) {
  set_frequency(state.frequency_hz);
  nco_crcf_set_phase(nco_.get(), static_cast<float>(state.phase));
  history_ = {};
  next_ = 0;
  sum_ = {};
  lock_ = std::max(state.lock_metric, LOCK_ON);
  weak_lock_ = state.weak_lock_metric;
  power_ = state.power;
  rate_ = state.rate;
  locked_ = true;
  set_bandwidth(weak_signal(state) && state.weak_lock_metric > WEAK_OFF ? Gear::WEAK : Gear::TRACK);
}

bool CarrierLoop::narrow(double lock_metric, double weak_lock_metric) {
  return weak_lock_metric < NARROW_BELOW && lock_metric < WEAK_ABOVE;
}

CarrierLoop::State CarrierLoop::reversed(const State& state) {
  // Back in time the carrier turns the other way; the newest sample taken
  // had the phase one step before the next one's.
  const double step = TWO_PI * state.frequency_hz / WORK_RATE;
  // Its frequency, the negative of the carrier's, changes the same way:
  // the drift keeps its sign.
  return {-state.frequency_hz,    state.phase - step, state.lock_metric,
          state.weak_lock_metric, state.power,        state.rate};
}

Complex CarrierLoop::step(Complex x) {
  Complex y;
  nco_crcf_mix_down(nco_.get(), x, &y);
  history_[next_] = history_[next_ + SAMPLES_PER_CHIP] = y;
  if (++next_ == SAMPLES_PER_CHIP) next_ = 0;
  // The chip window is tapered towards its ends: the receiver's filters
  // smear each chip's edges into its neighbours, and a flat sum over the
  // whole chip takes that in with the chip's own middle.
  sum_ = {};
  const Complex* chip = history_.data() + next_;
  for (std::size_t k = 0; k < SAMPLES_PER_CHIP; ++k)
    sum_ += CHIP_WINDOW[k] * chip[k];
  const double i = sum_.real(), q = sum_.imag();
  const double power = i * i + q * q + 1e-30;
  // The phase error, sin(2 phi) / 2, is weighed down in a sample weaker
  // than the mean, by its power against the mean. Taken over each sample's
  // own power alone, the samples that hold mostly noise (those across a
  // chip's edge, and all of them in a weak signal) swung the phase as hard
  // as the rest; weighed, the loop narrows by itself as the signal weakens,
  // where its jitter would cost the most. A signal that comes up out of a
  // silence is stronger than the mean, and pulls in as before.
  power_ = power_ > 0 ? power_ + (power - power_) * LOCK_SMOOTHING : power;
  const double error = i * q / std::max(power, power_);
  nco_crcf_adjust_phase(nco_.get(), static_cast<float>(kp_ * error));
  // The drift's path learns in the weak loop only (a strong signal's loop
  // follows a drift by itself, and clears it); while the loop acquires,
  // or tracks a moment in its wider band, the weak signal it lost for a
  // moment drifts on as it did.
  if (gear_ == Gear::WEAK) {
    rate_ += RATE_GAIN * ki_ * kp_ * error;
  } else if (strong_) {
    rate_ = 0;
  } else if (gear_ == Gear::ACQUIRE) {
    rate_ *= 1 - 1 / DRIFT_KEPT;  // a signal gone for good leaves no drift behind
  }
  const double drift = rate_;
  nco_crcf_adjust_frequency(nco_.get(), static_cast<float>(ki_ * error + drift));
  nco_crcf_step(nco_.get());
  const double cos2 = (i * i - q * q) / power;
  lock_ += (cos2 - lock_) * LOCK_SMOOTHING;
  weak_lock_ += (cos2 - weak_lock_) * WEAK_SMOOTHING;
  // A strong signal's end takes the longer metric down through the weak
  // range too: until it has come down all the way, no lock is held there.
  strong_ = (strong_ || weak_lock_ > WEAK_ABOVE) && weak_lock_ > WEAK_OFF;
  const bool weak = !strong_ && weak_lock_ > WEAK_OFF;
  const bool locked = locked_ ? lock_ > LOCK_OFF || weak : lock_ > LOCK_ON;
  locked_ = locked;
  const Gear gear =
      locked ? (weak && narrow(lock_, weak_lock_) ? Gear::WEAK : Gear::TRACK) : Gear::ACQUIRE;
  if (gear != gear_) set_bandwidth(gear);
  return sum_;
}

namespace {

// A slow clock loop: its jitter costs less than a faster one's, and it still
// follows a tape's wow with a small fraction of a sample's lag.
constexpr double CLOCK_KP = 0.1;
constexpr double CLOCK_KI = 0.0025;
// A weak signal's, a third of the bandwidth: at a few decibels per channel
// symbol the faster loop slipped a chip every few seconds, the slower one
// seldom (the tape's wow it cannot follow takes a strong signal anyway).
constexpr double WEAK_CLOCK_KP = CLOCK_KP * 0.35;
constexpr double WEAK_CLOCK_KI = CLOCK_KI * 0.35 * 0.35;
constexpr double POWER_SMOOTHING = 0.01;

}  // namespace

float ChipClock::at(const std::array<float, 4 * SAMPLES_PER_CHIP>& history, double time) {
  const auto whole = static_cast<std::int64_t>(std::floor(time));
  const auto fraction = static_cast<float>(time - static_cast<double>(whole));
  const std::size_t n = history.size();
  const float a = history[static_cast<std::size_t>(whole) % n];
  const float b = history[static_cast<std::size_t>(whole + 1) % n];
  return a + fraction * (b - a);
}

ChipClock::ChipClock(const State& state, std::int64_t first_sample)
    : count_(first_sample),
      next_(static_cast<double>(first_sample - 1) + state.ahead),
      period_(state.period),
      power_(state.power) {}

ChipClock::State ChipClock::state() const {
  return {next_ - static_cast<double>(count_ - 1), period_, power_};
}

ChipClock::State ChipClock::reversed(const State& state) {
  // The last strobe was a period before the next, at -(period - ahead) from
  // the last sample: back in time, period - ahead after it. The one before
  // is the first with a whole half chip of samples after it.
  const double back = state.period - state.ahead + 1;
  return {back + state.period * std::ceil((state.period / 2 + 1 - back) / state.period),
          state.period, state.power};
}

std::optional<ChipClock::Chip> ChipClock::step(float x, float quad) {
  history_[static_cast<std::size_t>(count_) % history_.size()] = x;
  quad_history_[static_cast<std::size_t>(count_) % quad_history_.size()] = quad;
  ++count_;
  if (next_ >= static_cast<double>(count_ - 1)) return std::nullopt;
  const Complex strobe(at(history_, next_), at(quad_history_, next_));
  const Complex middle(at(history_, next_ - period_ / 2), at(quad_history_, next_ - period_ / 2));
  // Gardner: the value half-way between two strobes is zero at a transition
  // when the timing is right; its sign says early or late. On the real part
  // alone: with the quadrature in it too the clock gained nothing measurable
  // on filtered chips, and square chips would take its noise for nothing.
  // Both parts of the strobe and of the value between go on to the equaliser.
  const double error =
      has_last_
          ? std::clamp(static_cast<double>(middle.real() * (last_.real() - strobe.real())) / power_,
                       -1.0, 1.0)
          : 0.0;
  has_last_ = true;
  power_ += (static_cast<double>(strobe.real() * strobe.real()) - power_) * POWER_SMOOTHING;
  power_ = std::max(power_, 1e-20);
  const double kp = weak_ ? WEAK_CLOCK_KP : CLOCK_KP;
  const double ki = weak_ ? WEAK_CLOCK_KI : CLOCK_KI;
  period_ = std::clamp(period_ + ki * error, SAMPLES_PER_CHIP * (1 - MAX_CLOCK_ERROR),
                       SAMPLES_PER_CHIP * (1 + MAX_CLOCK_ERROR));
  const Chip chip{strobe.real(), count_ - 1, strobe.imag(), middle};
  next_ += period_ + kp * error;
  last_ = strobe;
  return chip;
}

namespace {

// The pairing is judged over two spans. Over some 30 bits it switches at a
// ratio of 1.25: at a few decibels per channel symbol a shorter average
// swapped it now and then (every 500 bits at 0 dB over 8 bits), and each
// swap takes a chip out of every bit after it. Over 8 bits it switches
// only at a ratio that noise seldom reaches (a few times in 40,000 bits
// at 0 dB), so that after a short silence a strong signal's new
// pairing is found within some 10 bits, as before.
constexpr double PAIRING_SMOOTHING = 1.0 / 32;
constexpr double PAIRING_SWITCH = 1.25;
constexpr double QUICK_PAIRING_SMOOTHING = 1.0 / 8;
constexpr double QUICK_PAIRING_SWITCH = 1.6;
// The signal's level for the pairing: the better pairing's average over
// some 250 bits. Under spin fading a pairing judged while the quick average
// is below FADED_PAIRING of it was wrong about as often as right (under
// 20 dB fades at 3 dB per channel symbol this halved the bits slipped).
constexpr double LEVEL_SMOOTHING = 1.0 / 256;
constexpr double FADED_PAIRING = 0.8;
// Further down it is a silence (or a strong signal's fade, its noise far
// below it): the next signal may come at another timing, and its pairing
// is judged at once.
constexpr double SILENT_PAIRING = 0.4;

}  // namespace

std::optional<ManchesterDecider::Bit> ManchesterDecider::step(float chip, float quad,
                                                              Complex edge) {
  const float soft = previous_ - chip;
  difference_[parity_] += (std::abs(soft) - difference_[parity_]) * PAIRING_SMOOTHING;
  quick_[parity_] += (std::abs(soft) - quick_[parity_]) * QUICK_PAIRING_SMOOTHING;
  const unsigned other = 1 - pairing_;
  level_ += (std::max(difference_[0], difference_[1]) - level_) * LEVEL_SMOOTHING;
  // In a fade the pairing is kept: noise then outweighs the signal in
  // both averages, and a pairing swapped there cost a bit, and another
  // when the signal came back.
  const double quick = std::max(quick_[0], quick_[1]);
  if (quick < FADED_PAIRING * level_ && quick > SILENT_PAIRING * level_) {
    // kept
  } else if (quick_[other] > QUICK_PAIRING_SWITCH * quick_[pairing_]) {
    pairing_ = other;
    difference_ = quick_;  // the longer span starts over from the new pairing
  } else if (difference_[other] > PAIRING_SWITCH * difference_[pairing_]) {
    pairing_ = other;
  }
  const bool ends_bit = parity_ == pairing_;
  const Complex first(previous_, previous_quad_);
  const Complex first_edge = previous_edge_;
  previous_ = chip;
  previous_quad_ = quad;
  previous_edge_ = edge;
  parity_ ^= 1;
  if (!ends_bit) return std::nullopt;
  return Bit{soft > 0, soft, {first, Complex(chip, quad)}, {first_edge, edge}};
}

int sync_errors(std::uint32_t last_bits) {
  return std::popcount(last_bits ^ SYNC_VECTOR);
}

namespace {

// Eb/N0 from the bits' |soft| in their classes: the signal is the mean
// square of the class means, the noise the spread within each class.
double class_ebn0(const std::array<int, 4>& count, const std::array<double, 4>& sum,
                  const std::array<double, 4>& sum_squares) {
  double n = 0, signal = 0, spread = 0;
  int classes = 0;
  for (std::size_t c = 0; c < count.size(); ++c) {
    if (count[c] == 0) continue;
    const double mean = sum[c] / count[c];
    n += count[c];
    signal += count[c] * mean * mean;
    spread += sum_squares[c] - count[c] * mean * mean;
    ++classes;
  }
  if (n <= classes) return 0;
  return Framer::DECISION_LOSS * signal / n / (2 * std::max(spread / (n - classes), 1e-30));
}

}  // namespace

void Framer::step(bool bit, float soft, std::vector<Frame>& out) {
  kept_softs_[static_cast<std::size_t>(bits_) % KEPT_SOFTS] = soft;
  ++bits_;
  shift_ = (shift_ << 1) | (bit ? 1u : 0u);
  // The last bit's class, now that the one after it is known.
  const float last = softs_[1];
  const std::size_t kind =
      ((softs_[0] > 0) == (last > 0) ? 1u : 0u) | ((soft > 0) == (last > 0) ? 2u : 0u);
  softs_ = {last, soft};
  for (std::size_t i = 0; i < gathering_.size();) {
    Gathering& g = gathering_[i];
    if (bit)
      g.bytes[static_cast<std::size_t>(g.bits / 8)] |=
          static_cast<std::uint8_t>(0x80 >> (g.bits % 8));
    if (g.bits > 0) {
      ++g.count[kind];
      g.sum[kind] += std::abs(last);
      g.sum_squares[kind] += static_cast<double>(last) * last;
    }
    if (++g.bits < FRAME_BITS) {
      ++i;
      continue;
    }
    Frame frame;
    frame.bytes = g.bytes;
    frame.first_bit = g.first_bit;
    frame.sync_errors = g.sync_errors;
    frame.ebn0 = class_ebn0(g.count, g.sum, g.sum_squares);
    // From the sync vector's last bit to this one.
    const auto sync_last = static_cast<std::size_t>(bits_ - FRAME_BITS - 1);
    for (std::size_t k = 0; k < frame.softs.size(); ++k)
      frame.softs[k] = kept_softs_[(sync_last + k) % KEPT_SOFTS];
    out.push_back(frame);
    gathering_.erase(gathering_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const int errors = sync_errors(shift_);
  if (bits_ >= SYNC_BITS && errors <= MAX_SYNC_ERRORS && gathering_.size() < MAX_FRAMES) {
    Gathering g;
    g.first_bit = bits_ - SYNC_BITS;
    g.sync_errors = errors;
    gathering_.push_back(g);
  }
}

void Framer::drop_started_inside(const Frame& frame) {
  std::erase_if(gathering_, [&](const Gathering& g) {
    return g.first_bit > frame.first_bit && g.first_bit < frame.first_bit + FRAME_BITS;
  });
}

bool crc_good(const Framer::Frame& frame) {
  return crc16(frame.bytes) == 0;
}

bool was_a_frame(const Framer::Frame& frame) {
  return frame.sync_errors <= MAX_FAILED_SYNC_ERRORS;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace demod
