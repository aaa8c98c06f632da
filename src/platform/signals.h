// The platform's signal handling, as the terminal and the clock see it.
// install_signal_handlers (terminal.h) sets it up.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Ends the program in order (end_program) when a termination signal has
// arrived since the last call; the waits and key polls call it.
void end_if_terminated();

// As if the signal had arrived: the next end_if_terminated ends the program
// in order, and a program that cannot do so in time is ended at once.
void request_termination(int signal);

// The line that ends a program stopped by the signal, with CR LF:
// "Terminated by signal 15 (SIGTERM).".
std::string termination_text(int signal);

// Writes as much as the descriptor takes within about 200 ms, so that a
// terminal that does not read cannot hold up an end; async-signal-safe.
void write_within(int fd, const char* data, std::size_t length);

}  // namespace platform
