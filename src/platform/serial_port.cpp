/*
 * Runs a buffered serial port on top of a SerialDevice. open_port checks the line settings, opens
 * the device and gives the SerialPort a State with a receive and a transmit ring. No thread runs
 * here: bytes move only inside calls, through service and flush_tx, so queued output that the
 * device did not take waits for a later call. Received bytes pass from the device through rx to
 * read_byte, on which read_line is built. A device failure is kept in State and stops further
 * transfers, but bytes already buffered can still be read. Errors noted in port.status are not
 * reset by later successes.
 */
#include "platform/serial_port.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/serial_device.h"

namespace platform {

// --- Status texts ---

namespace {

struct StatusText {
  std::int16_t code;
  const char* text;
};

constexpr StatusText STATUS_TEXTS[] = {
    {SERIAL_SUCCESS, "Success"},
    {SERIAL_GENERAL_ERROR, "General error"},
    {SERIAL_INVALID_PORT, "Invalid port"},
    {SERIAL_IN_USE, "In use"},
    {SERIAL_INVALID_BUFFER_SIZE, "Invalid buffer size"},
    {SERIAL_NO_MEMORY, "No memory available"},
    {SERIAL_NOT_SET_UP, "Not set up"},
    {SERIAL_INVALID_PARAMETER, "Invalid parameter"},
    {SERIAL_BUFFER_EMPTY, "Buffer empty"},
    {SERIAL_BUFFER_FULL, "Buffer full"},
    {SERIAL_TIMEOUT, "Time out"},
    {SERIAL_CTS_LOW, "CTS is low"},
    {SERIAL_CD_LOW, "CD is low"},
    {SERIAL_DSR_LOW, "DSR is low"},
    {SERIAL_NO_UART, "No 8250 present"},
    {SERIAL_XMODEM_STATUS, "XMODEM status"},
    {SERIAL_USER_ABORT, "User abort"},
    {SERIAL_FILE_IO_ERROR, "File I/O error"},
    {SERIAL_XMODEM_STATUS_2, "XMODEM status"},
    {SERIAL_NOT_WIDE_TRACK, "Not wide track"},
    {SERIAL_HARDWARE_CONFLICT, "Hardware conflict"},
    {SERIAL_CRC_MODE, "CRC mode"},
    {SERIAL_MODEM_NOT_OK, "Modem didn't send OK"},
    {SERIAL_NO_MODEM_RESPONSE, "No modem response"},
    {SERIAL_NOT_SUPPORTED, "Function not supported"},
    {SERIAL_ILLEGAL_BAUD_RATE, "Illegal baud rate"},
    {SERIAL_ILLEGAL_PARITY, "Illegal parity"},
    {SERIAL_ILLEGAL_WORD_LENGTH, "Ilegal word length"},
    {SERIAL_ILLEGAL_STOP_BITS, "Illegal number of stop bits"},
    {SERIAL_DRIVER_NOT_INSTALLED, "Driver not installed"},
    {SERIAL_USER_BUFFER_OVERFLOW, "User buffer overflow"},
    {SERIAL_CONNECT_FAILURE, "Failure to connect to port"},
    {SERIAL_DOS_EXTENDER_ERROR, "DOS Extender returned an error"},
    {SERIAL_ILLEGAL_BOARD, "Illegal board number"},
    {SERIAL_BOARD_IN_USE, "Board is in use"},
    {SERIAL_BLOCKED_BY_HANDSHAKE, "Blocked by handshaking"},
    {SERIAL_TOO_MANY_PORTS, "Maximum number of ports exceeded"},
    {SERIAL_ILLEGAL_IRQ, "Illegal IRQ line"},
    {SERIAL_IRQ_IN_USE, "IRQ line in use"},
    {SERIAL_XFER_NO_BUFFER, "Can't allocate xfer buffer"},
    {SERIAL_XFER_CANNOT_OPEN_FILE, "Can't open xfer file"},
    {SERIAL_XFER_NAK_BUFFER_FULL, "Can't send NAK, buffer full"},
    {SERIAL_XFER_ACK_BUFFER_FULL, "Can't send ACK, buffer full"},
    {SERIAL_XFER_USER_ABORT, "User hit abort key"},
    {SERIAL_XFER_REMOTE_ABORT, "Remote end sent abort code"},
    {SERIAL_XFER_FILE_IO_ERROR, "Error during file I/O"},
    {SERIAL_XFER_PACKET_TIMEOUT, "Timed out waiting for packet"},
    {SERIAL_XFER_BAD_PACKET_SIZE, "Got an invalid packet size"},
    {SERIAL_XFER_TOO_MANY_ERRORS, "Too many errors to continue"},
    {SERIAL_XFER_INTERNAL_ERROR, "Internal error"},
    {SERIAL_XFER_BLOCK_BUFFER_FULL, "Can't send block, buffer full"},
    {SERIAL_XFER_EOT_BUFFER_FULL, "Can't send EOT, buffer full"},
    {SERIAL_XFER_PROTOCOL_ERROR, "Protocol error"},
    {SERIAL_XFER_CHAR_BUFFER_FULL, "Can't send char, buffer full"},
    {SERIAL_XFER_NO_CHARACTER, "Can't get character"},
    {SERIAL_XFER_CHARACTER_TIMEOUT, "Timeout waiting for characters"},
    {SERIAL_XFER_LOST_CARRIER, "Lost carrier during transfer"},
    {SERIAL_XFER_NO_FILES_SENT, "No files were sent"},
};

// Evaluated by the compiler, so comparing each pair of rows costs nothing at run time. A second
// row with the same code could never be found, because status_text stops at the first match. No
// code may be positive, since read_byte returns data and codes in the same integer.
constexpr bool status_texts_well_formed() {
  for (std::size_t i = 0; i < std::size(STATUS_TEXTS); ++i) {
    if (STATUS_TEXTS[i].code > 0 || STATUS_TEXTS[i].text[0] == '\0') return false;
    for (std::size_t j = i + 1; j < std::size(STATUS_TEXTS); ++j) {
      if (STATUS_TEXTS[i].code == STATUS_TEXTS[j].code) return false;
    }
  }
  return true;
}
// Adding or removing a row means changing this number too, so a row cannot get lost unnoticed.
static_assert(std::size(STATUS_TEXTS) == 58);
static_assert(status_texts_well_formed());

}  // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed. A
// code without a row still gives a printable text, never null.
const char* status_text(std::int16_t code) {
  for (const StatusText& row : STATUS_TEXTS) {
    if (row.code == code) return row.text;
  }
  return "Unknown error code";
}

// --- The port ---

namespace {

// How long read_line lets the machine rest between polls of an empty line.
constexpr std::int32_t READ_LINE_IDLE_MS = 10;
// clear_rx_buffer reads the buffer out in pieces of this size.
constexpr int CLEAR_PIECE = 64;

// A ring of fixed size. None of its methods checks bounds: callers test room() before push and
// count before pop or drop. A push into a full ring would overwrite the oldest byte and raise
// count beyond the capacity.
struct ByteQueue {
  std::array<std::uint8_t, SERIAL_BUFFER_SIZE> bytes{};
  int head = 0;  // oldest byte
  int count = 0;

