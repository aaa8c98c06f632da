// Every way out of the program goes through end_program: it unwinds to main,
// which restores the terminal and the serial line and then shows the last
// message again on the ordinary terminal.
#pragma once

#include <string>

namespace platform {

struct ProgramExit {
  int code;
  std::string farewell;             // shown on the terminal after the full screen is gone
  bool farewell_on_stdout = false;  // already written to standard output as it stands
};

[[noreturn]] void end_program(int code, std::string farewell = {});
// Ends after a message of standard_output, which is the farewell.
[[noreturn]] void end_after_standard_output(int code, std::string message);

class Console;

// Writes one line on the console (at the cursor, colours in force) and ends
// the program with the code; the line is also the farewell.
[[noreturn]] void fail(Console& con, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A message for standard output. While the full screen owns the terminal it
// is written on the console at the cursor instead, so that it still reaches
// the user; otherwise it goes to standard output as written.
void standard_output(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Called once the start-up is over and the main loop begins. A fatal end
// before it leaves the whole start-up screen on the ordinary terminal, as
// the banner and the reports before the last line explain it; after it only
// the last words.
void set_start_up_done(bool done = true);
bool start_up_done();

// True while the console is shown on the terminal that standard output uses.
void set_stdout_on_screen(bool on_screen);

}  // namespace platform
