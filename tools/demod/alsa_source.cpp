// Live input from an ALSA capture device: non-blocking reads of whatever the
// device holds, so that the pseudo-terminal is served in between; overruns
// are counted and capture goes on; times come from the system clock.
#include <alsa/asoundlib.h>

#include <chrono>
#include <deque>

#include "audio_source.h"

namespace demod_tool {

namespace {

constexpr unsigned WANTED_RATE = 48000;
constexpr unsigned LOWEST_RATE = 8000, HIGHEST_RATE = 192000;
constexpr unsigned PERIOD_US = 50000;
// Enough for the longest pass of the line's loop without a read.
constexpr unsigned BUFFER_US = 1000000;
// Where the time of a frame was last fixed: at the start and after each
// overrun, when frames were lost. Blocks are reported a few seconds after
// they began, so the last few are all that is ever looked up.
constexpr std::size_t ANCHORS = 16;

// alsa-lib writes its own complaints to standard error; the program says
// what went wrong itself, once, naming the device.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaCapture final : public AudioSource {
 public:
  AlsaCapture(snd_pcm_t* pcm, std::string device, unsigned rate, int channels, bool is_float)
      : pcm_(pcm), device_(std::move(device)), rate_(rate), channels_(channels), float_(is_float) {}
  ~AlsaCapture() override { snd_pcm_close(pcm_); }
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  double sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  std::int64_t length() const override { return -1; }
  int overruns() const override { return overruns_; }

  std::string describe() const override {
    return "ALSA " + device_ + ", " + std::to_string(rate_) + " Hz, " + std::to_string(channels_) +
           (channels_ == 1 ? " channel, " : " channels, ") + (float_ ? "float" : "S16");
  }

  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    out.resize(static_cast<std::size_t>(max_frames * channels_));
    if (!float_) s16_.resize(out.size());
    std::int64_t got = 0;
    int failure = 0;
    while (got < max_frames && failure == 0) {
      const auto want = static_cast<snd_pcm_uframes_t>(max_frames - got);
      const std::size_t at = static_cast<std::size_t>(got * channels_);
      const snd_pcm_sframes_t n = float_ ? snd_pcm_readi(pcm_, out.data() + at, want)
                                         : snd_pcm_readi(pcm_, s16_.data() + at, want);
      if (n == -EAGAIN || n == 0) break;
      if (n > 0) {
        got += n;
        continue;
      }
      // An overrun (-EPIPE) or a suspension: snd_pcm_recover prepares the
      // device again. Samples were lost, so the time is fixed afresh.
      const bool lost = n == -EPIPE || n == -ESTRPIPE;
      const int recovered = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (recovered < 0) {
        failure = recovered;
      } else if (lost) {
        ++overruns_;
        anchor_due_ = true;
        snd_pcm_start(pcm_);
        break;
      }
    }
    out.resize(static_cast<std::size_t>(got * channels_));
    if (!float_) {
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(s16_[i]) / 32768.0f;
    }
    frames_ += got;
    if (got > 0 && anchor_due_) anchor();
    if (failure != 0) return {got, true, "ALSA device " + device_ + ": " + snd_strerror(failure)};
    return {got, false, {}};
  }

  double time_of(std::int64_t frame) const override {
    if (anchors_.empty()) return utc_now();
    const Anchor* use = &anchors_.front();
    for (const Anchor& a : anchors_) {
      if (a.frame <= frame) use = &a;
    }
    return use->utc + static_cast<double>(frame - use->frame) / rate_;
  }

 private:
  struct Anchor {
    std::int64_t frame;
    double utc;
  };

  // The last frame read was taken as many frames ago as the device still
  // holds.
  void anchor() {
    snd_pcm_sframes_t held = 0;
    if (snd_pcm_delay(pcm_, &held) < 0 || held < 0) held = 0;
    const double utc = utc_now() - static_cast<double>(held + 1) / rate_;
    anchors_.push_back({frames_ - 1, utc});
    if (anchors_.size() > ANCHORS) anchors_.pop_front();
    anchor_due_ = false;
  }

  snd_pcm_t* pcm_;
  std::string device_;
  unsigned rate_;
  int channels_;
  bool float_;
  std::vector<std::int16_t> s16_;
  std::int64_t frames_ = 0;
  int overruns_ = 0;
  bool anchor_due_ = true;
  std::deque<Anchor> anchors_;
};

// Sets the capture up; gives the reason when the device will not do it.
std::string set_up(snd_pcm_t* pcm, int channels, unsigned& rate, bool& is_float) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int e = snd_pcm_hw_params_any(pcm, hw);
  if (e < 0) return snd_strerror(e);
  if ((e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return std::string("no interleaved access: ") + snd_strerror(e);
  is_float = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT) == 0;
  e = snd_pcm_hw_params_set_format(pcm, hw, is_float ? SND_PCM_FORMAT_FLOAT : SND_PCM_FORMAT_S16);
  if (e < 0) return std::string("neither float nor S16 samples: ") + snd_strerror(e);
  if ((e = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels))) < 0) {
    return "cannot capture " + std::to_string(channels) +
           (channels == 1 ? " channel: " : " channels: ") + snd_strerror(e);
  }
  rate = WANTED_RATE;
  if ((e = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0)
    return std::string("no sample rate: ") + snd_strerror(e);
  if (rate < LOWEST_RATE || rate > HIGHEST_RATE)
    return "offers " + std::to_string(rate) + " Hz, outside 8 kHz to 192 kHz";
  unsigned period = PERIOD_US, buffer = BUFFER_US;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr);
  if ((e = snd_pcm_hw_params(pcm, hw)) < 0) return snd_strerror(e);
  if ((e = snd_pcm_prepare(pcm)) < 0) return snd_strerror(e);
  if ((e = snd_pcm_start(pcm)) < 0) return snd_strerror(e);
  return {};
}

}  // namespace

bool live_input_available() {
  return true;
}

std::unique_ptr<AudioSource> open_live(const std::string& device, int channels,
                                       std::string& error) {
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  const int e = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (e < 0) {
    error = "cannot open ALSA device " + device + " for capture: " + snd_strerror(e);
    return nullptr;
  }
  unsigned rate = 0;
  bool is_float = false;
  const std::string problem = set_up(pcm, channels, rate, is_float);
  if (!problem.empty()) {
    snd_pcm_close(pcm);
    error = "cannot capture from ALSA device " + device + ": " + problem;
    return nullptr;
  }
  return std::make_unique<AlsaCapture>(pcm, device, rate, channels, is_float);
}

}  // namespace demod_tool
