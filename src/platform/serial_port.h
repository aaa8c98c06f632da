// The serial-port layer: one port object with receive and transmit buffers
// of 1050 bytes, byte and line reads with time-outs, the modem lines and
// the status codes with their texts. Under it sits a SerialDevice: the real
// termios device or a test one.
//
// (Declarations only for now; the implementation arrives with the modem work.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr std::int16_t SERIAL_SUCCESS = 0;
inline constexpr std::int16_t SERIAL_BUFFER_EMPTY = -8;
inline constexpr int SERIAL_BUFFER_SIZE = 1050;

class SerialDevice;

struct SerialPort {
  std::int16_t status = 0;
  // Buffers, handshake state and the device are the layer's own.
  struct State;
  std::shared_ptr<State> state;
};

SerialPort open_port(std::int16_t port, std::int32_t speed, char parity, std::int16_t data_bits,
                     std::int16_t stop_bits);
std::int16_t set_xon_xoff(SerialPort& port, std::int16_t enable);
std::int16_t set_rts_cts(SerialPort& port, std::int16_t enable);
std::int16_t cts_asserted(SerialPort& port);
std::int16_t dsr_asserted(SerialPort& port);
std::int16_t write_string(SerialPort& port, const char* text, std::int16_t terminator);
std::int16_t read_line(SerialPort& port, char* buffer, std::int16_t size, std::int16_t terminator,
                       std::int32_t timeout_ms);
std::int16_t read_byte(SerialPort& port);
std::int16_t clear_rx_buffer(SerialPort& port);
std::int16_t rx_buffer_empty(SerialPort& port);
const char* status_text(std::int16_t code);

// The device path to open in place of the one the port index names (the
// DEVICE configuration key); empty for none.
void set_serial_device_path(std::string path);

}  // namespace platform
