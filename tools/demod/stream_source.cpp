// A source whose reads wait for a writer (standard input, a pipe) read on a
// thread of its own. The line's loop must never wait on a pipe: the
// program on the line would see nothing while the writer is slow. The
// thread queues what it reads (at most QUEUED_SECONDS, after which it waits,
// and so does the writer); reads take what is queued.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio_source.h"

namespace demod_tool {

namespace {

constexpr double QUEUED_SECONDS = 8;
constexpr double CHUNK_SECONDS = 0.05;

// What the reading thread and the source share; the thread keeps it alive
// while it waits in a read after the source has gone.
struct Shared {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<float> queued;
  bool ended = false;
  bool stop = false;
  std::string error;
};

class Stream final : public AudioSource {
 public:
  Stream(std::unique_ptr<AudioSource> blocking, StartTime start)
      : shared_(std::make_shared<Shared>()),
        started_(start.has_value()),
        start_utc_(start.value_or(0)),
        rate_(blocking->sample_rate()),
        channels_(blocking->channels()),
        description_(blocking->describe()) {
    const auto limit =
        static_cast<std::size_t>(QUEUED_SECONDS * rate_) * static_cast<std::size_t>(channels_);
    const auto chunk = static_cast<std::int64_t>(CHUNK_SECONDS * rate_) + 1;
    std::thread([shared = shared_, source = std::move(blocking), limit, chunk] {
      std::vector<float> buffer;
      for (;;) {
        const Read got = source->read(buffer, chunk);
        std::unique_lock lock(shared->mutex);
        shared->room.wait(lock, [&] { return shared->stop || shared->queued.size() < limit; });
        if (shared->stop) return;
        shared->queued.insert(shared->queued.end(), buffer.begin(), buffer.end());
        if (got.ended) {
          shared->ended = true;
          shared->error = got.error;
          return;
        }
      }
    }).detach();
  }
  ~Stream() override {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->room.notify_all();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  double sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  std::int64_t length() const override { return -1; }

  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    const std::lock_guard lock(shared_->mutex);
    const std::size_t whole = shared_->queued.size() / static_cast<std::size_t>(channels_);
    const std::size_t frames = std::min(whole, static_cast<std::size_t>(max_frames));
    const std::size_t values = frames * static_cast<std::size_t>(channels_);
    out.assign(shared_->queued.begin(),
               shared_->queued.begin() + static_cast<std::ptrdiff_t>(values));
    shared_->queued.erase(shared_->queued.begin(),
                          shared_->queued.begin() + static_cast<std::ptrdiff_t>(values));
    shared_->room.notify_all();
    if (frames > 0 && !started_) {
      start_utc_ = utc_now();
      started_ = true;
    }
    Read result{static_cast<std::int64_t>(frames), false, {}};
    if (shared_->ended && shared_->queued.size() < static_cast<std::size_t>(channels_)) {
      result.ended = true;
      result.error = shared_->error;
    }
    return result;
  }

  double time_of(std::int64_t frame) const override {
    return start_utc_ + static_cast<double>(frame) / rate_;
  }

  std::string describe() const override { return description_ + ", a stream"; }

 private:
  std::shared_ptr<Shared> shared_;
  bool started_;
  double start_utc_;
  double rate_;
  int channels_;
  std::string description_;
};

}  // namespace

std::unique_ptr<AudioSource> as_stream(std::unique_ptr<AudioSource> blocking, StartTime start) {
  return std::make_unique<Stream>(std::move(blocking), start);
}

}  // namespace demod_tool
