// Raw samples as SDR programs write them (rtl_fm, rtl_sdr, csdr, sox -t raw,
// gqrx and SDR++ raw recordings): no header, the encoding and the rate
// given by the user or by SigMF metadata.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "audio_source.h"

namespace demod_tool {

namespace {

// One row per encoding: its name as raw input, its SigMF name, how one value is stored, and the
// channels, where 2 means I/Q pairs. raw_encoding and sigmf_encoding hand out pointers into this
// table, and RawInput keeps a reference to the encoding it is given, so the rows need static
// storage. raw_encoding_names lists them in this order.
constexpr SampleEncoding ENCODINGS[] = {
    {"s16le", "ri16_le", SampleEncoding::S16LE, 1},
    {"f32le", "rf32_le", SampleEncoding::F32LE, 1},
    {"u8", "ru8", SampleEncoding::U8, 1},
    {"s8", "ri8", SampleEncoding::S8, 1},
    {"cu8", "cu8", SampleEncoding::U8, 2},
    {"cs8", "ci8", SampleEncoding::S8, 2},
    {"cs16le", "ci16_le", SampleEncoding::S16LE, 2},
    {"cf32le", "cf32_le", SampleEncoding::F32LE, 2},
};

// Bytes of one value, not of a frame: callers multiply by the channels, so cs16le has 2 * 2 = 4
// bytes a frame.
int value_bytes(SampleEncoding::Kind kind) {
  switch (kind) {
    case SampleEncoding::U8:
    case SampleEncoding::S8:
      return 1;
    case SampleEncoding::S16LE:
      return 2;
    case SampleEncoding::F32LE:
      return 4;
  }
  return 1;
}

// Scales one stored value to about -1 to 1; floats pass through unscaled. p needs
// value_bytes(kind) readable bytes.
float value_at(const unsigned char* p, SampleEncoding::Kind kind) {
  switch (kind) {
    case SampleEncoding::U8:
      // Unsigned bytes have their middle between 127 and 128, so 0 becomes -0.996 and 255 becomes
      // +0.996, with no offset left over.
      return (static_cast<float>(p[0]) - 127.5f) / 128.0f;
    case SampleEncoding::S8:
      return static_cast<float>(static_cast<signed char>(p[0])) / 128.0f;
    case SampleEncoding::S16LE:
      // Put together from bytes, so the result does not depend on the machine's byte order; the
      // cast to 16 bits brings the sign back: 0x00 0x80 gives -32768, hence -1.0.
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case SampleEncoding::F32LE: {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      float x = 0;
      // The bits are copied because reading them through a float pointer would break the aliasing
      // rules.
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
  }
  return 0;
}

// Raw samples from a file descriptor: a regular file (its length known) or a
// pipe, whose reads wait for the writer.
class RawInput final : public AudioSource {
 public:
  // frames is the length of a regular file, or -1 for a stream; read() and length() both go by it.
  // With own set, the descriptor is closed by the destructor. The encoding is kept by reference
  // and must outlive this object.
  RawInput(int fd, bool own, std::string name, const SampleEncoding& encoding, double rate,
           double start_utc, std::int64_t frames)
      : fd_(fd),
        own_(own),
        name_(std::move(name)),
        encoding_(encoding),
        frame_bytes_(value_bytes(encoding.kind) * encoding.channels),
        rate_(rate),
        start_utc_(start_utc),
        frames_(frames) {}
  ~RawInput() override {
    if (own_) close(fd_);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  double sample_rate() const override { return rate_; }
  int channels() const override { return encoding_.channels; }
  std::int64_t length() const override { return frames_; }

  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    // max_frames must be at least 1: partial_ is always shorter than one frame, so it then fits in
    // the buffer. Receiver::feed returns before reading when it wants nothing.
    bytes_.resize(static_cast<std::size_t>(max_frames * frame_bytes_));
    // Bytes of a frame cut by the last read come first.
    std::size_t have = partial_.size();
    std::copy(partial_.begin(), partial_.end(), bytes_.begin());
    Read result;
    while (have < bytes_.size()) {
      const ssize_t n = ::read(fd_, bytes_.data() + have, bytes_.size() - have);
      // A signal interrupted the call before any byte came; nothing is lost by asking again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Frames read before the failure are still converted below and go out together with the
        // error.
        result.error = name_ + ": " + std::strerror(errno);
        result.ended = true;
        break;
      }
      // End of the file, or the writer closed the pipe. Bytes of an unfinished last frame are
      // never given out.
      if (n == 0) {
        result.ended = true;
        break;
      }
      have += static_cast<std::size_t>(n);
      // A pipe gives what it has: that is enough for this read.
      if (frames_ < 0) break;
    }
    // Only whole frames are handed on. With cs16le, 10 bytes make 2 frames of 4, and the 2 bytes
    // left over wait in partial_ for the next call. A pipe that gave less than one frame yields 0
    // frames without ended being set.
    const std::size_t whole = have / static_cast<std::size_t>(frame_bytes_);
    const std::size_t used = whole * static_cast<std::size_t>(frame_bytes_);
    partial_.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(used),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(have));
    const int step = value_bytes(encoding_.kind);
    out.resize(whole * static_cast<std::size_t>(encoding_.channels));
    // Values keep their order in the input, so I/Q pairs come out interleaved and out holds frames
    // times channels values.
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = value_at(bytes_.data() + i * static_cast<std::size_t>(step), encoding_.kind);
    result.frames = static_cast<std::int64_t>(whole);
    return result;
  }

