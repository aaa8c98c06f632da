/*
 * Leaves the program by throwing a ProgramExit, so destructors run on the way up to whoever
 * catches it. Messages are formatted into a string first, so the same text can be shown now and
 * carried along as the farewell.
 */
#include "platform/program_exit.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/format.h"
#include "platform/machine.h"

namespace platform {

void end_program(int code, std::string farewell) {
  throw ProgramExit{code, std::move(farewell), false};
}

void end_after_standard_output(const Machine& machine, int code, std::string message) {
  throw ProgramExit{code, std::move(message), !machine.stdout_on_screen};
}

void fail(Console& con, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  con.write(text);
  end_program(code, std::move(text));
}

void standard_output(const Machine& machine, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  if (machine.stdout_on_screen) {
    // A lone LF on the console keeps the column; a teletype-style newline is
    // what the reader of these messages expects.
    for (char c : text) {
      if (c == '\n') machine.console.put_char('\r');
      // The cast keeps bytes above 127 from turning negative where char is signed.
      machine.console.put_char(static_cast<unsigned char>(c));
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once, so the text does not sit in the stdio buffer behind later output.
    std::fflush(stdout);
  }
}

}  // namespace platform
