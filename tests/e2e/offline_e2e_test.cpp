// Browsing a capture file with no controller: the built program replays
// whatever the line is, and a live start-up still needs its line.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;
using e2e::PtySession;
using e2e::SessionOptions;

// A device that is on no machine.
const std::string MISSING_DEVICE = "/dev/zavor0";

// A pseudo-terminal that nothing answers on: its modem lines cannot be
// read, so they count as on, as those of a serial port with nothing on it
// may.
class SilentLine {
 public:
  SilentLine() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
  }
  ~SilentLine() {
    close(master_);
    close(slave_);
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

SessionOptions zavor_in(const e2e::WorkDir& dir, const std::string& device, bool replaying) {
  dir.write("ZAVOR.CFG", "; end-to-end test\nSPEED 9600\nDEVICE " + device + "\n");
  dir.copy_example("zavor.2ln");
  SessionOptions options;
  options.program = e2e::zavor_binary();
  if (replaying) options.arguments = {"-D" + e2e::examples_dir() + "/sample.cap"};
  options.working_directory = dir.path();
  return options;
}

TEST(Offline, ReplayShowsItsFirstPageWithinASecondWhateverTheLine) {
  SilentLine silent;
  ASSERT_FALSE(silent.path().empty());
  const struct {
    const char* name;
    std::string device;
    std::string said;  // once, on the start-up screen; "" for nothing
  } rows[] = {
      {"no such device", MISSING_DEVICE,
       "Replaying without a controller: " + MISSING_DEVICE + ": No such file or directory."},
      {"nothing answers", silent.path(), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::WorkDir dir;
    const auto started = std::chrono::steady_clock::now();
    PtySession s(zavor_in(dir, row.device, true));
    ASSERT_TRUE(s.wait_for_text("Temperatures", 1s)) << s.describe();
    const auto shown = std::chrono::steady_clock::now() - started;
    EXPECT_LT(shown, 1s) << s.describe();
    EXPECT_TRUE(s.screen_contains("Valid keys")) << s.describe();
    const std::string& output = s.output();
    if (row.said.empty()) {
      EXPECT_EQ(output.find("Replaying without"), std::string::npos) << s.describe();
      EXPECT_NE(output.find("Using " + row.device + " at 9600 baud."), std::string::npos)
          << s.describe();
    } else {
      const std::size_t at = output.find(row.said);
      EXPECT_NE(at, std::string::npos) << output;
      EXPECT_EQ(output.find(row.said, at + 1), std::string::npos) << "said once";
    }
    // The replay is browsed as ever: F shows the next block.
    s.send("F");
    ASSERT_TRUE(s.wait_for_text("AO-13 TRANSPONDER SCHEDULE")) << s.describe();
    s.send_key(Key::F10);
    EXPECT_EQ(s.wait_for_exit(), 0) << s.describe();
  }
}

TEST(Offline, LiveStartUpWithoutItsDeviceStillEnds) {
  e2e::WorkDir dir;
  PtySession s(zavor_in(dir, MISSING_DEVICE, false));
  ASSERT_EQ(s.wait_for_exit(), 1) << s.describe();
  EXPECT_TRUE(s.screen_contains("ERROR: Unable to open serial port (Invalid port)"))
      << s.describe();
  EXPECT_TRUE(s.screen_contains(MISSING_DEVICE + ": No such file or directory")) << s.describe();
}

}  // namespace