  int room() const { return SERIAL_BUFFER_SIZE - count; }
  void push(std::uint8_t byte) {
    // The free place follows the newest byte and wraps at the end. If the size were 8, head 6 and
    // count 3, the byte would go to index 1.
    bytes[static_cast<std::size_t>((head + count) % SERIAL_BUFFER_SIZE)] = byte;
    ++count;
  }
  std::uint8_t pop() {
    const std::uint8_t byte = bytes[static_cast<std::size_t>(head)];
    head = (head + 1) % SERIAL_BUFFER_SIZE;
    --count;
    return byte;
  }
  // The oldest bytes as one contiguous run (it may be only part of them).
  std::pair<const std::uint8_t*, int> front_run() const {
    // Were the size 8, head 6 and count 5, this would give the 2 bytes at indexes 6 and 7. The
    // other 3, at the start of the array, come with the next call once those 2 are dropped.
    return {bytes.data() + head, std::min(count, SERIAL_BUFFER_SIZE - head)};
  }
  void drop(int n) {
    head = (head + n) % SERIAL_BUFFER_SIZE;
    count -= n;
  }
};

// True once now has reached the deadline; the difference keeps the test
// right when the millisecond count wraps.
bool reached(std::int32_t now, std::int32_t deadline) {
  return ms_between(deadline, now) >= 0;
}

}  // namespace

struct SerialPort::State {
  std::shared_ptr<SerialDevice> device;
  ByteQueue rx;
  ByteQueue tx;
  bool xon_xoff = false;
  bool rts_cts = false;
  // What the buffer level last decided for RTS. It holds back reading only while rts_cts is on.
  bool rts_on = true;
  // The code of the device's failure, once it has failed; it stays.
  std::int16_t failure = SERIAL_SUCCESS;

