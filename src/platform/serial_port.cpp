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

// Codes 0 to -39 without -29, and -601 to -619 (the file transfer codes).
constexpr StatusText STATUS_TEXTS[] = {
    {0, "Success"},
    {-1, "General error"},
    {-2, "Invalid port"},
    {-3, "In use"},
    {-4, "Invalid buffer size"},
    {-5, "No memory available"},
    {-6, "Not set up"},
    {-7, "Invalid parameter"},
    {-8, "Buffer empty"},
    {-9, "Buffer full"},
    {-10, "Time out"},
    {-11, "CTS is low"},
    {-12, "CD is low"},
    {-13, "DSR is low"},
    {-14, "No 8250 present"},
    {-15, "XMODEM status"},
    {-16, "User abort"},
    {-17, "File I/O error"},
    {-18, "XMODEM status"},
    {-19, "Not wide track"},
    {-20, "Hardware conflict"},
    {-21, "CRC mode"},
    {-22, "Modem didn't send OK"},
    {-23, "No modem response"},
    {-24, "Function not supported"},
    {-25, "Illegal baud rate"},
    {-26, "Illegal parity"},
    {-27, "Ilegal word length"},
    {-28, "Illegal number of stop bits"},
    {-30, "Driver not installed"},
    {-31, "User buffer overflow"},
    {-32, "Failure to connect to port"},
    {-33, "DOS Extender returned an error"},
    {-34, "Illegal board number"},
    {-35, "Board is in use"},
    {-36, "Blocked by handshaking"},
    {-37, "Maximum number of ports exceeded"},
    {-38, "Illegal IRQ line"},
    {-39, "IRQ line in use"},
    {-601, "Can't allocate xfer buffer"},
    {-602, "Can't open xfer file"},
    {-603, "Can't send NAK, buffer full"},
    {-604, "Can't send ACK, buffer full"},
    {-605, "User hit abort key"},
    {-606, "Remote end sent abort code"},
    {-607, "Error during file I/O"},
    {-608, "Timed out waiting for packet"},
    {-609, "Got an invalid packet size"},
    {-610, "Too many errors to continue"},
    {-611, "Internal error"},
    {-612, "Can't send block, buffer full"},
    {-613, "Can't send EOT, buffer full"},
    {-614, "Protocol error"},
    {-615, "Can't send char, buffer full"},
    {-616, "Can't get character"},
    {-617, "Timeout waiting for characters"},
    {-618, "Lost carrier during transfer"},
    {-619, "No files were sent"},
};

constexpr bool status_texts_well_formed() {
  for (std::size_t i = 0; i < std::size(STATUS_TEXTS); ++i) {
    if (STATUS_TEXTS[i].code > 0 || STATUS_TEXTS[i].text[0] == '\0') return false;
    for (std::size_t j = i + 1; j < std::size(STATUS_TEXTS); ++j) {
      if (STATUS_TEXTS[i].code == STATUS_TEXTS[j].code) return false;
    }
  }
  return true;
}
static_assert(std::size(STATUS_TEXTS) == 58);
static_assert(status_texts_well_formed());

}  // namespace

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

struct ByteQueue {
  std::array<std::uint8_t, SERIAL_BUFFER_SIZE> bytes{};
  int head = 0;  // oldest byte
  int count = 0;

  int room() const { return SERIAL_BUFFER_SIZE - count; }
  void push(std::uint8_t byte) {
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
    return {bytes.data() + head, std::min(count, SERIAL_BUFFER_SIZE - head)};
  }
  void drop(int n) {
    head = (head + n) % SERIAL_BUFFER_SIZE;
    count -= n;
  }
};

std::string configured_device_path;
SerialDeviceOpener installed_opener;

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
  bool rts_on = true;
  // The code of the device's failure, once it has failed; it stays.
  std::int16_t failure = SERIAL_SUCCESS;

  void note_failure(int code) {
    if (failure == SERIAL_SUCCESS) failure = static_cast<std::int16_t>(code);
  }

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

  void flush_tx() {
    while (tx.count > 0 && failure == SERIAL_SUCCESS) {
      const auto [data, length] = tx.front_run();
      const int sent = device->transmit(data, length);
      if (sent < 0) note_failure(sent);
      if (sent <= 0) return;
      tx.drop(sent);
    }
  }

  // What the interrupt handler of a UART would have done by now: received
  // bytes into the buffer, queued bytes out. With the handshake on, taking
  // nothing from the device while RTS is off lets its own buffer fill, so
  // that the device holds the sender back.
  void service() {
    flush_tx();
    while (failure == SERIAL_SUCCESS) {
      follow_handshake();
      if (rts_cts && !rts_on) return;
      const int limit = rts_cts ? RTS_OFF_LEVEL - rx.count : rx.room();
      if (limit <= 0) return;
      std::array<std::uint8_t, SERIAL_BUFFER_SIZE> chunk;
      const int received = device->receive(chunk.data(), limit);
      if (received < 0) note_failure(received);
      if (received <= 0) return;
      for (int i = 0; i < received; ++i)
        rx.push(chunk[static_cast<std::size_t>(i)]);
    }
  }
};

