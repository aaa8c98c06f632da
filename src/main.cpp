// zavor: AO-13 telemetry, bulletins and position on a multimode controller.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "platform/program_exit.h"
#include "platform/restore.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  if (driver::print_help_or_version(argc, argv, stdout)) return 0;
  platform::Terminal terminal;
  platform::RealClock clock(&terminal);
  platform::install_clock(&clock);
  platform::install_keyboard(&terminal);
  platform::install_signal_handlers();
  platform::set_stdout_on_screen(terminal.start());

  int code = 1;
  std::string farewell;
  bool farewell_shown = false;
  // Lives until the terminal and the serial line are put back.
  driver::Program program;
  try {
    driver::run(program, argc, argv);
  } catch (const platform::ProgramExit& exit) {
    code = exit.code;
    farewell = exit.farewell;
    farewell_shown = exit.farewell_on_stdout;
  }
  terminal.stop();
  platform::set_stdout_on_screen(false);
  platform::run_restorers();
  // The full screen is gone with the alternate screen (or there was none):
  // show the last words where they stay readable.
  if (!farewell_shown) std::fputs(platform::teletype_lines(farewell).c_str(), stdout);
  return code;
}