  void note_failure(int code) {
    if (failure == SERIAL_SUCCESS) failure = static_cast<std::int16_t>(code);
  }

  // Two levels instead of one keep RTS from switching with every byte. Were they 80 and 20, RTS
  // would go off at 80 and come back only at 20; a count of 50 on the way changes nothing.
  void follow_handshake() {
    if (!rts_cts) return;
    if (rts_on && rx.count >= RTS_OFF_LEVEL) {
      rts_on = false;
      device->set_rts(false);
    } else if (!rts_on && rx.count <= RTS_ON_LEVEL) {
      rts_on = true;
      device->set_rts(true);
    }
  }

  // Loops because queued bytes that wrap round the end of the ring need two transmits, and because
  // the device may take only part of a run.
  void flush_tx() {
    while (tx.count > 0 && failure == SERIAL_SUCCESS) {
      const auto [data, length] = tx.front_run();
      const int sent = device->transmit(data, length);
      if (sent < 0) note_failure(sent);
      // Zero means that the device can take nothing just now. The bytes stay queued in order for
      // the next flush, which is why only the bytes really sent are dropped below.
      if (sent <= 0) return;
      tx.drop(sent);
    }
  }

  // What the interrupt handler of a UART would have done by now: received
  // bytes into the buffer, queued bytes out. With the handshake on, taking
  // nothing from the device while RTS is off lets its own buffer fill, so
  // that the device holds the sender back.
  void service() {
    // Output goes first. If it finds the device failed, the loop below does not start and nothing
    // more is received.
    flush_tx();
    while (failure == SERIAL_SUCCESS) {
      // Checked again in each round, because the bytes of the round before may have reached the
      // level at which RTS goes off.
      follow_handshake();
      if (rts_cts && !rts_on) return;
      // With the handshake on, reading stops exactly at the off level: were that 80 with 10 bytes
      // buffered, at most 70 would be taken, and the next round would turn RTS off and return.
      // Without it the whole free room may be filled.
      const int limit = rts_cts ? RTS_OFF_LEVEL - rx.count : rx.room();
      if (limit <= 0) return;
      std::array<std::uint8_t, SERIAL_BUFFER_SIZE> chunk;
      const int received = device->receive(chunk.data(), limit);
      if (received < 0) note_failure(received);
      if (received <= 0) return;
      for (int i = 0; i < received; ++i)
        rx.push(chunk[static_cast<std::size_t>(i)]);
      // Less than there was room for: the device has nothing more now, and
      // asking again would only cost a call that finds nothing.
      if (received < limit) return;
    }
  }
};

namespace {

std::int16_t fail_with(SerialPort& port, std::int16_t code) {
  port.status = code;
  return code;
}

// Null for a port that open_port could not open, so callers test the result before they touch the
// device.
SerialPort::State* state_of(SerialPort& port) {
  return port.state.get();
}

}  // namespace

// The number is used as it stands: port 0 is /dev/ttyS0.
std::string serial_device_for_port(std::int16_t port) {
  return "/dev/ttyS" + std::to_string(port);
}

// The parameters are checked in order and the first bad one decides the status, before any device
// is touched. The port number must be valid even when device_path replaces the name made from it.
// On failure the result has no state, and later calls on it report SERIAL_NOT_SET_UP.
SerialPort open_port(std::int16_t port, std::int32_t speed, char parity, std::int16_t data_bits,
                     std::int16_t stop_bits, const std::string& device_path,
                     const SerialDeviceOpener& opener) {
  SerialPort result;
  // Lower-case letters are accepted. toupper is undefined for negative values other than EOF,
  // hence the cast to unsigned char.
  const char parity_letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
  if (port < 0) {
    result.status = SERIAL_INVALID_PORT;
  } else if (speed < 1 || speed > UART_BASE_RATE) {
    result.status = SERIAL_ILLEGAL_BAUD_RATE;
  } else if (parity_letter == '\0' ||
             std::string_view("NOEMS").find(parity_letter) == std::string_view::npos) {
    result.status = SERIAL_ILLEGAL_PARITY;
  } else if (data_bits < 5 || data_bits > 8) {
    result.status = SERIAL_ILLEGAL_WORD_LENGTH;
  } else if (stop_bits < 1 || stop_bits > 2) {
    result.status = SERIAL_ILLEGAL_STOP_BITS;
  }
  if (result.status != SERIAL_SUCCESS) return result;

  LineSettings settings;
  settings.path = device_path.empty() ? serial_device_for_port(port) : device_path;
  // Gives the rate that a whole-number divisor really yields. Were the base rate 1000, a speed of
  // 300 would get the divisor 3 and become 333. The range check above keeps the divisor at 1 or
  // more, so the outer division never divides by zero.
  settings.speed = UART_BASE_RATE / (UART_BASE_RATE / speed);
  settings.parity = parity_letter;
  settings.data_bits = data_bits;
  settings.stop_bits = stop_bits;

  OpenedDevice opened = opener ? opener(settings) : open_termios_device(settings);
  if (!opened.device) {
    // An opener that gives neither a device nor an error must not pass for a success.
    result.status = opened.status != SERIAL_SUCCESS ? opened.status : SERIAL_GENERAL_ERROR;
    result.failure_detail = std::move(opened.detail);
    result.failure_advice = std::move(opened.advice);
    return result;
  }
  // The state is made only once there is a device, so a non-null state means that state->device
  // can be used without a test of its own.
  result.state = std::make_shared<SerialPort::State>();
  result.state->device = std::move(opened.device);
  return result;
}

std::int16_t set_xon_xoff(SerialPort& port, std::int16_t enable) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  // The device sets both kinds of flow control in one call, so the other one is passed along as it
  // stands. The flag is stored only after the device has agreed; a refusal leaves the state as it
  // was.
  const int result = state->device->set_flow_control(enable != 0, state->rts_cts);
  if (result < 0) return fail_with(port, static_cast<std::int16_t>(result));
  state->xon_xoff = enable != 0;
  return SERIAL_SUCCESS;
}

