#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/program_exit.h"
#include "platform/restore.h"
#include "platform/terminal.h"

namespace platform {
namespace {

enum class Handling {
  TERMINATE,  // an orderly end, exit code 128 + the number
  CRASH,      // put back, then the signal's own end (a core dump, a sanitizer's report)
  IGNORE,
};

struct SignalRow {
  int signal;
  const char* name;
  Handling handling;
};

// Every signal whose default action ends the process and that can be caught;
// the real-time signals, which end it too, are added by number.
constexpr SignalRow SIGNALS[] = {
    {SIGHUP, "SIGHUP", Handling::TERMINATE},       {SIGINT, "SIGINT", Handling::TERMINATE},
    {SIGQUIT, "SIGQUIT", Handling::TERMINATE},     {SIGILL, "SIGILL", Handling::CRASH},
    {SIGTRAP, "SIGTRAP", Handling::CRASH},         {SIGABRT, "SIGABRT", Handling::CRASH},
    {SIGBUS, "SIGBUS", Handling::CRASH},           {SIGFPE, "SIGFPE", Handling::CRASH},
    {SIGUSR1, "SIGUSR1", Handling::TERMINATE},     {SIGSEGV, "SIGSEGV", Handling::CRASH},
    {SIGUSR2, "SIGUSR2", Handling::TERMINATE},     {SIGPIPE, "SIGPIPE", Handling::IGNORE},
    {SIGALRM, "SIGALRM", Handling::TERMINATE},     {SIGTERM, "SIGTERM", Handling::TERMINATE},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", Handling::TERMINATE},
#endif
    {SIGXCPU, "SIGXCPU", Handling::TERMINATE},     {SIGXFSZ, "SIGXFSZ", Handling::TERMINATE},
    {SIGVTALRM, "SIGVTALRM", Handling::TERMINATE}, {SIGPROF, "SIGPROF", Handling::TERMINATE},
    {SIGIO, "SIGIO", Handling::TERMINATE},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", Handling::TERMINATE},
#endif
    {SIGSYS, "SIGSYS", Handling::CRASH},
};

constexpr bool signals_listed_once() {
  for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (SIGNALS[i].signal == SIGNALS[j].signal) return false;
    }
  }
  return true;
}
static_assert(signals_listed_once());

// How long the program has to end in order after a termination signal
// before it is ended at once; and the time a write may take then.
constexpr int ORDERLY_END_MS = 500;
constexpr int WRITE_BUDGET_MS = 200;
constexpr int WRITE_RETRY_MS = 10;

volatile sig_atomic_t pending_signal = 0;
// The first termination signal, once it has arrived; it stays.
std::atomic<int> first_signal{0};
int wake_pipe[2] = {-1, -1};

constexpr int MAX_SIGNAL = 65;
struct sigaction previous_actions[MAX_SIGNAL];

Handling handling_of(int signal) {
  for (const SignalRow& row : SIGNALS) {
    if (row.signal == signal) return row.handling;
  }
  return Handling::TERMINATE;  // a real-time signal
}

void on_termination_signal(int signal) {
  const int saved_errno = errno;
  if (pending_signal == 0) pending_signal = signal;
  int none = 0;
  if (first_signal.compare_exchange_strong(none, signal)) {
    const auto byte = static_cast<unsigned char>(signal);
    if (write(wake_pipe[1], &byte, 1) < 0) {
      // Nothing to be done: the orderly end still comes at the next wait.
    }
  }
  errno = saved_errno;
}

void on_crash_signal(int signal, siginfo_t* info, void*) {
  run_restorers();
  if (signal > 0 && signal < MAX_SIGNAL) sigaction(signal, &previous_actions[signal], nullptr);
  // A fault of the program itself recurs when the handler returns, now under
  // the handling it had before (a core dump, or a sanitizer's report with the
  // true address); a signal sent by someone, or an abort, is raised again.
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) raise(signal);
}

// The program did not end in order in time: it may be stuck in a write to
// a terminal that does not read. Whatever is still unsent of the screen is
// dropped, the terminal and the line are put back, and the process ends.
[[noreturn]] void end_at_once(int signal) {
  if (isatty(STDOUT_FILENO) != 0) tcflush(STDOUT_FILENO, TCOFLUSH);
  run_restorers();
  const std::string text = "\r\n" + termination_text(signal);
  write_within(STDOUT_FILENO, text.data(), text.size());
  _exit(128 + signal);
}

// A thread of its own, with every signal blocked, waits for the first
// termination signal and gives the orderly end its time.
void watch_termination() {
  unsigned char signal = 0;
  while (read(wake_pipe[0], &signal, 1) < 0 && errno == EINTR) {
  }
  if (signal == 0) return;
  timespec rest{0, ORDERLY_END_MS * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  end_at_once(signal);
}

}  // namespace

std::string termination_text(int signal) {
  std::string name;
  for (const SignalRow& row : SIGNALS) {
    if (row.signal == signal) name = row.name;
  }
  if (name.empty() && signal >= SIGRTMIN && signal <= SIGRTMAX) {
    name = signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  if (name.empty()) name = "unknown";
  return "Terminated by signal " + std::to_string(signal) + " (" + name + ").\r\n";
}

void request_termination(int signal) {
  on_termination_signal(signal);
}

void end_if_terminated() {
  const int signal = pending_signal;
  if (signal == 0) return;
  pending_signal = 0;
  end_program(128 + signal, termination_text(signal));
}

void write_within(int fd, const char* data, std::size_t length) {
  const int flags = fcntl(fd, F_GETFL);
  const bool made_non_blocking =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  for (int waited = 0; length > 0;) {
    const ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && waited < WRITE_BUDGET_MS) {
      poll(nullptr, 0, WRITE_RETRY_MS);
      waited += WRITE_RETRY_MS;
    } else {
      break;
    }
  }
  // The descriptor is shared with the shell: it gets it back as it was.
  if (made_non_blocking) fcntl(fd, F_SETFL, flags);
}

void install_signal_handlers() {
  // Once only: a second time would take the own handlers for the previous ones.
  static bool installed = false;
  if (installed) return;
  installed = true;

  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // The watcher blocks for its read; only the write end must never block.
    fcntl(wake_pipe[0], F_SETFL, fcntl(wake_pipe[0], F_GETFL) & ~O_NONBLOCK);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(watch_termination).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // A stack of its own, so that a stack overflow can still put the terminal
  // back; unless one is set already (a sanitizer's).
  static char crash_stack[64 * 1024];
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = crash_stack;
    own.ss_size = sizeof crash_stack;
    sigaltstack(&own, nullptr);
  }

  struct sigaction termination {};
  termination.sa_handler = on_termination_signal;
  sigemptyset(&termination.sa_mask);
  struct sigaction crash {};
  crash.sa_sigaction = on_crash_signal;
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&crash.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);

  auto install = [&](int signal) {
    if (signal <= 0 || signal >= MAX_SIGNAL) return;
    const Handling handling = handling_of(signal);
    const struct sigaction& action = handling == Handling::TERMINATE ? termination
                                     : handling == Handling::CRASH   ? crash
                                                                     : ignore;
    sigaction(signal, &action, &previous_actions[signal]);
  };
  for (const SignalRow& row : SIGNALS)
    install(row.signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    install(signal);
}

}  // namespace platform
