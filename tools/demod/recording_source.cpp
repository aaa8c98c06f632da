// Recordings through libsndfile.
#include <sndfile.h>

#include "audio_source.h"

namespace demod_tool {

namespace {

class Recording final : public AudioSource {
 public:
  Recording(SNDFILE* file, const SF_INFO& info, double start_utc)
      : file_(file), info_(info), start_utc_(start_utc) {}
  ~Recording() override { sf_close(file_); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  double sample_rate() const override { return info_.samplerate; }
  int channels() const override { return info_.channels; }
  std::int64_t length() const override { return info_.frames; }

  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    out.resize(static_cast<std::size_t>(max_frames * info_.channels));
    const sf_count_t got = sf_readf_float(file_, out.data(), max_frames);
    out.resize(static_cast<std::size_t>(got * info_.channels));
    return {got, got < max_frames, {}};
  }

  double time_of(std::int64_t frame) const override {
    return start_utc_ + static_cast<double>(frame) / info_.samplerate;
  }

  std::string describe() const override {
    return std::to_string(info_.samplerate) + " Hz, " + std::to_string(info_.channels) +
           (info_.channels == 1 ? " channel" : " channels");
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  double start_utc_;
};

}  // namespace

std::unique_ptr<AudioSource> open_recording(const std::string& path, double start_utc,
                                            std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<Recording>(file, info, start_utc);
}

}  // namespace demod_tool
