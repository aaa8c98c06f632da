// The main loop: keys between bytes, blocks gathered from the controller or
// a capture file, classified by their leading text and shown.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"
#include "telemetry/telemetry.h"

namespace driver {
namespace {

using namespace zavor;

// Extended keys are looked up as this plus their scan code.
constexpr int EXTENDED_KEY_BASE = 0x100;
constexpr int F10_KEY = EXTENDED_KEY_BASE + F10_SCAN_CODE;

const zavor::LookAngles* shown_angles(const orbit::Tracking& tracking) {
  return tracking.position_available() ? &tracking.look_angles : nullptr;
}

// The telemetry page that each choice shows.
struct PageChoice {
  TelemetryPage page;
  void (*draw)(platform::Console&, const telemetry::TelemetryReadings&, const screen::KeysPanel&);
};

constexpr PageChoice PAGE_CHOICES[] = {
    {PAGE_DEFAULT, telemetry::draw_temperatures_page},
    {PAGE_TEMPERATURES, telemetry::draw_temperatures_page},
    {PAGE_COMMUNICATION, telemetry::draw_communication_page},
    {PAGE_POWER, telemetry::draw_currents_and_voltages_page},
};

void draw_telemetry_page(const Program& program) {
  for (const PageChoice& choice : PAGE_CHOICES) {
    if (choice.page == program.view.telemetry_page) {
      choice.draw(program.machine.console,
                  telemetry::read_telemetry(program.blocks.block_copy[BLOCK_Q]),
                  keys_panel(program));
      return;
    }
  }
}

void draw_text(const Program& program, BlockKind kind) {
  telemetry::draw_text_block(program.machine.console, program.blocks.block_copy[kind],
                             keys_panel(program));
}

void choose_page(Program& program, TelemetryPage page) {
  program.view.telemetry_page = page;
  if (program.blocks.block_seen[BLOCK_Q]) draw_telemetry_page(program);
}

void choose_text(Program& program, BlockKind kind) {
  program.view.text_page = static_cast<std::int16_t>(kind);
  if (program.blocks.block_seen[kind]) draw_text(program, kind);
}

bool always(const Program&) {
  return true;
}
// Blocks are shown in data mode, and from a capture file replayed without a
// controller, which leaves the controller's mode as it was at start.
bool in_data_mode(const Program& program) {
  return program.link.modem_mode == MODE_DATA ||
         (program.replay.active() && program.link.no_controller == 1);
}
bool replaying(const Program& program) {
  return program.replay.active();
}
bool radio_port_one(const Program& program) {
  return program.settings.dsp_port == 1;
}
bool pages_shown(const Program& program) {
  return program.blocks.block_seen[BLOCK_Q] && in_data_mode(program);
}
template <BlockKind kind>
bool seen(const Program& program) {
  return program.blocks.block_seen[kind];
}

// Moving in the capture while replaying. The next pass reads the block the
// move went to; past the last one it reads nothing and the replay ends.
std::uint64_t shown_block(const Program& program) {
  return static_cast<std::uint64_t>(program.replay.offset) / BLOCK_SIZE;
}
void next_capture_block(Program& program) {
  go_to_block(program.replay, shown_block(program) + 1);
}
void previous_capture_block(Program& program) {
  const std::uint64_t shown = shown_block(program);
  go_to_block(program.replay, shown > 0 ? shown - 1 : 0);
}
void first_capture_block(Program& program) {
  go_to_block(program.replay, 0);
}
void last_capture_block(Program& program) {
  update_replay_index(program.replay, program.replay_index);
  const std::uint64_t blocks = program.replay_index.blocks;
  // A file cut below the block shown keeps it where it is.
  if (blocks > 0) go_to_block(program.replay, blocks - 1);
}

void resynchronise(Program& program, std::int16_t repeat) {
  modem::sync_link(program.machine.console, program.link, program.blocks, program.replay.active(),
                   repeat);
}

// The keyboard commands, in the order the keys panel lists them. A command
// whose condition does not hold does nothing; the panel lists a key while
// its entry's own condition holds (a row of 0: never).
struct KeyCommand {
  int key;
  bool (*condition)(const Program&);
  void (*action)(Program&);
  screen::KeysPanelEntry panel;
  bool (*listed)(const Program&);
};

constexpr KeyCommand KEY_COMMANDS[] = {
    {'C',
     in_data_mode,
     [](Program& p) { choose_page(p, PAGE_COMMUNICATION); },
     {2, "", "C", "ommunic."},
     pages_shown},
    {'V', always, [](Program&) {}, {3, "Na", "V", "igat."}, pages_shown},
    {'P',
     in_data_mode,
     [](Program& p) { choose_page(p, PAGE_POWER); },
     {4, "", "P", "ower"},
     pages_shown},
    {'T',
     in_data_mode,
     [](Program& p) { choose_page(p, PAGE_TEMPERATURES); },
     {5, "", "T", "emps"},
     pages_shown},
    {'L',
     always,
     [](Program& p) { choose_text(p, BLOCK_L); },
     {6, "", "L", "", "/", " text"},
     seen<BLOCK_L>},
    {'M',
     always,
     [](Program& p) { choose_text(p, BLOCK_M); },
     {6, "", "M", "", "/", " text"},
     seen<BLOCK_M>},
    {'N',
     always,
     [](Program& p) { choose_text(p, BLOCK_N); },
     {6, "", "N", "", "/", " text"},
     seen<BLOCK_N>},
    // The moves through a capture: F and PgDn next, Backspace and PgUp back,
    // Home to the first block, End to the last (on the panel as the
    // Backspace key's arrow, "Hm" and "End" for want of room).
    {'F', replaying, next_capture_block, {7, "", "F", ""}, replaying},
    {EXTENDED_KEY_BASE + platform::SCAN_PAGE_DOWN, replaying, next_capture_block, {}, nullptr},
    {platform::KEY_BACKSPACE_CODE,
     replaying,
     previous_capture_block,
     {7, "", "\x1B", "", "/"},
     replaying},
    {EXTENDED_KEY_BASE + platform::SCAN_PAGE_UP, replaying, previous_capture_block, {}, nullptr},
    {EXTENDED_KEY_BASE + platform::SCAN_HOME,
     replaying,
     first_capture_block,
     {7, "", "Hm", "", "/"},
     replaying},
    {EXTENDED_KEY_BASE + platform::SCAN_END,
     replaying,
     last_capture_block,
     {7, "", "End", "", "/"},
     replaying},
    {'B',
     always,
     [](Program& p) {
       modem::select_data_mode(p.machine.console, p.link, p.settings);
       resynchronise(p, 1);
     },
     {8, "", "B", "", "/"},
     radio_port_one},
    {'W',
     radio_port_one,
     [](Program& p) {
       modem::select_morse_mode(p.machine.console, p.link);
       resynchronise(p, 0);
     },
     {8, "", "W", "", "/"},
     radio_port_one},
    {'R',
     radio_port_one,
     [](Program& p) {
       modem::select_rtty_mode(p.machine.console, p.link);
       resynchronise(p, 0);
     },
     {8, "", "R", "", "/"},
     radio_port_one},
    {F10_KEY,
     always,
     [](Program& p) { quit_program(p.machine.console, FAREWELL_TEXT); },
     {9, "", "F10", " Quit"},
     always},
};

// Recording never changes what the screen shows, but for one warning on
// the bottom line when a write first fails.
void record(Program& program) {
  Recorder& recorder = program.recorder;
  const bool was_failing = recorder.failed;
  record_block(recorder, program.blocks.incoming_block, block_received_time(program));
  if (!recorder.failed || was_failing) return;
  show_warning(program, "Warning : Recording failed (", recorder.writer.error());
}

// The next block has begun: the status field has the bottom line's right
// half again.
void end_warning(Program& program) {
  if (!program.warning_shown) return;
  program.warning_shown = false;
  platform::Console& con = program.machine.console;
  screen::select_bottom_line(con);
  con.clear_window();
  screen::select_data_window(con);
  program.status_shown = {};
}

// Bytes that arrive on the line meanwhile stay with the system: the wait
// watches the keyboard alone.
void wait_for_key(Program& program) {
  program.machine.keyboard.wait_for_key();
}

}  // namespace

// The warning has the whole line (the status field waits) until the next
// block begins; its reason is cut so that the warning ends before the
// line's last column (a character there would move the cursor past the
// window).
void show_warning(Program& program, const char* lead_text, const std::string& reason) {
  const std::string_view lead = lead_text;
  constexpr auto ROOM =
      static_cast<std::size_t>(screen::BOTTOM_LINE.right - screen::BOTTOM_LINE.left);
  const std::size_t reason_room = ROOM - std::min(ROOM, lead.size() + 1);  // and the ")"
  const std::string shown = platform::utf8_to_cp437(reason).substr(0, reason_room);
  platform::Console& con = program.machine.console;
  screen::select_bottom_line(con);
  con.set_text_colour(platform::LIGHT_RED);
  con.print("%.*s%s)", static_cast<int>(lead.size()), lead.data(), shown.c_str());
  con.set_text_colour(platform::LIGHT_GREY);
  screen::select_data_window(con);
  program.warning_shown = true;
}

screen::KeysPanel keys_panel(const Program& program) {
  screen::KeysPanel panel;
  for (const KeyCommand& command : KEY_COMMANDS) {
    if (command.listed != nullptr && command.listed(program)) panel.add(command.panel);
  }
  return panel;
}

void main_loop(Program& program) {
  BlockStore& blocks = program.blocks;
  platform::Keyboard& keys = program.machine.keyboard;
  for (;;) {
    if (keys.key_waiting()) handle_key(program);
    while (blocks.block_fill < BLOCK_SIZE && !keys.key_waiting())
      acquire_byte(program);
    if (blocks.block_fill == BLOCK_SIZE) complete_block(program);
  }
}

void handle_key(Program& program) {
  platform::Keyboard& keys = program.machine.keyboard;
  int code = keys.read_key();
  const bool extended = code == EXTENDED_KEY;
  if (extended) {
    code = EXTENDED_KEY_BASE + keys.read_key();
  } else if (code >= 'a' && code <= 'z') {
    code -= 'a' - 'A';
  }
  for (const KeyCommand& command : KEY_COMMANDS) {
    if (command.key != code) continue;
    if (command.condition(program)) command.action(program);
    return;
  }
  // Any other key shows everything again; other extended keys do nothing.
  if (extended) return;
  program.view = View{};
}

void advance_position(Program& program) {
  // Compared field by field: this runs for every byte, and the count of
  // seconds would cost a calendar conversion each time.
  const zavor::CalendarTime now = calendar_now(program);
  const auto same_second = [&now](const zavor::CalendarTime& then) {
    return now.second == then.second && now.minute == then.minute && now.hour == then.hour &&
           now.day == then.day && now.month == then.month && now.year == then.year;
  };
  if (!program.status_time || !same_second(*program.status_time)) {
    program.status_time = now;
    orbit::update_position(program.tracking, now);
    program.status = screen::status_field_text(shown_angles(program.tracking));
  }
  if (!program.warning_shown)
    screen::show_status_field(program.machine.console, program.status, program.status_shown);
}

void acquire_byte(Program& program) {
  BlockStore& blocks = program.blocks;
  platform::Console& con = program.machine.console;
  advance_position(program);

  if (program.replay.active()) {
    // The rest of the block in one read: a key pressed meanwhile waits for
    // the whole block, and a short read is the end of the file (or an
    // error) as a missing byte was.
    const std::size_t wanted = BLOCK_SIZE - blocks.block_fill;
    const std::size_t got =
        std::fread(&blocks.incoming_block[blocks.block_fill], 1, wanted, program.replay.file.get());
    if (got > 0 && blocks.block_fill == 0) {
      show_reading_kind(con, blocks.incoming_block[0], program.status);
    }
    blocks.block_fill = static_cast<std::uint16_t>(blocks.block_fill + got);
    if (got < wanted) {
      platform::fail(con, 1, "EOF or ERROR: Reading file %s\r\n",
                     platform::utf8_to_cp437(program.replay.path).c_str());
    }
    return;
  }

  platform::SerialPort& port = program.link.serial_port;
  const std::int16_t c = platform::read_byte(port);
  if (c == platform::SERIAL_BUFFER_EMPTY) {
    // Until a byte or a key arrives, or the calendar clock's next second
    // moves the satellite on. In data mode the bytes after a block's first
    // show nothing until the block is whole, so the wait may let all but
    // the last of them gather in the device.
    const bool block_begun = blocks.block_fill > 0 && program.link.modem_mode == MODE_DATA;
    const int missing = static_cast<int>(BLOCK_SIZE) - blocks.block_fill;
    if (block_begun) platform::set_wake_threshold(port, missing);
    platform::Clock& clock = program.machine.clock;
    clock.idle(clock.ms_to_next_second());
    if (block_begun) platform::set_wake_threshold(port, 1);
    return;
  }
  if (c < 0) {
    platform::fail(con, 1, "ERROR: Reading com-port (%s)\r\n", platform::status_text(port.status));
  }
  const bool first = blocks.block_fill == 0;
  blocks.incoming_block[blocks.block_fill] = static_cast<std::uint8_t>(c);
  if (first) {
    program.block_begun_ms = program.machine.clock.clock_ms();
    end_warning(program);
    show_reading_kind(con, static_cast<std::uint8_t>(c), program.status);
  }
  ++blocks.block_fill;
  if (program.link.modem_mode != MODE_DATA) echo_received(con, static_cast<std::uint8_t>(c));
}

void complete_block(Program& program) {
  platform::Console& con = program.machine.console;
  BlockStore& blocks = program.blocks;
  if (in_data_mode(program)) {
    screen::select_bottom_line(con);
    con.clear_window();
    if (!blocks.block_seen[BLOCK_L] && !blocks.block_seen[BLOCK_M] && !blocks.block_seen[BLOCK_N] &&
        !blocks.block_seen[BLOCK_Q]) {
      screen::draw_keys_panel(con, keys_panel(program));
      screen::draw_message_frame(con);
      screen::select_data_window(con);
      con.clear_window();
      screen::select_bottom_line(con);
      con.clear_window();
    }
    const BlockKind kind = classify_block(blocks.incoming_block);
    blocks.block_kind = kind;
    if (!program.replay.active() && program.recorder.writer.is_open()) record(program);
    if (!program.replay.active() && kind != BLOCK_NONE && program.sharing.sharer) {
      share_block(program);
    }
    const BlockKindInfo* info = block_kind_info(kind);
    if (info != nullptr) {
      blocks.block_seen[kind] = true;
      if (info->keeps_copy) blocks.block_copy[kind] = blocks.incoming_block;
    }

    if (kind == BLOCK_NONE) {
      resynchronise(program, 1);
    } else if (info->is_text) {
      const std::int16_t chosen = program.view.text_page;
      if (chosen == 0 || chosen == kind) draw_text(program, kind);
    } else if (kind == BLOCK_Q) {
      draw_telemetry_page(program);
    }
  }
  // The next block starts from its first byte. (An unrecognised block has
  // already been dropped by the synchronisation; taking 512 off again would
  // leave a count that no block ever completes.)
  blocks.block_fill = 0;

  if (program.replay.active()) {
    // Outside data mode the block's announcement stays instead.
    if (in_data_mode(program)) show_replay_place(program);
    wait_for_key(program);
    std::fseek(program.replay.file.get(), program.replay.offset, SEEK_SET);
  }
}

std::int32_t block_transfer_ms(const zavor::Settings& settings) {
  const std::int64_t bits_per_byte =
      1 + settings.data_bits + (settings.parity == 'N' ? 0 : 1) + settings.stop_bits;
  const std::int64_t speed = std::max<std::int32_t>(1, settings.baud_rate);
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      INT32_MAX / 2, std::int64_t{BLOCK_SIZE} * bits_per_byte * 1000 / speed));
}

