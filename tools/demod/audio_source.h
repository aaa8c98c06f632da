// Where zavor-demod's samples come from: a recording (WAV, FLAC, raw samples,
// SigMF), standard input, a UDP stream or a sound card, behind one small
// interface, so that the demodulation loop is the same for all. The
// operating system's audio and network code stays in the readers' own files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// The system clock, UTC seconds since 1970.
double utc_now();

// The time of a recording's first sample, UTC seconds since 1970; without
// one, a file's first sample came its length before its last change (it was
// written as it was recorded), and a stream's is the clock's at its first
// sample.
using StartTime = std::optional<double>;

// A WAV or FLAC recording, or, for "-", such a stream on standard input.
// Gives nullptr and the reason when the file cannot be read.
std::unique_ptr<AudioSource> open_recording(const std::string& path, StartTime start,
                                            std::string& error);

// How raw samples are written: mono audio or interleaved I/Q.
struct SampleEncoding {
  enum Kind { U8, S8, S16LE, F32LE };
  const char* raw_name;    // for --raw
  const char* sigmf_name;  // SigMF's core:datatype
  Kind kind;
  int channels;  // 1: audio, 2: I/Q
};
// The encoding of a --raw name or a SigMF datatype; nullptr when unknown.
const SampleEncoding* raw_encoding(const std::string& name);
const SampleEncoding* sigmf_encoding(const std::string& name);
// The --raw names, for the usage text.
std::string raw_encoding_names();

// Raw samples at rate from a file, or from standard input ("-") or a pipe.
std::unique_ptr<AudioSource> open_raw(const std::string& path, const SampleEncoding& encoding,
                                      double rate, StartTime start, std::string& error);

// A SigMF recording: NAME.sigmf-meta beside NAME.sigmf-data (name may be
// either file's or the name without its extension). The encoding, the rate
// and the time of the first sample come from the metadata (start, when
// given, wins); a recording without a time is timed as a file.
std::unique_ptr<AudioSource> open_sigmf(const std::string& name, StartTime start,
                                        std::string& error);

// The start of a file of so many frames at rate that has none given.
double start_of_file(const std::string& path, std::int64_t frames, double rate);

// 16-bit little-endian mono audio in UDP datagrams at rate, as SDR programs
// send it, received on [address:]port; without an address on the loopback
// only. Timed by the clock at the first datagram; a stretch that came short
// of the clock (datagrams lost) is counted as an overrun and filled with
// silence, so that the times after it stay right.
std::unique_ptr<AudioSource> open_udp(const std::string& where, double rate, std::string& error);

// A source whose reads may wait (a pipe) read on a thread of its own, so
// that the line is served in between; reads give what has come.
std::unique_ptr<AudioSource> as_stream(std::unique_ptr<AudioSource> blocking, StartTime start);

// Live input from a sound card, whether this build has it.
bool live_input_available();
// An ALSA capture device with so many channels (1: audio, 2: I/Q), at the
// rate nearest to 48 kHz it offers. Gives nullptr and the reason when the
// device cannot be opened or set up.
std::unique_ptr<AudioSource> open_live(const std::string& device, int channels, std::string& error);

}  // namespace demod_tool
