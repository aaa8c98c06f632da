// The serial-port layer: one port object with receive and transmit buffers
// of 1050 bytes, byte and line reads with time-outs, the modem lines and
// the status codes with their texts. Under it sits a SerialDevice: the real
// termios device or a test one.
//
// There are no interrupts here: every operation on a port first moves what
// the device has received into the receive buffer (as far as the handshake
// allows) and hands queued bytes to the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Clock;

// The status codes, each with its text in status_text: 0 to -39 without -29,
// and -601 to -619 (the file transfer codes, which this program never gives).
inline constexpr std::int16_t SERIAL_SUCCESS = 0;
inline constexpr std::int16_t SERIAL_GENERAL_ERROR = -1;
inline constexpr std::int16_t SERIAL_INVALID_PORT = -2;
inline constexpr std::int16_t SERIAL_IN_USE = -3;
inline constexpr std::int16_t SERIAL_INVALID_BUFFER_SIZE = -4;
inline constexpr std::int16_t SERIAL_NO_MEMORY = -5;
inline constexpr std::int16_t SERIAL_NOT_SET_UP = -6;
inline constexpr std::int16_t SERIAL_INVALID_PARAMETER = -7;
inline constexpr std::int16_t SERIAL_BUFFER_EMPTY = -8;
inline constexpr std::int16_t SERIAL_BUFFER_FULL = -9;
inline constexpr std::int16_t SERIAL_TIMEOUT = -10;
inline constexpr std::int16_t SERIAL_CTS_LOW = -11;
inline constexpr std::int16_t SERIAL_CD_LOW = -12;
inline constexpr std::int16_t SERIAL_DSR_LOW = -13;
inline constexpr std::int16_t SERIAL_NO_UART = -14;  // "No 8250 present"
inline constexpr std::int16_t SERIAL_XMODEM_STATUS = -15;
inline constexpr std::int16_t SERIAL_USER_ABORT = -16;
inline constexpr std::int16_t SERIAL_FILE_IO_ERROR = -17;
inline constexpr std::int16_t SERIAL_XMODEM_STATUS_2 = -18;
inline constexpr std::int16_t SERIAL_NOT_WIDE_TRACK = -19;
inline constexpr std::int16_t SERIAL_HARDWARE_CONFLICT = -20;
inline constexpr std::int16_t SERIAL_CRC_MODE = -21;
inline constexpr std::int16_t SERIAL_MODEM_NOT_OK = -22;
inline constexpr std::int16_t SERIAL_NO_MODEM_RESPONSE = -23;
inline constexpr std::int16_t SERIAL_NOT_SUPPORTED = -24;
inline constexpr std::int16_t SERIAL_ILLEGAL_BAUD_RATE = -25;
inline constexpr std::int16_t SERIAL_ILLEGAL_PARITY = -26;
inline constexpr std::int16_t SERIAL_ILLEGAL_WORD_LENGTH = -27;
inline constexpr std::int16_t SERIAL_ILLEGAL_STOP_BITS = -28;
inline constexpr std::int16_t SERIAL_DRIVER_NOT_INSTALLED = -30;
inline constexpr std::int16_t SERIAL_USER_BUFFER_OVERFLOW = -31;
inline constexpr std::int16_t SERIAL_CONNECT_FAILURE = -32;
inline constexpr std::int16_t SERIAL_DOS_EXTENDER_ERROR = -33;
inline constexpr std::int16_t SERIAL_ILLEGAL_BOARD = -34;
inline constexpr std::int16_t SERIAL_BOARD_IN_USE = -35;
inline constexpr std::int16_t SERIAL_BLOCKED_BY_HANDSHAKE = -36;
inline constexpr std::int16_t SERIAL_TOO_MANY_PORTS = -37;
inline constexpr std::int16_t SERIAL_ILLEGAL_IRQ = -38;
inline constexpr std::int16_t SERIAL_IRQ_IN_USE = -39;
inline constexpr std::int16_t SERIAL_XFER_NO_BUFFER = -601;
inline constexpr std::int16_t SERIAL_XFER_CANNOT_OPEN_FILE = -602;
inline constexpr std::int16_t SERIAL_XFER_NAK_BUFFER_FULL = -603;
inline constexpr std::int16_t SERIAL_XFER_ACK_BUFFER_FULL = -604;
inline constexpr std::int16_t SERIAL_XFER_USER_ABORT = -605;
inline constexpr std::int16_t SERIAL_XFER_REMOTE_ABORT = -606;
inline constexpr std::int16_t SERIAL_XFER_FILE_IO_ERROR = -607;
inline constexpr std::int16_t SERIAL_XFER_PACKET_TIMEOUT = -608;
inline constexpr std::int16_t SERIAL_XFER_BAD_PACKET_SIZE = -609;
inline constexpr std::int16_t SERIAL_XFER_TOO_MANY_ERRORS = -610;
inline constexpr std::int16_t SERIAL_XFER_INTERNAL_ERROR = -611;
inline constexpr std::int16_t SERIAL_XFER_BLOCK_BUFFER_FULL = -612;
inline constexpr std::int16_t SERIAL_XFER_EOT_BUFFER_FULL = -613;
inline constexpr std::int16_t SERIAL_XFER_PROTOCOL_ERROR = -614;
inline constexpr std::int16_t SERIAL_XFER_CHAR_BUFFER_FULL = -615;
inline constexpr std::int16_t SERIAL_XFER_NO_CHARACTER = -616;
inline constexpr std::int16_t SERIAL_XFER_CHARACTER_TIMEOUT = -617;
inline constexpr std::int16_t SERIAL_XFER_LOST_CARRIER = -618;
inline constexpr std::int16_t SERIAL_XFER_NO_FILES_SENT = -619;