std::int16_t set_rts_cts(SerialPort& port, std::int16_t enable) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  const int result = state->device->set_flow_control(state->xon_xoff, enable != 0);
  if (result < 0) return fail_with(port, static_cast<std::int16_t>(result));
  state->rts_cts = enable != 0;
  // Without the handshake the buffer may have filled beyond the off level, so RTS starts from the
  // present count instead of simply on. Switching the handshake off always turns RTS on again.
  state->rts_on = !state->rts_cts || state->rx.count < RTS_OFF_LEVEL;
  state->device->set_rts(state->rts_on);
  // Fetches at once what the device held back while RTS was off.
  state->service();
  return SERIAL_SUCCESS;
}

namespace {

// Asks the device each time and leaves port.status alone, even on failure. A line that is on gives
// its own bit, not necessarily 1.
std::int16_t modem_line(SerialPort& port, int bit) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return SERIAL_NOT_SET_UP;
  const int lines = state->device->modem_lines();
  // A device that cannot tell gives its failure code; callers take any
  // non-zero result for a line that is on.
  if (lines < 0) return static_cast<std::int16_t>(lines);
  return static_cast<std::int16_t>(lines & bit);
}

}  // namespace

std::int16_t cts_asserted(SerialPort& port) {
  return modem_line(port, MODEM_CTS);
}
std::int16_t dsr_asserted(SerialPort& port) {
  return modem_line(port, MODEM_DSR);
}

// Queues the text and its terminator together or not at all. The text ends at its first NUL, but a
// terminator of 0 is sent as a real byte; a value outside 0 to 255, such as -1, adds none.
std::int16_t write_string(SerialPort& port, const char* text, std::int16_t terminator) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  std::string bytes(text);
  if (terminator >= 0 && terminator <= 255) bytes += static_cast<char>(terminator);
  // Sends older output first, which may make the room that the test below needs.
  state->service();
  if (static_cast<int>(bytes.size()) > state->tx.room()) {
    // Nothing of a text that does not fit is queued.
    port.status = SERIAL_BUFFER_FULL;
  } else {
    for (char c : bytes)
      state->tx.push(static_cast<std::uint8_t>(c));
    state->flush_tx();
  }
  return port.status;
}

// Gives a byte as 0 to 255 or a negative code, so a received zero byte is not mistaken for an
// error. An empty buffer is no failure and leaves port.status as it was.
std::int16_t read_byte(SerialPort& port) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  // Bytes already in the buffer are taken without asking the device again;
  // it is asked when the buffer runs empty.
  if (state->rx.count == 0) state->service();
  if (state->rx.count > 0) {
    const std::int16_t byte = state->rx.pop();
    // service does not run while bytes are buffered, so its other duties are done here: queued
    // output moves on, and RTS comes back once enough has been read.
    state->flush_tx();
    state->follow_handshake();
    return byte;
  }
  // Reached only with the buffer empty, so everything received before the failure is delivered
  // first.
  if (state->failure != SERIAL_SUCCESS) return fail_with(port, state->failure);
  return SERIAL_BUFFER_EMPTY;
}

