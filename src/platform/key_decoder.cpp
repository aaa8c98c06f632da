/*
 * Queues PC key codes decoded from terminal input. Both feed methods first call advance with the
 * caller's time, so an Esc whose window has run out is queued before the new input is looked at. A
 * pending Esc is held outside the queue until a '0', another key or the time-out decides what it
 * means. Ctrl-C sets a flag instead of entering the queue.
 */
#include "platform/key_decoder.h"

#include "platform/cp437.h"
#include "platform/keyboard.h"

// Has to be defined before curses.h is included to have an effect there.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {
namespace {

// The terminal library's function keys and the PC keys they stand for.
struct KeyRow {
  int curses_key;
  int code;       // the PC code, or the scan code after a 0 when extended
  bool extended;  // sent as 0 followed by the scan code
};

constexpr KeyRow KEY_TABLE[] = {
    {KEY_F(1), SCAN_F1, true},
    {KEY_F(2), SCAN_F2, true},
    {KEY_F(3), SCAN_F3, true},
    {KEY_F(4), SCAN_F4, true},
    {KEY_F(5), SCAN_F5, true},
    {KEY_F(6), SCAN_F6, true},
    {KEY_F(7), SCAN_F7, true},
    {KEY_F(8), SCAN_F8, true},
    {KEY_F(9), SCAN_F9, true},
    {KEY_F(10), SCAN_F10, true},
    {KEY_UP, SCAN_UP, true},
    {KEY_DOWN, SCAN_DOWN, true},
    {KEY_LEFT, SCAN_LEFT, true},
    {KEY_RIGHT, SCAN_RIGHT, true},
    {KEY_HOME, SCAN_HOME, true},
    {KEY_END, SCAN_END, true},
    {KEY_PPAGE, SCAN_PAGE_UP, true},
    {KEY_NPAGE, SCAN_PAGE_DOWN, true},
    {KEY_IC, SCAN_INSERT, true},
    {KEY_DC, SCAN_DELETE, true},
    // The keypad's corners, and Find/Select that some terminals send for
    // Home and End.
    {KEY_A1, SCAN_HOME, true},
    {KEY_A3, SCAN_PAGE_UP, true},
    {KEY_C1, SCAN_END, true},
    {KEY_C3, SCAN_PAGE_DOWN, true},
    {KEY_FIND, SCAN_HOME, true},
    {KEY_SELECT, SCAN_END, true},
    {KEY_ENTER, KEY_ENTER_CODE, false},
    {KEY_BACKSPACE, KEY_BACKSPACE_CODE, false},
};

// Runs at compile time. feed_key stops at the first match, so a repeated key would make its later
// row unreachable, and a code of 0 would look like the prefix of an extended key.
constexpr bool key_table_sound() {
  for (std::size_t i = 0; i < std::size(KEY_TABLE); ++i) {
    if (KEY_TABLE[i].code <= 0 || KEY_TABLE[i].code > 0xFF) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (KEY_TABLE[j].curses_key == KEY_TABLE[i].curses_key) return false;
    }
  }
  return true;
}
static_assert(key_table_sound(), "each terminal key once, with a code of 1 to 255");

constexpr char32_t ESCAPE = 27;
constexpr char32_t DELETE = 127;  // what most terminals send for Backspace
constexpr char32_t CTRL_C = 3;

}  // namespace

void KeyDecoder::settle_escape() {
  if (!escape_pending_) return;
  escape_pending_ = false;
  codes_.push_back(KEY_ESCAPE_CODE);
}

void KeyDecoder::push_character(char32_t ch) {
  if (ch == CTRL_C) {
    interrupted_ = true;
    return;
  }
  if (ch == DELETE) {
    codes_.push_back(KEY_BACKSPACE_CODE);
    return;
  }
  const int code = unicode_to_cp437(ch);
  // Code 0 would announce an extended key; nothing typed may forge one.
  if (code > 0) codes_.push_back(code);
}

void KeyDecoder::feed_character(char32_t ch, std::int32_t now_ms) {
  advance(now_ms);
  // advance has just run, so an Esc still pending here is within its window; Esc and '0' together
  // become 0, SCAN_F10 and neither is queued itself.
  if (escape_pending_ && ch == '0') {
    escape_pending_ = false;
    codes_.push_back(0);
    codes_.push_back(SCAN_F10);
    return;
  }
  // Esc followed by another character is two keys, and Esc must be queued first. A second Esc
  // settles the first and opens a window of its own.
  settle_escape();
  if (ch == ESCAPE) {
    escape_pending_ = true;
    escape_since_ms_ = now_ms;
    return;
  }
  push_character(ch);
}

void KeyDecoder::feed_key(int curses_key, std::int32_t now_ms) {
  advance(now_ms);
  settle_escape();
  // A key without a row adds no code, though it has already settled a pending Esc.
  for (const KeyRow& row : KEY_TABLE) {
    if (row.curses_key != curses_key) continue;
    if (row.extended) codes_.push_back(0);
    codes_.push_back(row.code);
    return;
  }
}

void KeyDecoder::advance(std::int32_t now_ms) {
  // The difference is taken with wrap-around, so the test holds when the clock overflows. An Esc
  // at 5000 still waits at 5999 and settles at 6000.
  if (escape_pending_ && ms_between(escape_since_ms_, now_ms) >= ESCAPE_WINDOW_MS) settle_escape();
}

int KeyDecoder::next_code() {
  const int code = codes_.front();
  codes_.pop_front();
  return code;
}

bool KeyDecoder::take_quit() {
  const std::ptrdiff_t at = quit_key_position(codes_, codes_.size(), [](int code) { return code; });
  if (at < 0) return false;
  // Both codes of the pair go together; a 0 left behind would turn the following code into an
  // extended key.
  codes_.erase(codes_.begin() + at, codes_.begin() + at + 2);
  return true;
}

bool KeyDecoder::take_interrupt() {
  const bool interrupted = interrupted_;
  interrupted_ = false;
  return interrupted;
}

}  // namespace platform
