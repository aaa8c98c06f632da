// The keyboard: PC-style key codes. Ordinary keys give their 8-bit code;
// an extended key gives 0 and then, on the next read, its PC scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

inline constexpr int KEY_ENTER_CODE = 13;
inline constexpr int KEY_BACKSPACE_CODE = 8;
inline constexpr int KEY_ESCAPE_CODE = 27;

// PC scan codes of the extended keys, as they follow a 0 code.
enum ScanCode : int {
  SCAN_F1 = 0x3B,
  SCAN_F2 = 0x3C,
  SCAN_F3 = 0x3D,
  SCAN_F4 = 0x3E,
  SCAN_F5 = 0x3F,
  SCAN_F6 = 0x40,
  SCAN_F7 = 0x41,
  SCAN_F8 = 0x42,
  SCAN_F9 = 0x43,
  SCAN_F10 = 0x44,
  SCAN_HOME = 0x47,
  SCAN_UP = 0x48,
  SCAN_PAGE_UP = 0x49,
  SCAN_LEFT = 0x4B,
  SCAN_RIGHT = 0x4D,
  SCAN_END = 0x4F,
  SCAN_DOWN = 0x50,
  SCAN_PAGE_DOWN = 0x51,
  SCAN_INSERT = 0x52,
  SCAN_DELETE = 0x53,
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key code can be read without waiting.
  virtual bool key_waiting() = 0;
  // The next key code (0-255); waits for a key when none is waiting.
  virtual int read_key() = 0;
  // Waits until a key code can be read, watching the keyboard alone.
  virtual void wait_for_key() = 0;
  // Takes F10 (0 and its scan code) out of the keys waiting when it is among
  // them, wherever it stands; the other keys stay as they are.
  virtual bool take_quit_key() { return false; }
};

// Where the first F10 stands among the first count keys of a queue read in
// order (code_of gives a key's code), or -1: a 0 takes the code after it as
// its scan code, which is no key of its own.
template <typename Queue, typename CodeOf>
std::ptrdiff_t quit_key_position(const Queue& keys, std::size_t count, CodeOf code_of) {
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (code_of(keys[i]) != 0) continue;
    if (code_of(keys[i + 1]) == SCAN_F10) return static_cast<std::ptrdiff_t>(i);
    ++i;
  }
  return -1;
}

// F10 ends the program at once, even while it waits (a pause, an idle wait,
// a line read with a time-out) and with other keys still unread before it:
// the clock behind the waits is given the keyboard and the quit action, and
// every wait hands them to quit_if_asked, which quits when F10 has been
// pressed. Without a quit action F10 is an ordinary key.
using QuitAction = std::function<void()>;
inline void quit_if_asked(Keyboard& keys, const QuitAction& quit) {
  if (quit && keys.take_quit_key()) quit();
}

}  // namespace platform
