// Any bytes as a recording (WAV, FLAC or whatever libsndfile takes them
// for) through zavor-demod's reader and the whole demodulator chain, read
// and fed as zavor-demod does: every block and the chain's status stay
// finite, and no read or chunk of blocks grows beyond its bound.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_source.h"
#include "demod/demod.h"

namespace {

constexpr std::int64_t CHUNK = 4096;  // frames per read
// A FLAC frame of a few bytes can stand for seconds of samples: this much
// is enough to run the chain through its carrier search, the loop's lock
// and a frame, and keeps each input to a fraction of a second.
constexpr double MOST_SECONDS = 30;

void check(std::vector<demod::Block>& blocks) {
  // Four frames at most are gathered at once, and a chunk is far shorter
  // than a frame.
  if (blocks.size() > 4) std::abort();
  for (const demod::Block& b : blocks) {
    if (!std::isfinite(b.carrier_hz) || !std::isfinite(b.ebn0_db) || b.sample < 0) std::abort();
  }
  blocks.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a path: the bytes go to a file in memory.
  const int fd = memfd_create("recording", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  std::string error;
  const std::unique_ptr<demod_tool::AudioSource> source =
      demod_tool::open_recording("/proc/self/fd/" + std::to_string(fd), 0, error);
  close(fd);
  if (source == nullptr) {
    if (error.empty()) std::abort();
    return 0;
  }
  // What zavor-demod takes: audio in mono, I/Q in stereo, 8 kHz to 192 kHz.
  const int channels = source->channels();
  const double rate = source->sample_rate();
  if ((channels != 1 && channels != 2) || rate < 8000 || rate > 192000) return 0;

  demod::Demodulator demodulator({rate, channels == 2 ? demod::Input::IQ : demod::Input::AUDIO});
  std::vector<float> buffer;
  std::vector<demod::Block> blocks;
  const auto most = static_cast<std::int64_t>(MOST_SECONDS * rate);
  for (std::int64_t frames = 0; frames < most;) {
    const demod_tool::Read read = source->read(buffer, CHUNK);
    if (read.frames < 0 || read.frames > CHUNK ||
        buffer.size() != static_cast<std::size_t>(read.frames * channels)) {
      std::abort();
    }
    demodulator.process(buffer, blocks);
    check(blocks);
    frames += read.frames;
    if (read.ended) break;
  }
  demodulator.finish(blocks);
  check(blocks);
  const demod::Status status = demodulator.status();
  if (!std::isfinite(status.carrier_hz) || status.samples < 0) std::abort();
  return 0;
}
