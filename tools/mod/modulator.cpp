// liquid.h takes std::complex<float> as its complex type once <complex> is in.
#include <complex>
// Then the library's filters: elliptic designs and a polyphase resampler,
// which are the receiver's part here and not worth writing again.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "mod/modulator.h"

namespace mod {

namespace {

constexpr std::uint8_t SYNC[] = {0x39, 0x15, 0xED, 0x30};
constexpr double TWO_PI = 2 * std::numbers::pi;
constexpr int PULSE_STEPS = 256;          // the chip's shape, values a chip
constexpr double NOISE_PEAKS = 7;         // noise rms to the peak kept within full scale
constexpr double FILTER_OVERSHOOT = 1.5;  // the receiver's filters' ringing on the signal
constexpr double PHASE_NOISE_HZ = 20;     // corner of the down-converter's phase noise
constexpr double AGC_FOLLOW_S = 0.02;     // the AGC's attack and decay
constexpr double AGC_PUMP_HZ = 0.25;
constexpr double AGC_STEP_MIN_S = 2;
constexpr double AGC_STEP_MAX_S = 8;
constexpr int PASSBAND_ORDER = 8;  // of each edge: 30 dB down 200 Hz beyond it
constexpr double PASSBAND_RIPPLE_DB = 0.5;
constexpr double STOPBAND_DB = 60;
constexpr unsigned RESAMPLER_HALF = 64;  // filter half length, samples at the lower rate
// Of the lower rate: flat to 0.4, 6 dB down near 0.45, 60 dB down at 0.5.
constexpr double RESAMPLER_BANDWIDTH = 0.4625;
constexpr double RESAMPLER_STOPBAND_DB = 80;
constexpr double RECEIVER_TAIL_S = 0.05;  // what finish() lets out of the filters

// Mains hum: each harmonic's amplitude against the fundamental's. A
// rectifier's hum is rich in odd harmonics.
constexpr double HUM_HARMONICS[] = {1.0, 0.5, 0.7, 0.25, 0.45, 0.15, 0.3, 0.1, 0.2, 0.08};

void append_byte(std::vector<bool>& bits, std::uint8_t byte) {
  for (int i = 7; i >= 0; --i)
    bits.push_back(((byte >> i) & 1) != 0);
}

double q_function(double x) {
  return 0.5 * std::erfc(x / std::numbers::sqrt2);
}

// One chip's pulse at u chips from its centre.
double pulse_at(Chips chips, double shape, double u) {
  if (chips == Chips::RAISED_COSINE) {
    const double x = std::numbers::pi * u;
    const double sinc = std::abs(u) < 1e-9 ? 1.0 : std::sin(x) / x;
    const double d = 2 * shape * u;
    if (std::abs(std::abs(d) - 1) < 1e-9) return std::numbers::pi / 4 * sinc;
    return sinc * std::cos(shape * x) / (1 - d * d);
  }
  // A square chip through a Gaussian filter whose 3 dB bandwidth is shape
  // times the chip rate.
  const double sigma = std::sqrt(std::numbers::ln2) / (TWO_PI * shape);
  return q_function((u - 0.5) / sigma) - q_function((u + 0.5) / sigma);
}

iirfilt_rrrf edge_filter(liquid_iirdes_bandtype type, double hz, double rate) {
  return iirfilt_rrrf_create_prototype(LIQUID_IIRDES_ELLIP, type, LIQUID_IIRDES_SOS, PASSBAND_ORDER,
                                       static_cast<float>(hz / rate), 0, PASSBAND_RIPPLE_DB,
                                       STOPBAND_DB);
}

}  // namespace

// The receiver's audio filters, in the order the audio passes them.
struct Modulator::Receiver {
  Receiver(const Settings& s) {
    if (s.passband_high_hz > 0) {
      high_pass = edge_filter(LIQUID_IIRDES_HIGHPASS, s.passband_low_hz, s.sample_rate);
      low_pass = edge_filter(LIQUID_IIRDES_LOWPASS, s.passband_high_hz, s.sample_rate);
    }
    if (s.via_rate_hz > 0) {
      const auto rate = static_cast<unsigned>(s.sample_rate);
      const auto via = static_cast<unsigned>(s.via_rate_hz);
      const unsigned common = std::gcd(rate, via);
      up_factor = rate / common;
      down_factor = via / common;
      // liquid takes each filter's bandwidth against its input's rate.
      down = rresamp_rrrf_create_kaiser(down_factor, up_factor, RESAMPLER_HALF,
                                        static_cast<float>(RESAMPLER_BANDWIDTH * via / rate),
                                        RESAMPLER_STOPBAND_DB);
      up = rresamp_rrrf_create_kaiser(up_factor, down_factor, RESAMPLER_HALF,
                                      static_cast<float>(RESAMPLER_BANDWIDTH),
                                      RESAMPLER_STOPBAND_DB);
      middle.resize(down_factor);
    }
  }
  ~Receiver() {
    if (high_pass != nullptr) iirfilt_rrrf_destroy(high_pass);
    if (low_pass != nullptr) iirfilt_rrrf_destroy(low_pass);
    if (down != nullptr) rresamp_rrrf_destroy(down);
    if (up != nullptr) rresamp_rrrf_destroy(up);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool active() const { return high_pass != nullptr || down != nullptr; }

  // Takes one sample; appends what comes out (none or several) to ready.
  void take(float x, std::vector<float>& ready) {
    if (high_pass != nullptr) {
      iirfilt_rrrf_execute(high_pass, x, &x);
      iirfilt_rrrf_execute(low_pass, x, &x);
    }
    if (down == nullptr) {
      ready.push_back(x);
      return;
    }
    pending.push_back(x);
    if (pending.size() < up_factor) return;
    rresamp_rrrf_execute(down, pending.data(), middle.data());
    pending.clear();
    const std::size_t at = ready.size();
    ready.resize(at + up_factor);
    rresamp_rrrf_execute(up, middle.data(), ready.data() + at);
  }

  iirfilt_rrrf high_pass = nullptr;
  iirfilt_rrrf low_pass = nullptr;
  rresamp_rrrf down = nullptr;  // to the lower rate: up_factor in, down_factor out
  rresamp_rrrf up = nullptr;
  unsigned up_factor = 1;
  unsigned down_factor = 1;
  std::vector<float> pending;
  std::vector<float> middle;
};

std::uint16_t block_crc(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0xFFFF;
  for (std::uint8_t byte : data) {
    for (int i = 7; i >= 0; --i) {
      const bool feedback = (((crc >> 15) ^ (byte >> i)) & 1) != 0;
      crc = (crc << 1) & 0xFFFF;
      if (feedback) crc ^= 0x1021;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

std::vector<bool> block_bits(const Block& data) {
  std::vector<bool> bits;
  bits.reserve(8 * (4 + data.size() + 2));
  for (std::uint8_t byte : SYNC)
    append_byte(bits, byte);
  for (std::uint8_t byte : data)
    append_byte(bits, byte);
  const std::uint16_t crc = block_crc(data);
  append_byte(bits, static_cast<std::uint8_t>(crc >> 8));
  append_byte(bits, static_cast<std::uint8_t>(crc & 0xFF));
  return bits;
}

Modulator::Modulator(const Settings& settings)
    : settings_(settings),
      random_(settings.seed),
      // Its own stream, so that an impairment leaves the noise as it was.
      impairments_(settings.seed ^ 0x9E3779B97F4A7C15ULL),
      receiver_(std::make_unique<Receiver>(settings)) {
  const Settings& s = settings_;
  std::uniform_real_distribution<double> turn(0, TWO_PI);

  // The chip's shape as a table: evaluating it for every sample and every
  // chip it reaches would cost more than all the rest.
  double chip_peak = 1;
  if (s.chips != Chips::SQUARE) {
    pulse_half_ = s.chips == Chips::RAISED_COSINE ? 6 : 3;
    const auto steps = static_cast<std::size_t>(PULSE_STEPS);
    const auto half = static_cast<std::size_t>(pulse_half_);
    pulse_.resize(2 * half * steps + 1);
    for (std::size_t i = 0; i < pulse_.size(); ++i) {
      const double u = static_cast<double>(i) / PULSE_STEPS - pulse_half_;
      pulse_[i] = static_cast<float>(pulse_at(s.chips, s.shape, u));
    }
    // The largest value any run of chips can reach.
    chip_peak = 0;
    for (std::size_t step = 0; step < steps; ++step) {
      double sum = 0;
      for (std::size_t k = 0; k < 2 * half; ++k)
        sum += std::abs(pulse_[k * steps + step]);
      chip_peak = std::max(chip_peak, sum);
    }
    // The shaped signal's mean power against square chips': g(0) - g(1),
    // g(m) the overlap of a pulse with the one m chips on. A chip is
    // independent of all others but its bit's other chip, which is its
    // opposite, one chip away: one neighbour in two.
    auto overlap = [&](std::size_t m) {
      double sum = 0;
      for (std::size_t i = 0; i + m * steps < pulse_.size(); ++i)
        sum += static_cast<double>(pulse_[i]) * pulse_[i + m * steps];
      return sum / PULSE_STEPS;
    };
    chip_power_ = overlap(0) - overlap(1);
  }
  const double power = sent_power();
  if (s.noise) {
    // Eb is the signal's power as sent times a bit's time; N0 is
    // one-sided, so a real sample carries N0 fs / 2 of noise and an I/Q pair
    // N0 fs.
    const double n0 = power / BIT_RATE / std::pow(10.0, s.ebn0_db / 10);
    sigma_ = std::sqrt(n0 * s.sample_rate / 2);
  }

  // Spin fading: g = 1 - k (1 + cos) / 2 runs from 1 down to 1 - k at the
  // nulls; scaled so that its mean square is 1.
  double fade_peak = 1;
  if (s.fade_db > 0) {
    const double k = 1 - std::pow(10.0, -s.fade_db / 20);
    const double mean = 1 - k / 2, swing = k / 2;
    fade_scale_ = 1 / std::sqrt(mean * mean + swing * swing / 2);
    fade_swing_ = swing;
    fade_peak = fade_scale_;
    fade_phase_ = turn(impairments_);
  }
  wow_phase_ = turn(impairments_);
  if (s.phase_noise_deg > 0) {
    // Low-passed white noise, its rms the one given.
    const double sigma = s.phase_noise_deg * std::numbers::pi / 180;
    theta_pole_ = std::exp(-TWO_PI * PHASE_NOISE_HZ / s.sample_rate);
    theta_drive_ = sigma * std::sqrt(1 - theta_pole_ * theta_pole_);
    theta_ = sigma * gauss_(impairments_);
  }
  agc_pump_phase_ = turn(impairments_);
  agc_next_s_ =
      std::uniform_real_distribution<double>(AGC_STEP_MIN_S, AGC_STEP_MAX_S)(impairments_);
  for (double& p : hum_phases_)
    p = turn(impairments_);
  double hum_peak = 0;
  if (s.hum_hz > 0) {
    double sum_squares = 0;
    for (double h : HUM_HARMONICS)
      sum_squares += h * h / 2;
    hum_amplitude_ = std::sqrt(power * std::pow(10.0, s.hum_db / 10) / sum_squares);
    for (double h : HUM_HARMONICS)
      hum_peak += h * hum_amplitude_;
  }

  // What the receiver's filters leave of white noise, from their impulse response.
  double noise_gain = 1;
  if (receiver_->active() && !s.iq) {
    Receiver probe(s);
    std::vector<float> response;
    const auto length = static_cast<std::int64_t>(s.sample_rate / 4);
    for (std::int64_t i = 0; i < length; ++i)
      probe.take(i == 0 ? 1.0F : 0.0F, response);
    noise_gain = 0;
    for (float x : response)
      noise_gain += static_cast<double>(x) * x;
  }
  const double noise_rms = sigma_ * std::sqrt(noise_gain);
  const double signal_peak = s.amplitude * chip_peak * fade_peak *
                             (receiver_->active() ? FILTER_OVERSHOOT : 1.0) *
                             (s.iq ? std::numbers::sqrt2 : 1.0);
  double peak = signal_peak + NOISE_PEAKS * noise_rms + hum_peak;
  if (s.clip) {
    const double rms = std::sqrt(power + noise_rms * noise_rms + hum_peak * hum_peak / 2);
    clip_level_ = rms * std::pow(10.0, s.clip_db / 20);
    peak = std::min(peak, clip_level_);
  }
  output_gain_ = peak > 1 ? 1 / peak : 1;
}

Modulator::~Modulator() = default;

double Modulator::speed() const {
  if (settings_.wow_percent <= 0) return 1;
  return 1 +
         settings_.wow_percent / 100 * std::sin(TWO_PI * settings_.wow_hz * time() + wow_phase_);
}

double Modulator::sent_power() const {
  const Settings& s = settings_;
  return (s.iq ? s.amplitude * s.amplitude : s.amplitude * s.amplitude / 2) * chip_power_;
}

double Modulator::fade(double t) const {
  if (settings_.fade_db <= 0) return 1;
  const double c = std::cos(TWO_PI * t / settings_.fade_period_s + fade_phase_);
  return fade_scale_ * (1 - fade_swing_ * (1 + c));
}

double Modulator::agc_gain(double t) {
  const Settings& s = settings_;
  if (s.agc_step_db <= 0 && s.agc_pump_db <= 0) return 1;
  if (s.agc_step_db > 0 && t >= agc_next_s_) {
    agc_target_db_ = agc_target_db_ < 0 ? 0 : -s.agc_step_db;
    agc_next_s_ +=
        std::uniform_real_distribution<double>(AGC_STEP_MIN_S, AGC_STEP_MAX_S)(impairments_);
  }
  agc_db_ += (agc_target_db_ - agc_db_) / (AGC_FOLLOW_S * s.sample_rate);
  const double pump =
      s.agc_pump_db * (1 - std::cos(TWO_PI * AGC_PUMP_HZ * t + agc_pump_phase_)) / 2;
  return std::pow(10.0, (agc_db_ - pump) / 20);
}

// The sound card's part: the hum joins, then clipping.
void Modulator::sound_card(double value, std::vector<float>& out) {
  if (hum_amplitude_ > 0) {
    const double t = static_cast<double>(card_samples_) / settings_.sample_rate;
    for (std::size_t h = 0; h < std::size(HUM_HARMONICS); ++h) {
      value +=
          hum_amplitude_ * HUM_HARMONICS[h] *
          std::cos(TWO_PI * settings_.hum_hz * static_cast<double>(h + 1) * t + hum_phases_[h]);
    }
  }
  ++card_samples_;
  put(value, out);
}

// Clipping, the output's scaling and full scale.
void Modulator::put(double value, std::vector<float>& out) {
  if (clip_level_ > 0) value = std::clamp(value, -clip_level_, clip_level_);
  value *= output_gain_;
  if (std::abs(value) > 1) {
    ++limited_;
    value = std::clamp(value, -1.0, 1.0);
  }
  out.push_back(static_cast<float>(value));
}

void Modulator::sample(double chip, std::vector<float>& out) {
  const Settings& s = settings_;
  const double t = time();
  if (s.invert_at_s >= 0 && t >= s.invert_at_s) chip = -chip;
  if (s.mute_from_s >= 0 && t >= s.mute_from_s && t < s.mute_from_s + s.mute_s) chip = 0;
  const double a = s.amplitude * chip * fade(warped_);
  if (s.phase_noise_deg > 0) theta_ = theta_pole_ * theta_ + theta_drive_ * gauss_(impairments_);
  const double phase = phase_ + theta_;
  const double gain = agc_gain(t);
  if (s.iq) {
    put(gain * (a * std::cos(phase) + sigma_ * gauss_(random_)), out);
    put(gain * (a * std::sin(phase) + sigma_ * gauss_(random_)), out);
  } else {
    const double x = gain * (a * std::cos(phase) + sigma_ * gauss_(random_));
    if (receiver_->active()) {
      ready_.clear();
      receiver_->take(static_cast<float>(x), ready_);
      for (float y : ready_)
        sound_card(y, out);
    } else {
      sound_card(x, out);
    }
  }
  // Wow and flutter run the whole signal, carrier and bit clock, fast and slow.
  const double step = speed() / s.sample_rate;
  const double frequency = s.carrier_hz + s.offset_hz + s.drift_hz_per_s * warped_;
  phase_ = std::fmod(phase_ + TWO_PI * frequency * step, TWO_PI);
  warped_ += step;
  ++samples_;
}

double Modulator::chip_value(const std::vector<float>& chips, double position) const {
  // The pulses are delayed by their half length, so that none begins before the block.
  const double x = position - pulse_half_ - 0.5;
  const auto centre = static_cast<std::int64_t>(std::floor(x));
  double sum = 0;
  for (std::int64_t k = centre - pulse_half_ + 1; k <= centre + pulse_half_; ++k) {
    if (k < 0 || k >= static_cast<std::int64_t>(chips.size())) continue;
    const double u = (x - static_cast<double>(k) + pulse_half_) * PULSE_STEPS;
    const auto i = static_cast<std::size_t>(u);
    if (i + 1 >= pulse_.size()) continue;
    const double f = u - static_cast<double>(i);
    sum += chips[static_cast<std::size_t>(k)] * ((1 - f) * pulse_[i] + f * pulse_[i + 1]);
  }
  return sum;
}

void Modulator::block(const Block& data, std::vector<float>& out) {
  const std::vector<bool> bits = block_bits(data);
  // Manchester: in each bit the first chip is the level, the second its opposite.
  std::vector<float> chips(2 * bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) {
    encoded_ = encoded_ != bits[i];  // a 1 changes the level
    chips[2 * i] = encoded_ ? 1.0F : -1.0F;
    chips[2 * i + 1] = -chips[2 * i];
  }
  send(chips, out);
}

void Modulator::coded(std::span<const std::uint8_t> symbols, std::vector<float>& out) {
  std::vector<float> chips(2 * symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    chips[2 * i] = symbols[i] != 0 ? 1.0F : -1.0F;
    chips[2 * i + 1] = -chips[2 * i];
  }
  send(chips, out);
}

// Two chips a bit, at the bit clock.
void Modulator::send(const std::vector<float>& chips, std::vector<float>& out) {
  const std::size_t bit_count = chips.size() / 2;
  const double bits_per_sample =
      BIT_RATE * (1 + settings_.clock_ppm * 1e-6) / settings_.sample_rate;
  bit_clock_ = 0;
  if (pulse_.empty()) {
    while (bit_clock_ < static_cast<double>(bit_count)) {
      sample(chips[static_cast<std::size_t>(2 * bit_clock_)], out);
      bit_clock_ += bits_per_sample * speed();
    }
    return;
  }
  const double end = static_cast<double>(bit_count) + pulse_half_;  // and the ringing
  while (bit_clock_ < end) {
    sample(chip_value(chips, 2 * bit_clock_), out);
    bit_clock_ += bits_per_sample * speed();
  }
}

void Modulator::gap(double seconds, std::vector<float>& out) {
  gap_samples(std::llround(seconds * settings_.sample_rate), out);
}

void Modulator::gap_samples(std::int64_t count, std::vector<float>& out) {
  for (std::int64_t i = 0; i < count; ++i)
    sample(0.0, out);
}

void Modulator::finish(std::vector<float>& out) {
  if (receiver_->active() && !settings_.iq) gap(RECEIVER_TAIL_S, out);
}

}  // namespace mod
