// The program of the driver run in virtual time, for the driver's tests:
// blocks made from their leading text, a run of the main loop to its end or
// to the end of the keyboard script, the sample element set tracked, and a
// live program on a scripted line. Header-only: only tests that link the
// driver include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "config/config.h"
#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"
#include "support/temp_dir.h"

namespace testing_support {

// A block that starts with the given text, filled with one character.
inline std::string block(const std::string& leading, char fill = '.') {
  std::string b(zavor::BLOCK_SIZE, fill);
  b.replace(0, leading.size(), leading);
  return b;
}

// What run_main_loop gives when the program waited for a key that the script
// does not hold any more (no exit code is negative).
inline constexpr int KEY_WAIT = -1;

// Runs the main loop until the program ends, giving its exit code (and its
// farewell, when asked for), or until it waits for a key the script does not
// hold (KEY_WAIT).
inline int run_main_loop(driver::Program& program, std::string* farewell = nullptr) {
  try {
    driver::main_loop(program);
  } catch (const platform::ProgramExit& exit) {
    if (farewell != nullptr) *farewell = exit.farewell;
    return exit.code;
  } catch (const ScriptExhausted&) {
  }
  return KEY_WAIT;
}

// The program tracks the set of the sample element file (AO-13) from the
// default site.
inline void track_sample_set(orbit::Tracking& tracking) {
  config::ElementFileRead file = config::read_element_file(ZAVOR_EXAMPLES "/zavor.2ln");
  ASSERT_TRUE(file.opened);
  orbit::Site site;
  orbit::set_site_defaults(site);
  tracking = orbit::make_tracking(std::move(file.sets), site);
  ASSERT_TRUE(tracking.position_available());
}

// A live program in data mode, as the controller set-up leaves it, on a
// scripted line at 9600 bit/s 8N1 and a blue screen, with the calendar
// clock at 10:00 UTC on 23 December 2026, in a fresh current directory.
// The keyboard script holds no keys and no patience until run() gives it.
struct LiveLine {
  TempDir dir;
  FakePlatform fake;
  ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};

  LiveLine() {
    fake.clock.utc_base = {2026, 12, 23, 10, 0, 0};
    fake.keys.patience = 0;
    program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
    program.link.modem_mode = zavor::MODE_DATA;
    fake.console.set_background(platform::BLUE);
  }

  // Runs the main loop as run_main_loop does, the empty script polled
  // `polls` more times before it counts as run out (60000: about five
  // virtual minutes).
  int run(int polls = 60000) {
    fake.keys.patience += polls;
    return run_main_loop(program);
  }
};

// The same as a test fixture.
class LiveLineTest : public ::testing::Test, public LiveLine {};

}  // namespace testing_support