zavor::CalendarTime block_received_time(const Program& program) {
  platform::Clock& clock = program.machine.clock;
  const std::int32_t took = platform::ms_between(program.block_begun_ms, clock.clock_ms());
  const std::int32_t transfer = block_transfer_ms(program.settings);
  // Halfway between the two kinds' times; a line slower than the air
  // passes every block at its own pace.
  const bool held = took < (transfer + AIR_BLOCK_MS) / 2;
  const std::int32_t earlier_ms = held ? transfer : 0;
  // The calendar clock to the millisecond: read again when its second
  // turned in between.
  std::int32_t to_next = 0;
  std::int64_t seconds = 0;
  for (int tries = 0; tries < 3; ++tries) {
    to_next = clock.ms_to_next_second();
    seconds = calendar_seconds(calendar_now(program));
    if (clock.ms_to_next_second() <= to_next) break;
  }
  const std::int64_t now_ms = seconds * 1000 + (1000 - to_next);
  const std::int64_t at_ms = now_ms - earlier_ms;
  return calendar_time(at_ms >= 0 ? at_ms / 1000 : (at_ms - 999) / 1000);
}

void record_block(Recorder& recorder, const Block& block, const zavor::CalendarTime& completed) {
  recorder.failed = !recorder.writer.write(block, completed);
}

void echo_received(platform::Console& con, std::uint8_t byte) {
  const bool printable = byte >= 32 && byte <= 126;
  if (byte == '\n' || byte == '\r' || printable) {
    con.put_char(byte);
  } else {
    con.put_char(NON_PRINTABLE_MARK);
  }
}

void show_reading_kind(platform::Console& con, std::uint8_t byte,
                       const screen::StatusText& status) {
  if (block_kind_of_letter(byte) == BLOCK_NONE) return;
  screen::select_bottom_line(con);
  con.set_text_colour(platform::RED);
  con.print("Now reading %c-block", byte);
  con.set_text_colour(platform::LIGHT_GREY);
  screen::show_status_field(con, status);
  screen::select_data_window(con);
}

void quit_program(platform::Console& con, const char* text) {
  screen::select_window(con, screen::WHOLE_SCREEN);
  con.set_text_colour(platform::LIGHT_GREY);
  con.set_background(platform::BLUE);
  con.clear_window();
  con.print("\r\n%s\r\n", text);
  platform::end_program(0, text);
}

}  // namespace driver