inline constexpr int SERIAL_BUFFER_SIZE = 1050;
// RTS goes off when the receive buffer holds this many bytes (75 %) and on
// again once it is down to RTS_ON_LEVEL (25 %).
inline constexpr int RTS_OFF_LEVEL = 787;
inline constexpr int RTS_ON_LEVEL = 262;
static_assert(RTS_OFF_LEVEL == SERIAL_BUFFER_SIZE * 3 / 4);
static_assert(RTS_ON_LEVEL == SERIAL_BUFFER_SIZE / 4);

// Bits of the modem lines as an 8250's modem status register shows them.
inline constexpr int MODEM_CTS = 0x10;
inline constexpr int MODEM_DSR = 0x20;

// The UART's clock: a speed is programmed as the divisor 115200 / speed.
inline constexpr std::int32_t UART_BASE_RATE = 115200;

// What lies under a port: a line that bytes arrive on and leave by.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Moves up to capacity received bytes into data without waiting; gives how
  // many (0 when none is there) or a negative status code when the device has
  // failed (it has gone away).
  virtual int receive(std::uint8_t* data, int capacity) = 0;
  // Hands up to count bytes to the line without waiting; gives how many it
  // took (0 when it cannot take more now) or a negative status code.
  virtual int transmit(const std::uint8_t* data, int count) = 0;
  // The modem lines as MODEM_CTS and MODEM_DSR bits, or a negative status
  // code when the device cannot report them.
  virtual int modem_lines() = 0;
  // Software (XON/XOFF) and hardware (RTS/CTS) flow control; 0 or a
  // negative status code.
  virtual int set_flow_control(bool xon_xoff, bool rts_cts) = 0;
  // The receive buffer crossed a handshake level: RTS is to follow.
  virtual void set_rts(bool on) = 0;
  // How many bytes must wait in the device before a wait for input on it
  // ends (1 to 255); reading still takes whatever is there.
  virtual void set_wake_threshold(int bytes) { (void)bytes; }
};

// The line a device is opened with.
struct LineSettings {
  std::string path;           // the device file
  std::int32_t speed = 9600;  // bits per second, as the UART divisor gives it
  char parity = 'N';          // 'N', 'O', 'E', 'M' or 'S'
  std::int16_t data_bits = 8;
  std::int16_t stop_bits = 1;
};

struct OpenedDevice {
  std::shared_ptr<SerialDevice> device;  // none when the open failed
  std::int16_t status = SERIAL_SUCCESS;
  // For a failed open: the system's reason with the device path, and a hint
  // where one helps; empty otherwise.
  std::string detail;
  // For a failed open that the user can mend: what to do, line by line.
  std::vector<std::string> advice;
};

using SerialDeviceOpener = std::function<OpenedDevice(const LineSettings&)>;

struct SerialPort {
  std::int16_t status = 0;
  // Set by a failed open_port when the system gave a reason: one line of
  // text (no line end) naming the device.
  std::string failure_detail;
  std::vector<std::string> failure_advice;  // lines without line ends
  // Buffers, handshake state and the device are the layer's own.
  struct State;
  std::shared_ptr<State> state;
};

// Opens the device named by device_path, or the one the port index names
// when the path is empty (no DEVICE key). The arguments are checked first;
// then the opener is asked for the device, or without one the system's
// termios device is opened (a test gives an opener of its own).
SerialPort open_port(std::int16_t port, std::int32_t speed, char parity, std::int16_t data_bits,
                     std::int16_t stop_bits, const std::string& device_path = {},
                     const SerialDeviceOpener& opener = {});
std::int16_t set_xon_xoff(SerialPort& port, std::int16_t enable);
std::int16_t set_rts_cts(SerialPort& port, std::int16_t enable);
std::int16_t cts_asserted(SerialPort& port);
std::int16_t dsr_asserted(SerialPort& port);
// Terminator -1 appends nothing; 0 to 255 appends that byte.
std::int16_t write_string(SerialPort& port, const char* text, std::int16_t terminator);
// Terminator -1 ends a line at CR LF; 0 to 255 ends it at that byte. The
// time-out runs on the clock, which idles while the line is empty.
std::int16_t read_line(SerialPort& port, Clock& clock, char* buffer, std::int16_t size,
                       std::int16_t terminator, std::int32_t timeout_ms);
std::int16_t read_byte(SerialPort& port);
// A wait for input ends for the line only once this many bytes (1 to 255)
// have arrived, so that a reader that only needs a whole block is not woken
// for each byte; 1 is the usual.
void set_wake_threshold(SerialPort& port, int bytes);
std::int16_t clear_rx_buffer(SerialPort& port);
std::int16_t rx_buffer_empty(SerialPort& port);
const char* status_text(std::int16_t code);

// The file that a port index names when no device path is set: COM n is
// /dev/ttyS(n-1).
std::string serial_device_for_port(std::int16_t port);

}  // namespace platform
