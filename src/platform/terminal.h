// The real terminal: shows the console grid full screen through ncursesw
// (code page 437 mapped to Unicode, PC colours to the terminal's, only
// changes sent) and reads the keyboard as PC key codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/farewell.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"

namespace platform {

class Terminal : public Keyboard {
 public:
  // Shows the console given (it must outlive the terminal).
  explicit Terminal(const Console& con);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal over when standard input and output are terminals;
  // false when they are not (the program then runs without a screen, and
  // keys are read as plain bytes from standard input).
  bool start();
  // Gives the terminal back as it was; safe to call more than once.
  void stop();
  bool active() const;
  // Sends what changed on the console since the last call.
  void present();
  // The console it shows.
  const Console& shown_console() const;

  // Never waits; shows the screen now and then, so that it follows a
  // program that polls.
  bool key_waiting() override;
  int read_key() override;
  void wait_for_key() override;
  bool take_quit_key() override;

  // The descriptor that keys arrive on, for waits; -1 when there is none.
  int key_fd() const;
  // The terminal's sequences for coloured text, as found at the start; plain
  // text for a terminal without colours or when there was no full screen.
  const TextStyles& text_styles() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The system's clocks; pauses and idle waits show the screen first, take in
// the keys typed meanwhile (F10 among them runs the quit action), and end
// the program when a termination signal has arrived.
class RealClock : public Clock {
 public:
  explicit RealClock(Terminal* terminal = nullptr, QuitAction quit = {})
      : terminal_(terminal), quit_(std::move(quit)) {}
  // Milliseconds since the program started.
  std::int32_t clock_ms() override;
  void pause_ms(std::int32_t ms) override;
  // Wakes early for a key or for data on a descriptor of input_fds().
  void idle(std::int32_t max_ms) override;
  std::int32_t ms_to_next_second() override;
  CalendarTime utc_now() override;

 private:
  // Sleeps until a key (or, with serial_too, data of input_fds()) arrives, a
  // signal comes or the time is over; takes the keys in.
  void wait_for_input(std::int32_t max_ms, bool serial_too);
  Terminal* terminal_;
  QuitAction quit_;
};

// Every signal whose default would end the process ends the program in
// order at its next wait or key poll, with exit code 128 + its number and a
// line that names it; a program that cannot end in order within half a
// second (a terminal that does not read) is ended at once, the terminal and
// the serial line put back all the same. Crash signals put them back before
// the process dies. SIGPIPE is ignored: a reader that has gone away is a
// failed write.
void install_signal_handlers();

// The end of the program on the terminal: the last frame is drawn (its bell
// sounds), the terminal and the serial line are put back, and the last
// words stay on the ordinary terminal in their colours: the whole start-up
// screen when the end came before the start-up was done. Gives the exit
// code.
int leave_terminal(Terminal& terminal, const ProgramExit& exit, bool start_up_done);

}  // namespace platform
