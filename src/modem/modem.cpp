/*
 * Opens the serial line to the controller and talks to it in fixed command sequences: set-up,
 * choice of receive mode, and the wait for a quiet line before blocks are read. The port, the
 * clock and the current mode are shared through Link, which open_link fills before anything else
 * is called. start_controller then runs the set-up and selects data mode, or in a replay puts the
 * set-up off until a mode is first chosen. Once Link is marked as having no controller, set-up and
 * mode changes return without sending. In a live run a port failure ends the program, while a
 * replay goes on without the controller.
 */
#include "modem/modem.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/program_exit.h"
#include "screen/screen.h"
#include "shared/shared.h"

namespace modem {

namespace {

using namespace zavor;

// Ctrl-C three times: the controller leaves whatever it does and listens
// for commands.
constexpr const char* CTRL_C_PREFIX = "\x03\x03\x03";
constexpr std::int32_t PREFIX_PAUSE_MS = 1000;
constexpr std::int32_t QUIET_CYCLE_MS = 1000;
constexpr std::int16_t REPLY_LINE_SIZE = 256;
constexpr std::int16_t NO_TERMINATOR = -1;
constexpr const char* WATCHDOG_ROUTINE = "Sync";
constexpr int WATCHDOG_COLOUR = platform::BLINK + platform::LIGHT_RED;  // 140

// Each value is the row number of its sequence in COMMAND_SEQUENCES, so the two must keep the same
// order; the static_assert below stops the build when a row is out of place.
enum class Sequence { SETUP, DATA, DATA_DSP_PORT_2, MORSE, RTTY };

// What each routine sends after the prefix and its pause, back to back, and
// what it changes afterwards.
struct CommandSequence {
  Sequence sequence;
  std::array<const char*, 3> words;  // unused places are empty
  // False for the set-up row, whose mode is therefore never copied to the link.
  bool sets_mode;
  ModemMode mode;
  bool clears_data_window;
};

constexpr CommandSequence COMMAND_SEQUENCES[] = {
    {Sequence::SETUP, {"EXPERT YES\r", "ECHO ON\r", "ADDR 9\r"}, false, MODE_MORSE, false},
    {Sequence::DATA, {"DSPDATA\r", "MODEM 44\r", ""}, true, MODE_DATA, false},
    {Sequence::DATA_DSP_PORT_2, {"DSPDATA\r", "MODEM 47\r", ""}, true, MODE_DATA, false},
    {Sequence::MORSE, {"MORSE\r", "MODEM 40\r", ""}, true, MODE_MORSE, true},
    {Sequence::RTTY, {"BAUDOT\r", "MODEM 1\r", "RBAUD 50\r"}, true, MODE_RTTY, true},
};
// Sent by the set-up once the line has gone quiet; two reply lines follow.
constexpr const char* MEM_COMMAND = "MEM\r";

// Every command word ends in one CR and holds no other.
constexpr bool is_command_word(std::string_view word) {
  // The first CR must also be the last character: in "MORSE\r" it is found at 5 and the size is 6,
  // so the word passes, while "A\rB\r" has it at 1 with size 4 and is refused.
  return !word.empty() && word.back() == '\r' && word.find('\r') == word.size() - 1;
}

constexpr bool command_sequences_well_formed() {
  for (std::size_t i = 0; i < std::size(COMMAND_SEQUENCES); ++i) {
    const CommandSequence& row = COMMAND_SEQUENCES[i];
    if (static_cast<std::size_t>(row.sequence) != i) return false;
    if (!is_command_word(row.words[0])) return false;
    bool ended = false;
    // Empty places may only follow the words: a row such as "A\r", "", "B\r" is refused, because
    // the third word comes after the row has ended.
    for (std::string_view word : row.words) {
      if (word.empty()) {
        ended = true;
      } else if (ended || !is_command_word(word)) {
        return false;
      }
    }
  }
  return is_command_word(MEM_COMMAND);
}
static_assert(command_sequences_well_formed());

const CommandSequence& command_sequence(Sequence sequence) {
  return COMMAND_SEQUENCES[static_cast<std::size_t>(sequence)];
}

void send(platform::SerialPort& port, const char* text) {
  platform::write_string(port, text, NO_TERMINATOR);
}

// Nothing is read back here. Echo and replies stay in the receive buffer until a quiet-line wait
// empties it.
void send_sequence(Link& link, const CommandSequence& row) {
  platform::SerialPort& port = link.serial_port;
  send(port, CTRL_C_PREFIX);
  link.clock.pause_ms(PREFIX_PAUSE_MS);
  for (const char* word : row.words) {
    if (word[0] != '\0') send(port, word);
  }
}

void setup_controller_if_deferred(platform::Console& con, Link& link);

// The put-off set-up runs first, and only then is no_controller looked at, because that set-up may
// itself find that nobody answers. The mode is recorded without waiting for the controller to
// confirm it.
void run_mode_sequence(platform::Console& con, Link& link, Sequence sequence) {
  setup_controller_if_deferred(con, link);
  if (link.no_controller == 1) return;
  const CommandSequence& row = command_sequence(sequence);
  send_sequence(link, row);
  if (row.sets_mode) link.modem_mode = row.mode;
  if (row.clears_data_window) screen::clear_data_window(con);
}

// A failure told in more than one line: all of it on the console and in the
// farewell.
[[noreturn]] void fail_with_lines(platform::Console& con, int code, const std::string& text) {
  con.write(text);
  platform::end_program(code, text);
}

// One cycle of the quiet-line wait: empty the receive buffer, let a second
// pass, look at the watchdog; true when nothing arrived meanwhile.
bool quiet_cycle(platform::Console& con, Link& link, std::int32_t deadline) {
  platform::SerialPort& port = link.serial_port;
  if (platform::clear_rx_buffer(port) != 0) {
    platform::fail(con, 1, "ERROR: Unable to clear RX Buffer (%s)\r\n",
                   platform::status_text(port.status));
  }
  link.clock.pause_ms(QUIET_CYCLE_MS);
  // Looked at before the buffer is tested, so a line that falls quiet only after the deadline
  // still ends the program. This is also what ends the wait on a line that never stops sending.
  check_watchdog(con, link, deadline, WATCHDOG_ROUTINE);
  return platform::rx_buffer_empty(port) != 0;
}

void go_on_without_controller(Link& link, std::string reason) {
  link.no_controller = 1;
  link.no_controller_reason = std::move(reason);
}

// A failed flow-control setting ends the program, or leaves a replay
// without its controller.
void flow_control_failed(platform::Console& con, Link& link, bool replaying, const char* what) {
  const char* status = platform::status_text(link.serial_port.status);
  if (!replaying) platform::fail(con, 1, "%s (%s)\r\n", what, status);
  go_on_without_controller(link, link.name + ": " + status);
}

void setup_controller_if_deferred(platform::Console& con, Link& link) {
  if (!link.set_up_deferred) return;
  // Cleared before the call, so that the set-up is tried once only, whatever its outcome.
  link.set_up_deferred = false;
  setup_controller(con, link);
}

// The line must end in a zero byte, since strstr searches it as a C string. A marker counts
// anywhere in it.
bool holds_reply_marker(const char* line) {
  for (const char* marker : REPLY_MARKERS) {
    if (std::strstr(line, marker) != nullptr) return true;
  }
  return false;
}

}  // namespace

std::string line_name(const Settings& settings) {
  if (!settings.device_path.empty()) return settings.device_path;
  // com_port counts from zero: 0 gives "COM1".
  return "COM" + std::to_string(settings.com_port + 1);
}

// Returns false only in a replay, with the reason kept in the link; in a live run a failure ends
// the program instead.
bool open_link(platform::Console& con, Link& link, const Settings& settings, bool replaying) {
  platform::SerialPort& serial_port = link.serial_port;
  link.name = platform::utf8_to_cp437(line_name(settings));
  serial_port = platform::open_port(settings.com_port, settings.baud_rate, settings.parity,
                                    settings.data_bits, settings.stop_bits, settings.device_path,
                                    link.open_device);
  if (serial_port.status != 0) {
    const char* status = platform::status_text(serial_port.status);
    if (replaying) {
      // The system's reason names the device; without one, the status does.
      go_on_without_controller(link, serial_port.failure_detail.empty()
                                         ? link.name + ": " + status
                                         : platform::utf8_to_cp437(serial_port.failure_detail));
      return false;
    }
    std::string text = std::string("ERROR: Unable to open serial port (") + status + ")\r\n";
    // The system's own reason, so that the user can do something about it.
    if (!serial_port.failure_detail.empty()) {
      text += platform::utf8_to_cp437(serial_port.failure_detail) + "\r\n";
    }
    for (const std::string& line : serial_port.failure_advice) {
      text += platform::utf8_to_cp437(line) + "\r\n";
    }
    fail_with_lines(con, 1, text);
  }
  con.print("Using %s at %ld baud.\r\n", link.name.c_str(), static_cast<long>(settings.baud_rate));
  if (settings.dsp_port != 1) con.print("Using DSP-port %d.\r\n", settings.dsp_port);
  // With XON/XOFF on, the bytes 0x11 and 0x13 would be taken as flow control and not reach the
  // program as data.
  if (platform::set_xon_xoff(serial_port, 0) != 0) {
    flow_control_failed(con, link, replaying, "ERROR: Unable to disable XON/XOFF");
    return false;
  }
  if (platform::set_rts_cts(serial_port, 1) != 0) {
    flow_control_failed(con, link, replaying, "ERROR: Unable to set RTS/CTR flow control");
    return false;
  }
  return true;
}

void start_controller(platform::Console& con, Link& link, const Settings& settings,
                      bool replaying) {
  if (link.no_controller == 1) return;
  if (platform::cts_asserted(link.serial_port) == 0) {
    go_on_without_controller(link, link.name + ": CTS is off");
  } else if (platform::dsr_asserted(link.serial_port) == 0) {
    go_on_without_controller(link, link.name + ": DSR is off");
  } else if (replaying) {
    // The replay reads its blocks from the file: what the controller would
    // say cannot change them, and its dialogue would hold up the first.
    link.set_up_deferred = true;
    // Recorded though no command has been sent, so the replay starts in data mode. The first later
    // choice of a mode sends the set-up before its own words.
    link.modem_mode = MODE_DATA;
    return;
  }
  // Also reached when CTS or DSR is off; both calls then return at once because no_controller is
  // set.
  setup_controller(con, link);
  select_data_mode(con, link, settings);
}

void setup_controller(platform::Console& con, Link& link) {
  if (link.no_controller == 1) return;
  platform::SerialPort& serial_port = link.serial_port;
  send_sequence(link, command_sequence(Sequence::SETUP));
  // Taken after the set-up words are sent, so the pause behind the Ctrl-C prefix does not use up
  // the time allowed.
  const std::int32_t deadline = platform::ms_after(link.clock.clock_ms(), WATCHDOG_MS);
  link.clock.pause_ms(QUIET_CYCLE_MS);
  while (!quiet_cycle(con, link, deadline)) {
  }

  send(serial_port, MEM_COMMAND);
  char first[REPLY_LINE_SIZE];
  char second[REPLY_LINE_SIZE];
  // This result is not looked at; the second read decides. A controller that answers with one line
  // only thus counts as giving no reply.
  platform::read_line(serial_port, link.clock, first, REPLY_LINE_SIZE, NO_TERMINATOR,
                      REPLY_TIMEOUT_MS);
  const std::int16_t result = platform::read_line(serial_port, link.clock, second, REPLY_LINE_SIZE,
                                                  NO_TERMINATOR, REPLY_TIMEOUT_MS);
  if (result == platform::SERIAL_BUFFER_EMPTY) {
    go_on_without_controller(link, link.name + ": no reply to MEM");
    return;
  }
  if (result != 0) platform::fail(con, 1, "No valid reply received from DSP-2232 (%d)\r\n", result);

  // The marker may stand in either line, so it does not matter which of them is the echo of the
  // command.
  for (const char* line : {first, second}) {
    if (holds_reply_marker(line)) return;
  }
  fail_with_lines(con, 1,
                  std::string("No valid reply received from DSP-2232\r\n") + second + "\r\n");
}

void select_data_mode(platform::Console& con, Link& link, const Settings& settings) {
  // Port 2 sends MODEM 47; any other value sends MODEM 44.
  run_mode_sequence(con, link, settings.dsp_port == 2 ? Sequence::DATA_DSP_PORT_2 : Sequence::DATA);
}

void select_morse_mode(platform::Console& con, Link& link) {
  run_mode_sequence(con, link, Sequence::MORSE);
}

void select_rtty_mode(platform::Console& con, Link& link) {
  run_mode_sequence(con, link, Sequence::RTTY);
}

// Waits for a silence between blocks, so that the next byte to arrive begins a block. The cycles
// follow each other directly, so a gap of 2500 ms is sure to hold a whole one of 1000 ms. With
// repeat 0 a single cycle runs, and the program goes on even if bytes came in during it.
void sync_link(platform::Console& con, Link& link, BlockStore& blocks, bool replaying,
               std::int16_t repeat) {
  if (replaying) return;
  con.print("Syncing...");
  const std::int32_t deadline = platform::ms_after(link.clock.clock_ms(), WATCHDOG_MS);
  link.clock.pause_ms(QUIET_CYCLE_MS);
  while (!quiet_cycle(con, link, deadline) && repeat != 0) {
  }
  // Drops a partly received block, whose remainder the wait has thrown away.
  blocks.block_fill = 0;
  con.print("Synced\r\n");
}

// Returns while the deadline is not yet passed, the exact millisecond included; after it, ends the
// program with code 2, where the other failures here use 1.
void check_watchdog(platform::Console& con, Link& link, std::int32_t deadline,
                    const char* routine) {
  const std::int32_t now = link.clock.clock_ms();
  // Compared by difference, so that a wrap of the millisecond count between
  // the two readings does not matter.
  if (platform::ms_between(deadline, now) <= 0) return;
  con.set_text_colour(WATCHDOG_COLOUR);
  const std::string text =
      std::string("\aCheck your TNC. Program timed out in routine ") + routine + "\r\n";
  con.write(text);
  con.set_text_colour(platform::LIGHT_GREY);
  platform::end_program(2, text);
}

}  // namespace modem
