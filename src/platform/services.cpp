/*
 * Ends the program by throwing ProgramExit, writes formatted messages to the console or standard
 * output, and keeps two fixed tables: restorers and watched input descriptors. Crash handling and
 * the termination watcher thread both call run_restorers, so that table is atomic; the descriptor
 * table has no locking.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/format.h"
#include "platform/machine.h"
#include "platform/program_exit.h"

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
  // Written before the move below gives the same text away as the farewell.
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
      machine.console.put_char(static_cast<unsigned char>(c));
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once because an end through _exit would drop stdio's buffer.
    std::fflush(stdout);
  }
}

}  // namespace platform

#include <atomic>

#include "platform/restore.h"

namespace platform {
namespace {

constexpr int MAX_RESTORERS = 8;
std::atomic<Restorer> restorers[MAX_RESTORERS];
std::atomic<int> restorer_count{0};

constexpr int MAX_INPUT_FDS = 8;
int watched_fds[MAX_INPUT_FDS];
int watched_count = 0;

}  // namespace

void register_restorer(Restorer restorer) {
  // Reserves a slot, so concurrent registrations never share one.
  const int slot = restorer_count.fetch_add(1);
  if (slot < MAX_RESTORERS) {
    restorers[slot].store(restorer);
  } else {
    // A ninth restorer is dropped and the count set back to 8.
    restorer_count.store(MAX_RESTORERS);
  }
}

void run_restorers() {
  for (int slot = std::min(restorer_count.load(), MAX_RESTORERS) - 1; slot >= 0; --slot) {
    // Last registered runs first. The exchange empties the slot, so two threads cannot both run
    // one restorer; a slot reserved but not yet filled gives null and is skipped.
    const Restorer restorer = restorers[slot].exchange(nullptr);
    if (restorer != nullptr) restorer();
  }
}

void register_input_fd(int fd) {
  for (int i = 0; i < watched_count; ++i) {
    if (watched_fds[i] == fd) return;
  }
  if (watched_count < MAX_INPUT_FDS) watched_fds[watched_count++] = fd;
}

void unregister_input_fd(int fd) {
  for (int i = 0; i < watched_count; ++i) {
    if (watched_fds[i] == fd) {
      // The last entry fills the gap, so order changes: removing 3 from {3, 5, 7} leaves {7, 5}.
      watched_fds[i] = watched_fds[--watched_count];
      return;
    }
  }
}

int input_fds(int* fds, int capacity) {
  const int count = std::min(watched_count, capacity);
  for (int i = 0; i < count; ++i)
    fds[i] = watched_fds[i];
  return count;
}

}  // namespace platform
