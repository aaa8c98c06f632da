#include "platform/restore.h"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

// Process-wide, as signals are: a signal handler runs the restorers and has
// nothing else to reach them through. The descriptors are those of the open
// serial devices, which the real clock's idle wait wakes up for.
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
