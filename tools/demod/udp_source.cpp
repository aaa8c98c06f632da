// Audio in UDP datagrams, as gqrx and SDR++ send it: 16-bit little-endian
// mono samples, nothing else in a datagram. There is no sequence number, so
// losses are found by the clock: a stretch in which fewer samples came than
// the rate gives, by more than LOSS_SECONDS, is counted as an overrun and
// filled with silence, and the times after it stay right.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "audio_source.h"

namespace demod_tool {

namespace {

// More than the sender's bursts and the scheduling of both ends.
constexpr double LOSS_SECONDS = 0.5;
// A second of audio at 192 kHz, 16 bits: several passes of the line's loop.
constexpr int RECEIVE_BUFFER = 1 << 20;
// Every read takes all the socket holds, so that the system's buffer never
// runs over; what the demodulator has not taken yet waits here, up to so
// many seconds, beyond which it is lost and counted.
constexpr double QUEUED_SECONDS = 30;

class UdpInput final : public AudioSource {
 public:
  UdpInput(int fd, std::string where, double rate)
      : fd_(fd), where_(std::move(where)), rate_(rate) {}
  ~UdpInput() override { close(fd_); }
  UdpInput(const UdpInput&) = delete;
  UdpInput& operator=(const UdpInput&) = delete;

  double sample_rate() const override { return rate_; }
  int channels() const override { return 1; }
  std::int64_t length() const override { return -1; }
  int overruns() const override { return overruns_; }

  Read read(std::vector<float>& out, std::int64_t max_frames) override {
    while (receive()) {
    }
    const std::size_t n = std::min(queued_.size(), static_cast<std::size_t>(max_frames));
    out.assign(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
    return {static_cast<std::int64_t>(n), false, {}};
  }

  double time_of(std::int64_t frame) const override {
    return start_utc_ + static_cast<double>(frame) / rate_;
  }

  std::string describe() const override {
    return "UDP " + where_ + ", " + std::to_string(static_cast<long long>(rate_)) +
           " Hz, 16-bit mono";
  }

 private:
  // One datagram into the queue; false when none is waiting.
  bool receive() {
    unsigned char bytes[65536];
    const ssize_t n = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n <= 0) return false;
    const double now = utc_now();
    const std::int64_t samples = n / 2;
    if (!started_) {
      started_ = true;
      start_utc_ = now - static_cast<double>(samples) / rate_;
      anchor_utc_ = start_utc_;
    }
    // Samples the clock says should have come by now, against those that did.
    const std::int64_t due = static_cast<std::int64_t>((now - anchor_utc_) * rate_);
    const std::int64_t short_by = due - (received_ + samples);
    if (short_by > static_cast<std::int64_t>(LOSS_SECONDS * rate_)) {
      ++overruns_;
      queued_.insert(queued_.end(), static_cast<std::size_t>(short_by), 0.0f);
      received_ += short_by;
    } else if (short_by < 0) {
      // A sender a little ahead of this clock moves the reckoning with it.
      anchor_utc_ -= static_cast<double>(-short_by) / rate_;
    }
    received_ += samples;
    for (std::int64_t i = 0; i < samples; ++i) {
      const auto value = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      queued_.push_back(static_cast<float>(value) / 32768.0f);
    }
    const auto limit = static_cast<std::size_t>(QUEUED_SECONDS * rate_);
    if (queued_.size() > limit) {
      ++overruns_;
      queued_.erase(queued_.begin(),
                    queued_.begin() + static_cast<std::ptrdiff_t>(queued_.size() - limit));
    }
    return true;
  }

  int fd_;
  std::string where_;
  double rate_;
  bool started_ = false;
  double start_utc_ = 0;
  double anchor_utc_ = 0;      // the time of sample 0 by the reckoning
  std::int64_t received_ = 0;  // samples, the silence for losses included
  std::deque<float> queued_;
  int overruns_ = 0;
};

}  // namespace

std::unique_ptr<AudioSource> open_udp(const std::string& where, double rate, std::string& error) {
  // Without an address, the loopback only: nothing from the network unasked.
  std::string host = "127.0.0.1", port = where;
  const std::size_t colon = where.rfind(':');
  if (colon != std::string::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (failed != 0) {
    error = "UDP " + where + ": " + gai_strerror(failed);
    return nullptr;
  }
  int fd = -1;
  int saved = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER, sizeof RECEIVE_BUFFER);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      saved = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "UDP " + where + ": " + std::strerror(saved);
    return nullptr;
  }
  return std::make_unique<UdpInput>(fd, host + ":" + port, rate);
}

}  // namespace demod_tool