namespace {

std::int16_t fail_with(SerialPort& port, std::int16_t code) {
  port.status = code;
  return code;
}

SerialPort::State* state_of(SerialPort& port) {
  return port.state.get();
}

}  // namespace

void set_serial_device_path(std::string path) {
  configured_device_path = std::move(path);
}

std::string serial_device_for_port(std::int16_t port) {
  return "/dev/ttyS" + std::to_string(port);
}

void install_serial_device_opener(SerialDeviceOpener opener) {
  installed_opener = std::move(opener);
}

SerialPort open_port(std::int16_t port, std::int32_t speed, char parity, std::int16_t data_bits,
                     std::int16_t stop_bits) {
  SerialPort result;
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
  settings.path =
      configured_device_path.empty() ? serial_device_for_port(port) : configured_device_path;
  settings.speed = UART_BASE_RATE / (UART_BASE_RATE / speed);
  settings.parity = parity_letter;
  settings.data_bits = data_bits;
  settings.stop_bits = stop_bits;

  OpenedDevice opened =
      installed_opener ? installed_opener(settings) : open_termios_device(settings);
  if (!opened.device) {
    result.status = opened.status != SERIAL_SUCCESS ? opened.status : SERIAL_GENERAL_ERROR;
    result.failure_detail = std::move(opened.detail);
    return result;
  }
  result.state = std::make_shared<SerialPort::State>();
  result.state->device = std::move(opened.device);
  return result;
}

std::int16_t set_xon_xoff(SerialPort& port, std::int16_t enable) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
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
  state->rts_on = !state->rts_cts || state->rx.count < RTS_OFF_LEVEL;
  state->device->set_rts(state->rts_on);
  state->service();
  return SERIAL_SUCCESS;
}

namespace {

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

std::int16_t write_string(SerialPort& port, const char* text, std::int16_t terminator) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  std::string bytes(text);
  if (terminator >= 0 && terminator <= 255) bytes += static_cast<char>(terminator);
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

std::int16_t read_byte(SerialPort& port) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  state->service();
  if (state->rx.count > 0) return state->rx.pop();
  if (state->failure != SERIAL_SUCCESS) return fail_with(port, state->failure);
  return SERIAL_BUFFER_EMPTY;
}

std::int16_t read_line(SerialPort& port, char* buffer, std::int16_t size, std::int16_t terminator,
                       std::int32_t timeout_ms) {
  if (size < 1) return fail_with(port, SERIAL_INVALID_PARAMETER);
  const std::int32_t deadline = ms_after(clock_ms(), timeout_ms);
  int length = 0;
  bool held_cr = false;
  // Gives false when the buffer is full: the character is lost.
  auto store = [&](char c) {
    if (length >= size - 1) return false;
    buffer[length++] = c;
    return true;
  };
  for (;;) {
    const std::int16_t c = read_byte(port);
    if (c == SERIAL_BUFFER_EMPTY) {
      const std::int32_t now = clock_ms();
      if (reached(now, deadline)) break;  // a held CR is dropped
      clock().idle(std::min(READ_LINE_IDLE_MS, ms_between(now, deadline)));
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
    if (!stored) {
      buffer[length] = '\0';
      return fail_with(port, SERIAL_USER_BUFFER_OVERFLOW);
    }
  }
  buffer[length] = '\0';
  return SERIAL_BUFFER_EMPTY;
}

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

std::int16_t rx_buffer_empty(SerialPort& port) {
  SerialPort::State* state = state_of(port);
  if (state == nullptr) return fail_with(port, SERIAL_NOT_SET_UP);
  state->service();
  if (state->rx.count > 0) return 0;
  if (state->failure != SERIAL_SUCCESS) return fail_with(port, state->failure);
  return 1;
}

}  // namespace platform
