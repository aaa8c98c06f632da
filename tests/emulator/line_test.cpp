// The line's messages when it cannot be set up carry the name of the program
// that serves it: zavor-sim and zavor-demod share the line, and a user must
// see which of them failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "emulator/emulator.h"

namespace {

rlimit saved_limit{};

void restore_descriptor_limit() {
  setrlimit(RLIMIT_NOFILE, &saved_limit);
}

// Leaves no descriptor to open: the limit is put at the lowest free one, so
// that every descriptor below it is taken. The limit comes back at exit, for
// whatever runs then (a sanitizer's leak check reads files).
void use_up_descriptors() {
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  getrlimit(RLIMIT_NOFILE, &saved_limit);
  std::atexit(restore_descriptor_limit);
  rlimit limit = saved_limit;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

void serve(const emulator::LineOptions& options) {
  emulator::Log log("", options.program);
  emulator::serve_line(
      options, log,
      [] {
        return std::make_unique<emulator::Controller>(emulator::Settings{},
                                                      [](const std::string&) {});
      },
      [](emulator::Controller&, std::int64_t) { return emulator::SourceState{.ended = true}; });
}

TEST(LineDeathTest, MessagesNameTheProgramThatServesTheLine) {
  for (const char* program : {"zavor-demod", "zavor-sim"}) {
    SCOPED_TRACE(program);
    const std::string name = program;
    emulator::LineOptions options;
    options.program = program;
    options.link.clear();
    EXPECT_EXIT(
        {
          use_up_descriptors();
          serve(options);
        },
        testing::ExitedWithCode(1), name + ": pseudo-terminal: Too many open files");

    options.path_file = "no/such/directory/line.path";
    EXPECT_EXIT(serve(options), testing::ExitedWithCode(1),
                name + ": " + options.path_file + ": No such file or directory");
  }
}

}  // namespace
