// The line's stable name: a symbolic link to the pseudo-terminal, made by
// zavor-sim (and zavor-demod, through the same line) while the line is open
// and removed when it closes. A stale link of a line that was killed is
// replaced; anything else at the name, or a running line's link, never is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;

using testing_support::contents;

std::string link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

bool exists(const std::string& path) {
  struct stat s {};
  return lstat(path.c_str(), &s) == 0;
}

TEST(LineLink, MadeForTheLineAndRemovedWithIt) {
  struct Case {
    const char* name;
    const char* before;  // what is at the name before: nothing, or a stale link's target
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"asked for", nullptr, {"--link", "line"}},
      {"a stale link of a killed line", "/dev/pts/999999", {"--link", "line"}},
      {"by default", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir dir;
    const std::string name = dir.file(c.arguments.empty() ? "zavor-line" : "line");
    if (c.before != nullptr) {
      ASSERT_EQ(symlink(c.before, name.c_str()), 0);
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--path-file", dir.file("sim.path")});
    {
      e2e::BackgroundProcess simulator(ZAVOR_SIM_BINARY, arguments, dir.path(),
                                       dir.file("sim.out"));
      const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("sim.path"));
      ASSERT_TRUE(device.has_value()) << contents(dir.file("sim.out"));
      EXPECT_EQ(link_target(name), *device);
    }
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(exists(name + ".lock"));
  }
}

TEST(LineLink, NeverReplacesWhatIsNotAStaleLinkOfALine) {
  e2e::WorkDir dir;
  dir.write("notes", "mine\n");
  ASSERT_EQ(symlink("/etc/passwd", dir.file("elsewhere").c_str()), 0);
  // A running line holds its name.
  e2e::BackgroundProcess running(ZAVOR_SIM_BINARY,
                                 {"--link", "held", "--path-file", dir.file("held.path")},
                                 dir.path(), dir.file("held.out"));
  const std::optional<std::string> held = e2e::wait_for_first_line(dir.file("held.path"));
  ASSERT_TRUE(held.has_value()) << contents(dir.file("held.out"));
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"notes", "zavor-sim: notes: there already, and not a line's link; left as it is\n"},
      {"elsewhere", "zavor-sim: elsewhere: there already, and not a line's link; left as it is\n"},
      {"held", "zavor-sim: held: the name of a running line (process "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = "cd " + dir.path() + " && " + ZAVOR_SIM_BINARY + " --link " +
                                c.name + " >/dev/null 2>errors";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(contents(dir.file("errors")).rfind(c.message, 0), 0u) << contents(dir.file("errors"));
  }
  EXPECT_EQ(contents(dir.file("notes")), "mine\n");
  EXPECT_EQ(link_target(dir.file("elsewhere")), "/etc/passwd");
  EXPECT_EQ(link_target(dir.file("held")), *held);
}

// The name not asked for: a line goes on without it, and says so.
TEST(LineLink, WithoutTheDefaultNameTheLineGoesOn) {
  e2e::WorkDir dir;
  dir.write("zavor-line", "mine\n");
  e2e::BackgroundProcess simulator(ZAVOR_SIM_BINARY, {"--path-file", dir.file("sim.path")},
                                   dir.path(), dir.file("sim.out"));
  EXPECT_TRUE(e2e::wait_for_first_line(dir.file("sim.path")).has_value());
  EXPECT_NE(contents(dir.file("sim.out")).find("zavor-sim: zavor-line: there already"),
            std::string::npos);
  EXPECT_EQ(contents(dir.file("zavor-line")), "mine\n");
}

}  // namespace
