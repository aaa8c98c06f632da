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

class Console;
struct Machine;

[[noreturn]] void end_program(int code, std::string farewell = {});
// Ends after a message of standard_output, which is the farewell.
[[noreturn]] void end_after_standard_output(const Machine& machine, int code, std::string message);

// Writes one line on the console (at the cursor, colours in force) and ends
// the program with the code; the line is also the farewell.
[[noreturn]] void fail(Console& con, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A message for standard output. While the full screen owns the terminal it
// is written on the machine's console at the cursor instead, so that it
// still reaches the user; otherwise it goes to standard output as written.
void standard_output(const Machine& machine, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace platform
