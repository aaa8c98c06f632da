// read_line over a scripted line in virtual time. The input: a byte that
// chooses the terminator (below 128: CR LF, else the next byte), one for
// the buffer size (-4 to 251), one for the handshake and a failing device,
// one for the time between bytes and one for the time-out; the rest arrives
// on the line. Every line read must end inside its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace {

class VirtualClock : public platform::Clock {
 public:
  std::int32_t clock_ms() override { return now_ms; }
  void pause_ms(std::int32_t ms) override { now_ms += std::max(ms, 0); }
  void idle(std::int32_t max_ms) override { now_ms += std::max(max_ms, 1); }
  std::int32_t ms_to_next_second() override { return 1000 - now_ms % 1000; }
  platform::CalendarTime utc_now() override { return {1994, 8, 21, 12, 0, 0}; }
  std::int32_t now_ms = 0;
};

class ScriptedLine : public platform::SerialDevice {
 public:
  ScriptedLine(const VirtualClock& clock, std::vector<std::uint8_t> bytes, int interval_ms,
               bool fails_at_end)
      : clock_(clock),
        bytes_(std::move(bytes)),
        interval_ms_(interval_ms),
        fails_at_end_(fails_at_end) {}

  int receive(std::uint8_t* data, int capacity) override {
    int count = 0;
    while (count < capacity && next_ < bytes_.size() &&
           static_cast<std::int64_t>(next_) * interval_ms_ <= clock_.now_ms) {
      data[count++] = bytes_[next_++];
    }
    if (count == 0 && next_ == bytes_.size() && fails_at_end_)
      return platform::SERIAL_FILE_IO_ERROR;
    return count;
  }
  int transmit(const std::uint8_t*, int count) override { return count; }
  int modem_lines() override { return platform::MODEM_CTS | platform::MODEM_DSR; }
  int set_flow_control(bool, bool) override { return 0; }
  void set_rts(bool) override {}

  bool delivered() const { return next_ == bytes_.size(); }

 private:
  const VirtualClock& clock_;
  std::vector<std::uint8_t> bytes_;
  int interval_ms_;
  bool fails_at_end_;
  std::size_t next_ = 0;
};

constexpr std::size_t HEADER = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  const std::int16_t terminator = data[0] < 128 ? -1 : data[1];
  const std::int16_t buffer_size = static_cast<std::int16_t>(data[2] - 4);
  const bool handshake = (data[3] & 1) != 0;
  const bool fails_at_end = (data[3] & 2) != 0;
  const int interval_ms = data[4];
  const std::int32_t timeout_ms = data[5] * 4;

  VirtualClock clock;
  auto line = std::make_shared<ScriptedLine>(
      clock, std::vector<std::uint8_t>(data + HEADER, data + size), interval_ms, fails_at_end);
  const platform::SerialDeviceOpener opener = [&line](const platform::LineSettings&) {
    platform::OpenedDevice opened;
    opened.device = line;
    return opened;
  };
  platform::SerialPort port = platform::open_port(0, 9600, 'N', 8, 1, {}, opener);
  if (port.status != platform::SERIAL_SUCCESS) std::abort();
  if (handshake) platform::set_rts_cts(port, 1);

  // Exactly the buffer's size, so that a byte written beyond it is seen.
  const std::size_t allocated = static_cast<std::size_t>(std::max<int>(buffer_size, 1));
  const auto buffer = std::make_unique<char[]>(allocated);
  for (int reads = 0; reads < 10000; ++reads) {
    const std::int16_t result =
        platform::read_line(port, clock, buffer.get(), buffer_size, terminator, timeout_ms);
    if (buffer_size < 1) {
      if (result != platform::SERIAL_INVALID_PARAMETER) std::abort();
      break;
    }
    if (std::memchr(buffer.get(), '\0', allocated) == nullptr) std::abort();
    if (result == platform::SERIAL_BUFFER_EMPTY && line->delivered() &&
        platform::rx_buffer_empty(port)) {
      break;
    }
    if (result < 0 && result != platform::SERIAL_BUFFER_EMPTY &&
        result != platform::SERIAL_USER_BUFFER_OVERFLOW) {
      break;  // the device has failed
    }
  }
  port = platform::SerialPort{};
  return 0;
}
