// The main loop: keys between bytes, blocks gathered from the controller or
// a capture file, classified by their leading text and shown.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "modem/modem.h"
#include "orbit/orbit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "screen/screen.h"
#include "telemetry/telemetry.h"

namespace driver {
namespace {

using platform::console;
using platform::keyboard;
using namespace zavor;

// How long the loop rests when the controller has sent nothing; the real
// clock wakes up as soon as a byte or a key arrives.
constexpr std::int32_t EMPTY_POLL_IDLE_MS = 10;
constexpr std::int32_t KEY_WAIT_IDLE_MS = 50;

// Leading texts, in the order they are tested.
struct BlockSignature {
  BlockKind kind;
  const char* text;
  std::size_t length;
};

constexpr BlockSignature BLOCK_SIGNATURES[] = {
    {BLOCK_Q, "Q  HI,", 6}, {BLOCK_Y, "Y  HI,", 6}, {BLOCK_L, "L ", 2},
    {BLOCK_N, "N ", 2},     {BLOCK_M, "M ", 2},     {BLOCK_K, "K Whole", 7},
};

constexpr bool keeps_copy(BlockKind kind) {
  return kind == BLOCK_L || kind == BLOCK_M || kind == BLOCK_N || kind == BLOCK_Q;
}

// The telemetry page that each choice shows.
struct PageChoice {
  TelemetryPage page;
  void (*draw)(const TelemetryBlock&);
};

constexpr PageChoice PAGE_CHOICES[] = {
    {PAGE_DEFAULT, telemetry::draw_temperatures_page},
    {PAGE_TEMPERATURES, telemetry::draw_temperatures_page},
    {PAGE_COMMUNICATION, telemetry::draw_communication_page},
    {PAGE_POWER, telemetry::draw_currents_and_voltages_page},
};

void draw_telemetry_page() {
  for (const PageChoice& choice : PAGE_CHOICES) {
    if (choice.page == telemetry_page) {
      choice.draw(block_copy[BLOCK_Q]);
      return;
    }
  }
}

void choose_page(TelemetryPage page) {
  telemetry_page = page;
  if (block_seen[BLOCK_Q]) draw_telemetry_page();
}

void choose_text(BlockKind kind) {
  text_page = static_cast<std::int16_t>(kind);
  if (block_seen[kind]) telemetry::draw_text_block(block_copy[kind]);
}

bool always() {
  return true;
}
bool in_data_mode() {
  return modem_mode == MODE_DATA;
}
bool replaying() {
  return replay_file != nullptr;
}
bool radio_port_one() {
  return dsp_port == 1;
}

void next_capture_block() {
  replay_offset += static_cast<std::int32_t>(BLOCK_SIZE);
  std::fseek(replay_file, replay_offset, SEEK_SET);
}

// The keyboard commands. A command whose condition does not hold does nothing.
struct KeyCommand {
  char key;
  bool (*condition)();
  void (*action)();
};

constexpr KeyCommand KEY_COMMANDS[] = {
    {'B', always,
     [] {
       modem::select_data_mode();
       modem::sync_link(1);
     }},
    {'C', in_data_mode, [] { choose_page(PAGE_COMMUNICATION); }},
    {'F', replaying, next_capture_block},
    {'L', always, [] { choose_text(BLOCK_L); }},
    {'M', always, [] { choose_text(BLOCK_M); }},
    {'N', always, [] { choose_text(BLOCK_N); }},
    {'P', in_data_mode, [] { choose_page(PAGE_POWER); }},
    {'R', radio_port_one,
     [] {
       modem::select_rtty_mode();
       modem::sync_link(0);
     }},
    {'T', in_data_mode, [] { choose_page(PAGE_TEMPERATURES); }},
    {'V', always, [] {}},
    {'W', radio_port_one,
     [] {
       modem::select_morse_mode();
       modem::sync_link(0);
     }},
};

void wait_for_key() {
  while (!keyboard().key_waiting())
    platform::clock().idle(KEY_WAIT_IDLE_MS);
}

}  // namespace

void main_loop() {
  for (;;) {
    if (keyboard().key_waiting()) handle_key();
    while (block_fill < BLOCK_SIZE && !keyboard().key_waiting())
      acquire_byte();
    if (block_fill == BLOCK_SIZE) complete_block();
  }
}

void handle_key() {
  int code = keyboard().read_key();
  if (code == 0) {
    if (keyboard().read_key() == F10_SCAN_CODE) quit_program("73 fm NOCALL");
    return;
  }
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  for (const KeyCommand& command : KEY_COMMANDS) {
    if (command.key != code) continue;
    if (command.condition()) command.action();
    return;
  }
  text_page = 0;
  telemetry_page = PAGE_DEFAULT;
}

void acquire_byte() {
  if (position_available) orbit::propagate_set(selected_set);
  screen::update_status_field();

  if (replay_file != nullptr) {
    const int c = std::fgetc(replay_file);
    if (c == EOF) {
      platform::fail(1, "EOF or ERROR: Reading file %s\r\n",
                     platform::utf8_to_cp437(replay_path).c_str());
    }
    incoming_block[block_fill] = static_cast<std::uint8_t>(c);
    if (block_fill == 0) show_reading_kind(static_cast<std::uint8_t>(c));
    ++block_fill;
    return;
  }

  const std::int16_t c = platform::read_byte(modem::serial_port);
  if (c == platform::SERIAL_BUFFER_EMPTY) {
    platform::clock().idle(EMPTY_POLL_IDLE_MS);
    return;
  }
  if (c < 0) {
    platform::fail(1, "ERROR: Reading com-port (%s)\r\n",
                   platform::status_text(modem::serial_port.status));
  }
  const bool first = block_fill == 0;
  incoming_block[block_fill] = static_cast<std::uint8_t>(c);
  if (first) show_reading_kind(static_cast<std::uint8_t>(c));
  ++block_fill;
  if (modem_mode != MODE_DATA) echo_received(static_cast<std::uint8_t>(c));
}

void complete_block() {
  auto& con = console();
  if (modem_mode == MODE_DATA) {
    screen::select_bottom_line();
    con.clear_window();
    if (!block_seen[BLOCK_L] && !block_seen[BLOCK_M] && !block_seen[BLOCK_N] &&
        !block_seen[BLOCK_Q]) {
      screen::draw_keys_panel();
      screen::draw_message_frame();
      screen::select_data_window();
      con.clear_window();
      screen::select_bottom_line();
      con.clear_window();
    }
    block_kind = classify_block(incoming_block);
    if (block_kind != BLOCK_NONE) block_seen[block_kind] = true;
    if (keeps_copy(block_kind)) block_copy[block_kind] = incoming_block;

    switch (block_kind) {
      case BLOCK_L:
      case BLOCK_M:
      case BLOCK_N:
        if (text_page == 0 || text_page == block_kind) {
          telemetry::draw_text_block(block_copy[block_kind]);
        }
        break;
      case BLOCK_Q:
        draw_telemetry_page();
        break;
      case BLOCK_NONE:
        modem::sync_link(1);
        break;
      default:
        break;
    }
  }
  // The next block starts from its first byte. (An unrecognised block has
  // already been dropped by the synchronisation; taking 512 off again would
  // leave a count that no block ever completes.)
  block_fill = 0;

  if (replay_file != nullptr) {
    wait_for_key();
    std::fseek(replay_file, replay_offset, SEEK_SET);
  }
}

BlockKind classify_block(const Block& block) {
  for (const BlockSignature& signature : BLOCK_SIGNATURES) {
    if (std::memcmp(block.data(), signature.text, signature.length) == 0) return signature.kind;
  }
  return BLOCK_NONE;
}

void echo_received(std::uint8_t byte) {
  const bool printable = byte >= 32 && byte <= 126;
  if (byte == '\n' || byte == '\r' || printable) {
    console().put_char(byte);
  } else {
    console().put_char(NON_PRINTABLE_MARK);
  }
}

void show_reading_kind(std::uint8_t byte) {
  if (byte == 0 || std::strchr("KLMNQY", byte) == nullptr) return;
  auto& con = console();
  screen::select_bottom_line();
  con.set_text_colour(platform::RED);
  con.print("Now reading %c-block", byte);
  con.set_text_colour(platform::LIGHT_GREY);
  screen::update_status_field();
  screen::select_data_window();
}

void quit_program(const char* text) {
  auto& con = console();
  screen::select_window(screen::WHOLE_SCREEN);
  con.set_text_colour(platform::LIGHT_GREY);
  con.set_background(platform::BLUE);
  con.clear_window();
  con.print("\r\n%s\r\n", text);
  platform::end_program(0, text);
}

}  // namespace driver
