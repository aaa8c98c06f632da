// Recordings through libsndfile: files, and a stream on standard input.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// libsndfile reads WAV from a pipe through sf_open_fd, but not FLAC: its
// FLAC reader goes back to the start once it has seen the first bytes. This
// reader of a pipe keeps the first bytes, so that it may, and reads on
// from there; nothing else is kept.
class PipeReader {
 public:
  static constexpr std::size_t KEPT = 65536;
  explicit PipeReader(int fd) : fd_(fd) {}

  static SF_VIRTUAL_IO calls() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void*) -> sf_count_t { return -1; };
    io.seek = [](sf_count_t offset, int whence, void* self) {
      return static_cast<PipeReader*>(self)->seek(offset, whence);
    };
    io.read = [](void* to, sf_count_t count, void* self) {
      return static_cast<PipeReader*>(self)->read(static_cast<char*>(to), count);
    };
    io.tell = [](void* self) { return static_cast<PipeReader*>(self)->position_; };
    return io;
  }

 private:
  sf_count_t seek(sf_count_t offset, int whence) {
    const sf_count_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? position_ + offset
                                                   : -1;
    if (target < 0) return -1;
    if (target < static_cast<sf_count_t>(kept_.size()) || target == consumed_) {
      position_ = target;
      return position_;
    }
    if (target < consumed_) return -1;
    char skip[4096];
    position_ = consumed_;
    while (position_ < target) {
      const sf_count_t want = std::min<sf_count_t>(sizeof skip, target - position_);
      if (read(skip, want) < want) return -1;
    }
    return position_;
  }

  sf_count_t read(char* to, sf_count_t count) {
    sf_count_t done = 0;
    // From the bytes kept, then from the pipe.
    while (done < count && position_ < static_cast<sf_count_t>(kept_.size()) &&
           position_ < consumed_) {
      to[done++] = kept_[static_cast<std::size_t>(position_++)];
    }
    if (done < count && position_ != consumed_) return done;
    while (done < count) {
      const ssize_t n = ::read(fd_, to + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (kept_.size() < KEPT && static_cast<sf_count_t>(kept_.size()) == consumed_) {
        const std::size_t keep = std::min(KEPT - kept_.size(), static_cast<std::size_t>(n));
        kept_.insert(kept_.end(), to + done, to + done + keep);
      }
      done += n;
      consumed_ += n;
      position_ += n;
    }
    return done;
  }

  int fd_;
  std::vector<char> kept_;
  sf_count_t consumed_ = 0;
  sf_count_t position_ = 0;
};

// A recording read from a pipe, through the reader above.
class PipedRecording final : public AudioSource {
 public:
  PipedRecording() : reader_(0), calls_(PipeReader::calls()) {}
  ~PipedRecording() override {
    if (file_ != nullptr) sf_close(file_);
  }
  PipedRecording(const PipedRecording&) = delete;
  PipedRecording& operator=(const PipedRecording&) = delete;
  bool open() {
    file_ = sf_open_virtual(&calls_, SFM_READ, &info_, &reader_);
    return file_ != nullptr;
  }

  double sample_rate() const override { return info_.samplerate; }
  int channels() const override { return info_.channels; }
  std::int64_t length() const override { return -1; }
  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    out.resize(static_cast<std::size_t>(max_frames * info_.channels));
    const sf_count_t got = sf_readf_float(file_, out.data(), max_frames);
    out.resize(static_cast<std::size_t>(got * info_.channels));
    return {got, got < max_frames, {}};
  }
  double time_of(std::int64_t) const override { return 0; }
  std::string describe() const override {
    return std::to_string(info_.samplerate) + " Hz, " + std::to_string(info_.channels) +
           (info_.channels == 1 ? " channel" : " channels");
  }

 private:
  PipeReader reader_;
  SF_VIRTUAL_IO calls_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// Whether the pipe on standard input begins with FLAC's mark, looked at
// without taking it: tee(2) copies from a pipe without consuming.
bool pipe_holds_flac() {
  int copy[2];
  if (pipe(copy) != 0) return false;
  std::string head;
  // A stream shorter than the mark is not waited for without end.
  for (int tries = 0; head.size() < 4 && tries < 500; ++tries) {
    const ssize_t n = tee(0, copy[1], 4, 0);
    if (n <= 0) break;
    char bytes[4];
    const ssize_t got = ::read(copy[0], bytes, static_cast<std::size_t>(n));
    if (got <= 0) break;
    // tee gives the pipe's first bytes each time: wait until there are four.
    head.assign(bytes, static_cast<std::size_t>(got));
    if (head.size() < 4) usleep(10000);
  }
  close(copy[0]);
  close(copy[1]);
  return head == "fLaC";
}

std::unique_ptr<AudioSource> open_standard_input(StartTime start, std::string& error) {
  struct stat s {};
  if (fstat(0, &s) == 0 && S_ISFIFO(s.st_mode) && pipe_holds_flac()) {
    auto piped = std::make_unique<PipedRecording>();
    if (!piped->open()) {
      error = std::string("standard input: ") + sf_strerror(nullptr);
      return nullptr;
    }
    return as_stream(std::move(piped), start);
  }
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(0, SFM_READ, &info, 0);
  if (file == nullptr) {
    error = std::string("standard input: ") + sf_strerror(nullptr);
    return nullptr;
  }
  return as_stream(std::make_unique<Recording>(file, info, 0), start);
}

}  // namespace

std::unique_ptr<AudioSource> open_recording(const std::string& path, StartTime start,
                                            std::string& error) {
  if (path == "-") return open_standard_input(start, error);
  // The system's own words when there is no such file or it may not be read.
  struct stat s {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &s) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  close(fd);
  if (S_ISDIR(s.st_mode)) {
    error = path + ": Is a directory";
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = path + ": not a WAV or FLAC recording (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  const double first = start ? *start : start_of_file(path, info.frames, info.samplerate);
  return std::make_unique<Recording>(file, info, first);
}

}  // namespace demod_tool
