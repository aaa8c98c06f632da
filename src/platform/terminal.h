// The real terminal: shows the console grid full screen through ncursesw
// (code page 437 mapped to Unicode, PC colours to the terminal's, only
// changes sent) and reads the keyboard as PC key codes.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace platform {

class Terminal : public Keyboard {
 public:
  Terminal();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal over when standard input and output are terminals;
  // false when they are not (the program then runs without a screen).
  bool start();
  // Gives the terminal back as it was; safe to call more than once.
  void stop();
  bool active() const;
  // Sends what changed on the console since the last call.
  void present();

  bool key_waiting() override;
  int read_key() override;

 private:
  struct Impl;
  Impl* impl_;
};

// The system's clocks; pauses and idle waits show the screen first.
class RealClock : public Clock {
 public:
  explicit RealClock(Terminal* terminal = nullptr) : terminal_(terminal) {}
  std::int32_t clock_ms() override;
  void pause_ms(std::int32_t ms) override;
  void idle(std::int32_t max_ms) override;
  CalendarTime utc_now() override;

 private:
  Terminal* terminal_;
};

// SIGINT, SIGTERM, SIGHUP end the program in order at its next wait; fatal
// signals put the terminal and serial line back before the process dies.
void install_signal_handlers();

// A text of code-page-437 bytes as UTF-8 for an ordinary terminal.
std::string cp437_to_utf8(const std::string& text);

}  // namespace platform
