// Where zavor-demod's samples come from: a recording or a sound card, behind
// one small interface, so that the demodulation loop is the same for both.
// The operating system's audio code stays in the readers' own files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace demod_tool {

struct Read {
  std::int64_t frames = 0;  // whole frames (one value per channel) put into the buffer
  bool ended = false;       // no more will come
  std::string error;        // why it ended, when it ended on a fault
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual double sample_rate() const = 0;
  virtual int channels() const = 0;
  // Frames of the whole input, or -1 for live input, which runs until stopped.
  virtual std::int64_t length() const = 0;
  // Replaces out with at most max_frames frames, interleaved: as many as are
  // there now for live input (perhaps none), max_frames for a recording
  // until its end.
  virtual Read read(std::vector<float>& out, std::int64_t max_frames) = 0;
  // UTC, in seconds since 1970, at which frame (counted from the first read)
  // was taken.
  virtual double time_of(std::int64_t frame) const = 0;
  // Times the device's buffer ran over and samples were lost.
  virtual int overruns() const { return 0; }
  // A few words on the format, for the start-up line.
  virtual std::string describe() const = 0;
};

// A WAV or FLAC recording whose first sample was taken at start_utc. Gives
// nullptr and the reason when the file cannot be read.
std::unique_ptr<AudioSource> open_recording(const std::string& path, double start_utc,
                                            std::string& error);

// Live input from a sound card, whether this build has it.
bool live_input_available();
// An ALSA capture device with so many channels (1: audio, 2: I/Q), at the
// rate nearest to 48 kHz it offers. Gives nullptr and the reason when the
// device cannot be opened or set up.
std::unique_ptr<AudioSource> open_live(const std::string& device, int channels, std::string& error);

}  // namespace demod_tool
