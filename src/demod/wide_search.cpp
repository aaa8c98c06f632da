#include "demod/wide_search.h"

#include <fftw3.h>

#include <complex>
// liquid.h takes std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "demod/demod.h"
#include "demod/stages.h"

namespace demod {

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;
// About a third of a second: long enough to raise the line above the noise,
// short enough to add little delay.
constexpr double WINDOW_SECONDS = 0.35;
// A sub-band's samples come at 8 to 16 kHz, of which the middle half is
// kept (zero elsewhere, so that the squared samples do not fold over): the
// beacon's main lobes (about 2 kHz) and room on either side. The
// sub-bands' centres are a sixth of the rate apart, so that every carrier
// is within a twelfth of it of one centre.
constexpr double BAND_HZ = 16000;
// The strongest bin of a sub-band's squared spectrum over the mean of those
// searched: pure noise stays below this in all but about one search in a
// million (the strongest of n exponential bins is about ln n times the
// mean, here n is some 30000 over all sub-bands).
constexpr double LINE_STRENGTH = 25;
// The chain's own search finds a carrier this close to the tuning.
constexpr double KEEP_HZ = IQ_CARRIER_SPAN_HZ - 400;

std::size_t window_for(double rate) {
  return std::bit_floor(static_cast<std::size_t>(WINDOW_SECONDS * rate));
}

}  // namespace

WideSearch::WideSearch(double sample_rate)
    : rate_(sample_rate),
      window_(window_for(sample_rate)),
      ring_(window_),
      in_(window_),
      out_(window_),
      taper_(window_),
      band_(std::min(window_, std::bit_floor(static_cast<std::size_t>(
                                  BAND_HZ * static_cast<double>(window_) / sample_rate)))),
      band_in_(band_),
      band_time_(band_),
      band_squared_(band_),
      band_out_(band_),
      plan_(fft_plan(in_, out_, FFTW_FORWARD)),
      band_back_(fft_plan(band_in_, band_time_, FFTW_BACKWARD)),
      band_forward_(fft_plan(band_squared_, band_out_, FFTW_FORWARD)),
      nco_(nco_crcf_create(LIQUID_NCO)) {
  for (std::size_t i = 0; i < window_; ++i) {
    taper_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(TWO_PI * static_cast<double>(i) / static_cast<double>(window_)));
  }
}

WideSearch::~WideSearch() {
  fftwf_destroy_plan(plan_);
  fftwf_destroy_plan(band_back_);
  fftwf_destroy_plan(band_forward_);
  nco_crcf_destroy(nco_);
}

void WideSearch::reset() {
  std::fill(ring_.begin(), ring_.end(), std::complex<float>{});
  taken_ = 0;
  next_ = 0;
  filled_ = 0;
  nco_crcf_reset(nco_);
  nco_crcf_set_frequency(nco_, 0);
  tuning_hz_ = 0;
  pending_i_ = 0;
  has_pending_i_ = false;
}

void WideSearch::process(std::span<const float> samples, std::vector<float>& out, bool may_retune) {
  out.clear();
  for (float value : samples) {
    if (!has_pending_i_) {
      pending_i_ = value;
      has_pending_i_ = true;
      continue;
    }
    has_pending_i_ = false;
    const std::complex<float> x(pending_i_, value);
    if (filled_ >= static_cast<std::int64_t>(window_)) {
      std::complex<float> y = ring_[next_];
      if (tuning_hz_ != 0) {
        nco_crcf_mix_down(nco_, y, &y);
        nco_crcf_step(nco_);
      }
      out.push_back(y.real());
      out.push_back(y.imag());
    }
    ring_[next_] = x;
    next_ = (next_ + 1) % window_;
    ++filled_;
    if (++taken_ == window_ / 2) {
      taken_ = 0;
      search(may_retune);
    }
  }
}

void WideSearch::search(bool may_retune) {
  if (!may_retune || filled_ < static_cast<std::int64_t>(window_)) return;
  for (std::size_t i = 0; i < window_; ++i)
    in_[i] = ring_[(next_ + i) % window_] * taper_[i];
  fftwf_execute(plan_);
  const auto n = static_cast<long>(window_);
  const auto m = static_cast<long>(band_);
  const double bin_hz = rate_ / static_cast<double>(n);
  const long step = std::max(1L, m / 6);
  // Where the line at twice the carrier's offset from a sub-band's centre
  // is looked for: the carriers nearer that centre than any other.
  const long reach = step;
  double best_strength = 0, best_hz = 0;
  for (long centre = -n / 2 + step / 2; centre < n / 2; centre += step) {
    // The sub-band's bins, zero frequency first, back to time.
    for (long j = 0; j < m; ++j) {
      const long offset = j < m / 2 ? j : j - m;
      band_in_[static_cast<std::size_t>(j)] =
          std::abs(offset) < m / 4 ? out_[static_cast<std::size_t>(((centre + offset) % n + n) % n)]
                                   : std::complex<float>{};
    }
    fftwf_execute(band_back_);
    for (long j = 0; j < m; ++j) {
      const std::complex<float> x = band_time_[static_cast<std::size_t>(j)];
      band_squared_[static_cast<std::size_t>(j)] = x * x;
    }
    fftwf_execute(band_forward_);
    auto power = [&](long k) {
      return std::norm(band_out_[static_cast<std::size_t>((k + m) % m)]);
    };
    double total = 0, best = -1;
    long best_bin = 0;
    for (long k = -reach; k <= reach; ++k) {
      const double p = power(k);
      total += p;
      if (p > best) {
        best = p;
        best_bin = k;
      }
    }
    const double mean = total / static_cast<double>(2 * reach + 1);
    if (mean <= 0 || best / mean <= best_strength) continue;
    const double shift = peak_offset(std::sqrt(power(best_bin - 1)), std::sqrt(best),
                                     std::sqrt(power(best_bin + 1)));
    best_strength = best / mean;
    // The sub-band's samples come at m bins' rate: its FFT's bins are as wide
    // as the window's.
    best_hz = (static_cast<double>(centre) + (static_cast<double>(best_bin) + shift) / 2) * bin_hz;
  }
  if (best_strength < LINE_STRENGTH || std::abs(best_hz - tuning_hz_) <= KEEP_HZ) return;
  tuning_hz_ = best_hz;
  nco_crcf_set_frequency(nco_, static_cast<float>(TWO_PI * best_hz / rate_));
}

}  // namespace demod
