#include "platform/serial_port.h"

// Placeholder until the serial layer lands: no port can be opened.
namespace platform {

SerialPort open_port(std::int16_t, std::int32_t, char, std::int16_t, std::int16_t) {
  SerialPort port;
  port.status = -2;
  return port;
}
std::int16_t set_xon_xoff(SerialPort&, std::int16_t) { return 0; }
std::int16_t set_rts_cts(SerialPort&, std::int16_t) { return 0; }
std::int16_t cts_asserted(SerialPort&) { return 0; }
std::int16_t dsr_asserted(SerialPort&) { return 0; }
std::int16_t write_string(SerialPort& port, const char*, std::int16_t) { return port.status; }
std::int16_t read_line(SerialPort&, char* buffer, std::int16_t, std::int16_t, std::int32_t) {
  buffer[0] = '\0';
  return SERIAL_BUFFER_EMPTY;
}
std::int16_t read_byte(SerialPort&) { return SERIAL_BUFFER_EMPTY; }
std::int16_t clear_rx_buffer(SerialPort&) { return 0; }
std::int16_t rx_buffer_empty(SerialPort&) { return 1; }
const char* status_text(std::int16_t code) { return code == 0 ? "Success" : "Unknown error code"; }
void set_serial_device_path(std::string) {}

}  // namespace platform
