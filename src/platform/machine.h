// What the program runs on, built once by main (by a test from its fakes)
// and handed down: the console everything is drawn on, the clock behind
// every time-out and wait, and the keyboard. Code below the driver takes
// only the part it uses.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace platform {

struct Machine {
  Console& console;
  Clock& clock;
  Keyboard& keyboard;
  // Standard output is the terminal that shows the console full screen:
  // what is meant for it is written on the console (standard_output).
  bool stdout_on_screen = false;
};

}  // namespace platform