  double time_of(std::int64_t frame) const override {
    // A stream is built with start_utc_ 0, so here its times merely count seconds from the first
    // frame; open_raw passes the start to as_stream instead.
    return start_utc_ + static_cast<double>(frame) / rate_;
  }

  std::string describe() const override {
    return std::string("raw ") + encoding_.raw_name + ", " +
           std::to_string(static_cast<long long>(rate_)) + " Hz" +
           (encoding_.channels == 2 ? ", I/Q" : "");
  }

 private:
  int fd_;
  bool own_;
  std::string name_;
  const SampleEncoding& encoding_;
  int frame_bytes_;
  double rate_;
  double start_utc_;
  std::int64_t frames_;
  std::vector<unsigned char> bytes_;
  std::vector<unsigned char> partial_;
};

}  // namespace

double utc_now() {
  // Seconds since 1970 with their fraction, from the wall clock, so the value may jump when the
  // clock is set.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const SampleEncoding* raw_encoding(const std::string& name) {
  for (const SampleEncoding& row : ENCODINGS) {
    if (name == row.raw_name) return &row;
  }
  // Null tells the caller that the name is unknown; the match is exact, including case.
  return nullptr;
}

const SampleEncoding* sigmf_encoding(const std::string& name) {
  for (const SampleEncoding& row : ENCODINGS) {
    if (name == row.sigmf_name) return &row;
  }
  return nullptr;
}

std::string raw_encoding_names() {
  std::string names;
  for (const SampleEncoding& row : ENCODINGS)
    names += std::string(names.empty() ? "" : ", ") + row.raw_name;
  return names;
}

// Takes the file's modification time as the moment its last frame was written and counts back:
// 480000 frames at 48000 Hz start 10 s before it. A file copied without its times therefore gets a
// wrong start. Returns 0 when the file cannot be examined; rate must not be 0.
double start_of_file(const std::string& path, std::int64_t frames, double rate) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return 0;
  const double modified =
      static_cast<double>(s.st_mtim.tv_sec) + static_cast<double>(s.st_mtim.tv_nsec) * 1e-9;
  return modified - static_cast<double>(frames) / rate;
}

std::unique_ptr<AudioSource> open_raw(const std::string& path, const SampleEncoding& encoding,
                                      double rate, StartTime start, std::string& error) {
  // Descriptor 0 is not ours to close, hence own is false, and -1 marks the length as unknown even
  // if a file was redirected to it.
  if (path == "-") {
    return as_stream(std::make_unique<RawInput>(0, false, "standard input", encoding, rate, 0, -1),
                     start);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat s {};
  if (fd < 0 || fstat(fd, &s) != 0) {
    // The message is made before close, which may change errno.
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // Opening a directory for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(s.st_mode)) {
    close(fd);
    error = path + ": Is a directory";
    return nullptr;
  }
  if (!S_ISREG(s.st_mode)) {
    return as_stream(std::make_unique<RawInput>(fd, true, path, encoding, rate, 0, -1), start);
  }
  // The division drops a cut last frame: 1003 bytes of cs16le count as 250 frames.
  const std::int64_t frames =
      static_cast<std::int64_t>(s.st_size) / (value_bytes(encoding.kind) * encoding.channels);
  return std::make_unique<RawInput>(fd, true, path, encoding, rate,
                                    start ? *start : start_of_file(path, frames, rate), frames);
}

}  // namespace demod_tool