void set_wake_threshold(SerialPort& port, int bytes) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr || state->failure != SERIAL_SUCCESS) return;
  // The termios device puts this into VMIN, a single byte. With 0 there, a read of an idle line
  // can return 0, which its receive takes for a hang-up.
  state->device->set_wake_threshold(std::clamp(bytes, 1, 255));
}

// A terminator of 0 or more ends the line at that byte; a negative one ends it at CR LF. The line
// end itself is not stored. From size 1 up the buffer is closed with a NUL on every return, so
// after a time-out or an error it holds the part read so far.
std::int16_t read_line(SerialPort& port, Clock& clock, char* buffer, std::int16_t size,
                       std::int16_t terminator, std::int32_t timeout_ms) {
  if (size < 1) return fail_with(port, SERIAL_INVALID_PARAMETER);
  const std::int32_t deadline = ms_after(clock.clock_ms(), timeout_ms);
  int length = 0;
  bool held_cr = false;
  // Gives false when the buffer is full: the character is lost.
  auto store = [&](char c) {
    // One place is kept for the NUL: size 5 holds 4 characters. A line of exactly 4 still
    // succeeds, because its terminator needs no place.
    if (length >= size - 1) return false;
    buffer[length++] = c;
    return true;
  };
  for (;;) {
    const std::int16_t c = read_byte(port);
    if (c == SERIAL_BUFFER_EMPTY) {
      const std::int32_t now = clock.clock_ms();
      // The time is looked at only when no byte waits, so a line that keeps arriving is read on
      // past the deadline.
      if (reached(now, deadline)) break;  // a held CR is dropped
      // With 3 ms left the rest is 3 ms, not 10, so the wait does not aim beyond the deadline.
      clock.idle(std::min(READ_LINE_IDLE_MS, ms_between(now, deadline)));
      continue;
    }
    if (c < 0) {
      buffer[length] = '\0';
      return c;
    }
    bool stored = true;
    if (terminator >= 0) {
      if (c == terminator) {
        buffer[length] = '\0';
        return port.status;
      }
      stored = store(static_cast<char>(c));
    } else {
      // A CR is held until the next byte shows whether it belongs to a line end. "A", CR, "B", CR,
      // LF gives "A", CR, "B": the first CR is stored when "B" arrives, the second goes with the
      // LF. Of CR CR LF one CR is kept.
      if (held_cr) {
        if (c == '\n') {
          buffer[length] = '\0';
          return port.status;
        }
        held_cr = false;
        stored = store('\r');
      }
      if (stored) {
        if (c == '\r') {
          held_cr = true;
        } else {
          stored = store(static_cast<char>(c));
        }
      }
    }
    // The unread rest of the line stays in the port and is what the next read begins with.
    if (!stored) {
      buffer[length] = '\0';
      return fail_with(port, SERIAL_USER_BUFFER_OVERFLOW);
    }
  }
  buffer[length] = '\0';
  return SERIAL_BUFFER_EMPTY;
}

// Empties the device as well as the buffer: service runs before each piece, and the loop ends only
// when it brings nothing more. With 150 bytes buffered and none arriving, pieces of 64, 64 and 22
// go. The repeated service also lets RTS come back on when the handshake had stopped the sender.
std::int16_t clear_rx_buffer(SerialPort& port) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  for (;;) {
    state->service();
    const int piece = std::min(CLEAR_PIECE, state->rx.count);
    if (piece == 0) break;
    state->rx.drop(piece);
  }
  if (state->failure != SERIAL_SUCCESS) return fail_with(port, state->failure);
  return SERIAL_SUCCESS;
}

// Gives 1 for empty, 0 for bytes waiting and a negative code for a failure, so the result is not a
// plain yes or no. Unlike read_byte it asks the device even when bytes are buffered. A failed
// device still answers 0 until the buffer has been read out.
std::int16_t rx_buffer_empty(SerialPort& port) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  state->service();
  if (state->rx.count > 0) return 0;
  if (state->failure != SERIAL_SUCCESS) return fail_with(port, state->failure);
  return 1;
}

}  // namespace platform
