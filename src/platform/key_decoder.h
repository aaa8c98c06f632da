// Turns what the terminal library reads (characters and its function-key
// codes) into PC key codes: 8-bit codes, and extended keys as 0 followed by
// the PC scan code. Pure logic in the caller's time, so it can be tested
// without a terminal.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/clock.h"

namespace platform {

// Esc followed by '0' within this time is F10, for terminal emulators that
// keep F10 for their own menu; an Esc that nothing follows in this time is
// Esc on its own. Typing Esc, then 0, takes a person a few hundred ms.
inline constexpr std::int32_t ESCAPE_WINDOW_MS = 1000;

class KeyDecoder {
 public:
  // A character typed, as Unicode.
  void feed_character(char32_t ch, std::int32_t now_ms);
  // A function key as the terminal library codes it (KEY_F(1), KEY_UP, ...);
  // keys without a PC code are dropped.
  void feed_key(int curses_key, std::int32_t now_ms);
  // Lets time pass: a lone Esc becomes code 27 once its window is over.
  void advance(std::int32_t now_ms);

  bool code_waiting() const { return !codes_.empty(); }
  // The oldest decoded code; code_waiting() must be true.
  int next_code();
  // Takes the first F10 out of the decoded codes, wherever it stands.
  bool take_quit();
  // Whether Ctrl-C was typed since the last call. It is no key code: it
  // asks the program to stop.
  bool take_interrupt();
  // While an Esc waits to see what follows it.
  bool escape_pending() const { return escape_pending_; }
  std::int32_t escape_deadline_ms() const { return ms_after(escape_since_ms_, ESCAPE_WINDOW_MS); }

 private:
  void settle_escape();
  void push_character(char32_t ch);

  std::deque<int> codes_;
  bool escape_pending_ = false;
  bool interrupted_ = false;
  std::int32_t escape_since_ms_ = 0;
};

}  // namespace platform
