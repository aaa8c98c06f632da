// What must be put back on every way out of the program (terminal modes,
// serial line settings). Restorers run once, newest first, on a normal end
// and from fatal signal handlers, so they must be async-signal-safe.
#pragma once

namespace platform {

using Restorer = void (*)();

// Up to 8 restorers.
void register_restorer(Restorer restorer);
// Runs every registered restorer that has not run yet; safe to call again.
void run_restorers();

// Files the idle wait of the real clock wakes up for (the serial device).
void register_input_fd(int fd);
void unregister_input_fd(int fd);
// Copies up to capacity registered descriptors into fds; gives how many.
int input_fds(int* fds, int capacity);

}  // namespace platform
