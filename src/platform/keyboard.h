// The keyboard: PC-style key codes. Ordinary keys give their 8-bit code;
// an extended key gives 0 and then, on the next read, its PC scan code.
#pragma once

#include <cstdint>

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
};

Keyboard& keyboard();
void install_keyboard(Keyboard* keyboard);

}  // namespace platform
