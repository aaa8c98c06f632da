// zavor: AO-13 telemetry, bulletins and position on a multimode controller.
#include "driver/driver.h"
#include "platform/program_exit.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  if (driver::print_help_or_version(argc, argv, stdout)) return 0;
  platform::Terminal terminal;
  platform::RealClock clock(&terminal);
  platform::install_clock(&clock);
  platform::install_keyboard(&terminal);
  platform::install_signal_handlers();
  // F10 also ends the program while it waits for the controller.
  platform::set_quit_handler([] { driver::quit_program(driver::FAREWELL_TEXT); });
  platform::set_stdout_on_screen(terminal.start());

  platform::ProgramExit exit{1, {}};
  // Lives until the terminal and the serial line are put back.
  driver::Program program;
  try {
    driver::run(program, argc, argv);
  } catch (const platform::ProgramExit& end) {
    exit = end;
  }
  return platform::leave_terminal(terminal, exit);
}
