// zavor: AO-13 telemetry, bulletins and position on a multimode controller.
#include "driver/driver.h"
#include "platform/program_exit.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  platform::Terminal terminal;
  platform::RealClock clock(&terminal);
  platform::install_clock(&clock);
  platform::install_keyboard(&terminal);
  platform::install_signal_handlers();
  // F10 also ends the program while it waits for the controller.
  platform::set_quit_handler([] { driver::quit_program("73 fm NOCALL"); });
  platform::set_stdout_on_screen(terminal.start());

  platform::ProgramExit exit{1, {}};
  try {
    driver::run(argc, argv);
  } catch (const platform::ProgramExit& end) {
    exit = end;
  }
  return platform::leave_terminal(terminal, exit);
}
