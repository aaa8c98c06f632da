// The carrier search over the whole band of I/Q input, ahead of the front
// end. An SDR user leaves the beacon anywhere in the band the sample rate
// gives, but the front end's resampling to WORK_RATE keeps only a few kHz
// about zero, and the chain's own search covers IQ_CARRIER_SPAN_HZ of that.
// So this stage looks at the input at its own rate first. Squaring the
// whole band would bury the line at twice the carrier under the noise of
// the whole band, so the band is cut into sub-bands of a few kHz first (an
// FFT filter bank: the window's spectrum, a piece of it transformed back),
// and each is squared and searched for the line as CarrierSearch does.
// While the chain holds no carrier and a line is further from the tuning
// than the chain's own search reaches, the input is tuned to it: mixed down
// by that frequency. The samples are held back by one window and searched
// every half window, so that those the search has just looked at, the start
// of the signal among them, are mixed with what it found. Its transforms are
// FFTW's: over a hundred of them in each search, ten times as fast as
// liquid-dsp's, which keeps the search at a few per cent of a core at 192 kHz.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct nco_crcf_s;
struct fftwf_plan_s;

namespace demod {

class WideSearch {
 public:
  explicit WideSearch(double sample_rate);
  ~WideSearch();
  WideSearch(const WideSearch&) = delete;
  WideSearch& operator=(const WideSearch&) = delete;

  // Interleaved I/Q in, the same tuned out, one window later (an odd last
  // value waits for its pair). may_retune: the chain holds no carrier.
  void process(std::span<const float> samples, std::vector<float>& out, bool may_retune);
  // The frequency the input is mixed down by.
  double tuning_hz() const { return tuning_hz_; }
  // Input frames by which the output lags the input.
  std::int64_t delay() const { return static_cast<std::int64_t>(window_); }
  std::size_t window() const { return window_; }
  void reset();

 private:
  void search(bool may_retune);

  double rate_;
  std::size_t window_;
  std::vector<std::complex<float>> ring_;  // the last window of input
  std::size_t taken_ = 0;                  // into the ring since the last search
  std::size_t next_ = 0;
  std::int64_t filled_ = 0;
  std::vector<std::complex<float>> in_, out_;
  std::vector<float> taper_;
  std::size_t band_;  // bins of a sub-band
  std::vector<std::complex<float>> band_in_, band_time_, band_squared_, band_out_;
  fftwf_plan_s* plan_ = nullptr;
  fftwf_plan_s* band_back_ = nullptr;
  fftwf_plan_s* band_forward_ = nullptr;
  nco_crcf_s* nco_ = nullptr;
  double tuning_hz_ = 0;
  float pending_i_ = 0;
  bool has_pending_i_ = false;
};

}  // namespace demod
