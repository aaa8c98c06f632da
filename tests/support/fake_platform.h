// Test doubles of the platform: a clock in virtual time and a scripted
// keyboard, and a machine of them with a console of its own. Nothing here
// sleeps.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "support/temp_dir.h"

namespace testing_support {

class ScriptedKeyboard;

// Virtual time: pauses and idle waits advance it at once. As on the real
// terminal, an F10 of the keyboard that comes during a wait runs the quit
// action at its own time.
class FakeClock : public platform::Clock {
 public:
  std::int32_t clock_ms() override { return now_ms; }
  void pause_ms(std::int32_t ms) override {
    pauses.push_back(ms);
    wait_until(now_ms + ms);
  }
  // Ends early, as the real one does, when a key or input is due sooner.
  void idle(std::int32_t max_ms) override;
  std::int32_t ms_to_next_second() override;
  // The calendar time moves with the millisecond clock from utc_base.
  platform::CalendarTime utc_now() override;

  std::int32_t now_ms = 1000;
  platform::CalendarTime utc_base{1994, 8, 21, 12, 0, 0};
  std::int32_t utc_base_ms = 1000;
  std::vector<std::int32_t> pauses;
  // The keyboard whose F10 ends waits, and what it does then; with no quit
  // action (the default) F10 is an ordinary key.
  ScriptedKeyboard* keys = nullptr;
  platform::QuitAction quit;
  // When the next input of a scripted line is due; none when empty.
  std::function<std::int32_t()> next_input_ms;

 private:
  void wait_until(std::int32_t end_ms);
};

// Raised when the code under test waits for a key that the script does not
// hold any more: the test has run its course.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("keyboard script exhausted") {}
};

// Keys that become available at given virtual times.
class ScriptedKeyboard : public platform::Keyboard {
 public:
  explicit ScriptedKeyboard(FakeClock& clock) : clock_(clock) {}

  // Queues key codes, available from the given virtual time on.
  void press(std::vector<int> codes, std::int32_t at_ms = 0);
  void press_text(const std::string& text, std::int32_t at_ms = 0);
  void press_f10(std::int32_t at_ms = 0) { press({0, platform::SCAN_F10}, at_ms); }
  // One key of the text every step_ms from now on, so that each finds the
  // program waiting after work that takes no virtual time.
  void press_spaced(const std::string& text, std::int32_t step_ms = 1000);

  bool key_waiting() override;
  int read_key() override;
  void wait_for_key() override;
  bool take_quit_key() override;
  // When the first F10 of the script becomes available; -1 when it holds none.
  std::int32_t quit_key_time() const;
  // When the next key of the script is due; INT32_MAX when none is left.
  std::int32_t next_key_time() const { return keys_.empty() ? INT32_MAX : keys_.front().at_ms; }

  // How many polls of an empty script are allowed before ScriptExhausted.
  int patience = 200000;
  // Called with each key code as it is read: a test looks at the screen here.
  std::function<void(int code)> on_read;

 private:
  struct Key {
    int code;
    std::int32_t at_ms;
  };
  FakeClock& clock_;
  std::deque<Key> keys_;
  int empty_polls_ = 0;
};

// A fresh console, FakeClock and ScriptedKeyboard, and the machine of them
// that the code under test is handed (standard output is not the screen).
class FakePlatform {
 public:
  FakePlatform() { clock.keys = &keys; }
  platform::Console console;
  FakeClock clock;
  ScriptedKeyboard keys{clock};
  platform::Machine machine{console, clock, keys};
};

}  // namespace testing_support
