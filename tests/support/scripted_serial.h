// A serial device in virtual time for the port layer and the modem: bytes
// arrive at given times of a FakeClock, what the port sends is recorded
// with the time it was sent, and the modem lines and failures are set by
// the test. Nothing here sleeps.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "support/fake_platform.h"

namespace testing_support {

class ScriptedSerial : public platform::SerialDevice {
 public:
  explicit ScriptedSerial(FakeClock& clock) : clock_(clock) {}
  ~ScriptedSerial() override { clock_.next_input_ms = nullptr; }
  ScriptedSerial(const ScriptedSerial&) = delete;
  ScriptedSerial& operator=(const ScriptedSerial&) = delete;

  // Makes the clock's idle waits end for this line's input, and gives the
  // opener by which open_port opens this device; it records the settings it
  // was opened with. An open_status other than 0 makes the open fail with
  // that code.
  platform::SerialDeviceOpener install() {
    clock_.next_input_ms = [this] { return next_event_ms(); };
    return [this](const platform::LineSettings& line) {
      settings = line;
      ++opens;
      platform::OpenedDevice opened;
      if (open_status != 0) {
        opened.status = open_status;
        opened.detail = open_detail;
        opened.advice = open_advice;
      } else {
        opened.device =
            std::shared_ptr<platform::SerialDevice>(this, [](platform::SerialDevice*) {});
      }
      return opened;
    };
  }

  // The bytes arrive together at the given virtual time.
  void arrive(const std::string& bytes, std::int32_t at_ms) {
    for (char c : bytes)
      add(at_ms, static_cast<std::uint8_t>(c));
  }
  // One byte every interval_ms, the first at at_ms.
  void arrive_spread(const std::string& bytes, std::int32_t at_ms, std::int32_t interval_ms) {
    for (char c : bytes) {
      add(at_ms, static_cast<std::uint8_t>(c));
      at_ms += interval_ms;
    }
  }
  // Each time the port has sent trigger, reply arrives delay_ms later.
  void answer(std::string trigger, std::string reply, std::int32_t delay_ms = 0) {
    answers_.push_back({std::move(trigger), std::move(reply), delay_ms, 0});
  }
  // From at_ms on the device has failed with the code; bytes that arrived
  // before are still delivered.
  void fail_from(std::int32_t at_ms, int code) {
    fail_at_ms_ = at_ms;
    failure_ = code;
  }
  // Bytes that have arrived or will arrive and are not taken yet.
  std::size_t pending() const { return arrivals_.size(); }
  // When the next byte arrives or the device fails, whichever comes first.
  std::int32_t next_event_ms() const {
    if (!arrivals_.empty() && arrivals_.front().at_ms < fail_at_ms_) return arrivals_.front().at_ms;
    return fail_at_ms_;
  }

  int receive(std::uint8_t* data, int capacity) override {
    ++receive_calls;
    int count = 0;
    while (count < capacity && !arrivals_.empty() && arrivals_.front().at_ms <= clock_.now_ms &&
           arrivals_.front().at_ms < fail_at_ms_) {
      data[count++] = arrivals_.front().byte;
      arrivals_.erase(arrivals_.begin());
    }
    if (count == 0 && clock_.now_ms >= fail_at_ms_) return failure_;
    return count;
  }

  int transmit(const std::uint8_t* data, int count) override {
    if (clock_.now_ms >= fail_at_ms_) return failure_;
    const int taken = std::min(count, transmit_room);
    if (taken <= 0) return 0;
    if (transmit_room != INT_MAX) transmit_room -= taken;
    const std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(taken));
    sent += bytes;
    sent_log.push_back({clock_.now_ms, bytes});
    for (Answer& a : answers_) {
      if (a.searched_to > sent.size()) a.searched_to = 0;  // the test cleared sent
      for (std::size_t at; (at = sent.find(a.trigger, a.searched_to)) != std::string::npos;) {
        a.searched_to = at + a.trigger.size();
        arrive(a.reply, clock_.now_ms + a.delay_ms);
      }
    }
    return taken;
  }

  int modem_lines() override { return lines; }

  int set_flow_control(bool xon_xoff_on, bool rts_cts_on) override {
    if (++flow_control_calls >= flow_control_fails_from_call) return flow_control_failure;
    xon_xoff = xon_xoff_on;
    rts_cts = rts_cts_on;
    return 0;
  }

  void set_rts(bool on) override {
    rts = on;
    rts_changes.push_back(on);
  }

  // What the test sets.
  int lines = platform::MODEM_CTS | platform::MODEM_DSR;  // or a negative code
  int transmit_room = INT_MAX;                            // bytes the line takes from now on
  // The flow-control settings fail from this call on (1 is the first).
  int flow_control_fails_from_call = INT_MAX;
  int flow_control_failure = platform::SERIAL_FILE_IO_ERROR;
  std::int16_t open_status = 0;
  std::string open_detail;
  std::vector<std::string> open_advice;

  // What the port did.
  struct Sent {
    std::int32_t at_ms;
    std::string bytes;
  };
  std::string sent;
  std::vector<Sent> sent_log;
  platform::LineSettings settings;
  void set_wake_threshold(int bytes) override { wake_thresholds.push_back(bytes); }

  int opens = 0;
  std::vector<int> wake_thresholds;  // as the port set them, in order
  int flow_control_calls = 0;
  int receive_calls = 0;
  bool xon_xoff = true;  // a line as found: software flow control on, no handshake
  bool rts_cts = false;
  bool rts = true;
  std::vector<bool> rts_changes;

 private:
  struct Arrival {
    std::int32_t at_ms;
    std::uint8_t byte;
  };
  struct Answer {
    std::string trigger;
    std::string reply;
    std::int32_t delay_ms;
    std::size_t searched_to;
  };

  void add(std::int32_t at_ms, std::uint8_t byte) {
    const auto place = std::upper_bound(
        arrivals_.begin(), arrivals_.end(), at_ms,
        [](std::int32_t time, const Arrival& arrival) { return time < arrival.at_ms; });
    arrivals_.insert(place, {at_ms, byte});
  }

  FakeClock& clock_;
  std::vector<Arrival> arrivals_;
  std::vector<Answer> answers_;
  std::int32_t fail_at_ms_ = INT32_MAX;
  int failure_ = 0;
};

}  // namespace testing_support
