// What the capture tests share: a file's bytes, block texts, and a beacon
// signal held in memory for zavor-demod's receiver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio_source.h"
#include "mod/modulator.h"
#include "shared/shared.h"

namespace capture_tests {

inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A block of 512 bytes beginning with leading, the rest fill.
inline std::string block_text(const std::string& leading, char fill) {
  std::string b(zavor::BLOCK_SIZE, fill);
  b.replace(0, leading.size(), leading);
  return b;
}

// A recording held in memory, its first sample taken at start_utc.
class SignalSource : public demod_tool::AudioSource {
 public:
  SignalSource(std::vector<float> samples, double rate, double start_utc)
      : samples_(std::move(samples)), rate_(rate), start_(start_utc) {}
  double sample_rate() const override { return rate_; }
  int channels() const override { return 1; }
  std::int64_t length() const override { return static_cast<std::int64_t>(samples_.size()); }
  demod_tool::Read read(std::vector<float>& out, std::int64_t max_frames) override {
    const std::size_t n = std::min(samples_.size() - at_, static_cast<std::size_t>(max_frames));
    out.assign(samples_.begin() + static_cast<std::ptrdiff_t>(at_),
               samples_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return {static_cast<std::int64_t>(n), at_ == samples_.size(), ""};
  }
  double time_of(std::int64_t frame) const override {
    return start_ + static_cast<double>(frame) / rate_;
  }
  std::string describe() const override { return "signal in memory"; }

 private:
  std::vector<float> samples_;
  double rate_;
  double start_;
  std::size_t at_ = 0;
};

// The blocks (512-byte texts) on an 8 kHz signal with half a second of
// silence around each, its first sample at start_utc.
inline std::unique_ptr<SignalSource> modulated(const std::vector<std::string>& blocks,
                                               double start_utc) {
  mod::Settings m;
  m.sample_rate = 8000;
  m.carrier_hz = 1500;
  mod::Modulator modulator(m);
  std::vector<float> signal;
  for (const std::string& text : blocks) {
    mod::Block block{};
    std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
    modulator.gap(0.5, signal);
    modulator.block(block, signal);
  }
  modulator.gap(0.5, signal);
  return std::make_unique<SignalSource>(std::move(signal), m.sample_rate, start_utc);
}

}  // namespace capture_tests
