#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/format.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"

namespace platform {

namespace {
// A keyboard of its own (the tests') is looked at this often while waiting.
constexpr std::int32_t IDLE_KEY_WAIT_MS = 10;
}  // namespace
namespace {

Keyboard* installed_keyboard = nullptr;
Clock* installed_clock = nullptr;
bool stdout_on_screen = false;
bool start_up_over = false;
QuitHandler installed_quit_handler = nullptr;

}  // namespace

void Keyboard::wait_for_key() {
  while (!key_waiting())
    clock().idle(IDLE_KEY_WAIT_MS);
}

Keyboard& keyboard() {
  return *installed_keyboard;
}
void install_keyboard(Keyboard* keyboard) {
  installed_keyboard = keyboard;
}
void set_quit_handler(QuitHandler handler) {
  installed_quit_handler = handler;
}
void quit_if_asked(Keyboard& keys) {
  if (installed_quit_handler != nullptr && keys.take_quit_key()) installed_quit_handler();
}
Clock& clock() {
  return *installed_clock;
}
void install_clock(Clock* clock) {
  installed_clock = clock;
}

void end_program(int code, std::string farewell) {
  throw ProgramExit{code, std::move(farewell), false};
}

void end_after_standard_output(int code, std::string message) {
  throw ProgramExit{code, std::move(message), !stdout_on_screen};
}

void fail(Console& con, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  con.write(text);
  end_program(code, std::move(text));
}

void set_start_up_done(bool done) {
  start_up_over = done;
}
bool start_up_done() {
  return start_up_over;
}

void set_stdout_on_screen(bool on_screen) {
  stdout_on_screen = on_screen;
}

void standard_output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  if (stdout_on_screen) {
    // A lone LF on the console keeps the column; a teletype-style newline is
    // what the reader of these messages expects.
    for (char c : text) {
      if (c == '\n') console().put_char('\r');
      console().put_char(static_cast<unsigned char>(c));
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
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
  const int slot = restorer_count.fetch_add(1);
  if (slot < MAX_RESTORERS) {
    restorers[slot].store(restorer);
  } else {
    restorer_count.store(MAX_RESTORERS);
  }
}

void run_restorers() {
  for (int slot = std::min(restorer_count.load(), MAX_RESTORERS) - 1; slot >= 0; --slot) {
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
