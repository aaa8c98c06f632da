// zavor: AO-13 telemetry, bulletins and position on a multimode controller.
#include "driver/driver.h"
#include "platform/machine.h"
#include "platform/program_exit.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  if (driver::print_help_or_version(argc, argv, stdout)) return 0;
  platform::Console console;
  platform::Terminal terminal(console);
  // F10 also ends the program while it waits for the controller.
  platform::RealClock clock(&terminal,
                            [&console] { driver::quit_program(console, driver::FAREWELL_TEXT); });
  platform::install_signal_handlers();
  const platform::Machine machine{console, clock, terminal, terminal.start()};

  platform::ProgramExit exit{1, {}};
  // Lives until the terminal and the serial line are put back.
  driver::Program program(machine);
  try {
    driver::run(program, argc, argv);
  } catch (const platform::ProgramExit& end) {
    exit = end;
  }
  return platform::leave_terminal(terminal, exit, program.start_up_done);
}
