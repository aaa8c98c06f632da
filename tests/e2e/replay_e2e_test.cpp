// The built program end to end on a Linux console: start-up, replay of the
// sample capture against the controller simulator, and its ways out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;
using e2e::PtySession;
using e2e::SessionOptions;

const char* const BANNER = "ZAVOR for the AEA DSP1232/DSP2232.";

SessionOptions zavor_in(const e2e::WorkDir& dir, std::vector<std::string> arguments) {
  SessionOptions options;
  options.program = e2e::zavor_binary();
  options.arguments = std::move(arguments);
  options.working_directory = dir.path();
  options.shown_before = "$ zavor\r\n";
  return options;
}

TEST(ZavorEnds, FatalErrorStaysReadableAfterTheProgram) {
  e2e::WorkDir dir;
  PtySession session(zavor_in(dir, {"-Dmissing.cap"}));
  ASSERT_EQ(session.wait_for_exit(), 1) << session.describe();
  EXPECT_TRUE(session.screen_contains("File missing.cap not found. Exit.")) << session.describe();
  EXPECT_TRUE(session.cooked_mode());
  EXPECT_TRUE(session.cursor_visible());
}

// A replay of examples/sample.cap against the controller simulator.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::sim_binary().empty())
      GTEST_SKIP() << "the controller simulator zavor-sim is not built";
    simulator_ = std::make_unique<e2e::BackgroundProcess>(
        e2e::sim_binary(), std::vector<std::string>{"--path-file", dir_.file("sim.path")},
        dir_.path(), dir_.file("sim.log"));
    const std::optional<std::string> device = e2e::wait_for_first_line(dir_.file("sim.path"));
    ASSERT_TRUE(device.has_value()) << "the simulator gave no device path";
    dir_.write("ZAVOR.CFG", "; end-to-end test\nSPEED 9600\nDSPPORT 1\nDEVICE " + *device + "\n");
    dir_.copy_example("zavor.2ln");
    session_ =
        std::make_unique<PtySession>(zavor_in(dir_, {"-D" + e2e::examples_dir() + "/sample.cap"}));
  }

  // The screen once the first block has been shown and the program waits.
  void expect_first_block() {
    PtySession& s = *session_;
    ASSERT_TRUE(s.wait_for_text(BANNER, 10s)) << s.describe();
    const e2e::CellLook title = s.cell(1, 1);
    EXPECT_EQ(title.pc_text_colour(), 14);
    EXPECT_EQ(title.pc_background(), 1);
    ASSERT_TRUE(s.wait_for_text("Valid keys", 15s)) << s.describe();
    ASSERT_TRUE(s.wait_for_text("Message Block")) << s.describe();
    EXPECT_EQ(s.row_text(1).rfind("┌Valid keys┐┌───", 0), 0u) << s.describe();
    EXPECT_NE(s.row_text(9).find("F10 Quit"), std::string::npos) << s.describe();
  }

  e2e::WorkDir dir_;
  std::unique_ptr<e2e::BackgroundProcess> simulator_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(Replay, StepsWithFAndEndsWithF10) {
  expect_first_block();
  PtySession& s = *session_;
  // The second block is the L bulletin with the schedule.
  s.send("F");
  ASSERT_TRUE(s.wait_until([&] { return s.row_text(6).find("L text") != std::string::npos; }))
      << s.describe();
  s.send_key(Key::F10);
  ASSERT_EQ(s.wait_for_exit(), 0) << s.describe();
  EXPECT_TRUE(s.screen_contains("73 fm NOCALL")) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

TEST_F(Replay, EscZeroQuitsToo) {
  expect_first_block();
  session_->send_key(Key::ESC_0);
  ASSERT_EQ(session_->wait_for_exit(), 0) << session_->describe();
  EXPECT_TRUE(session_->screen_contains("73 fm NOCALL"));
}

TEST_F(Replay, FPastTheLastBlockEndsWithTheFileError) {
  expect_first_block();
  PtySession& s = *session_;
  for (int block = 0; block < 10 && s.running(); ++block) {
    s.send("F");
    s.settle(150ms);
  }
  ASSERT_EQ(s.wait_for_exit(), 1) << s.describe();
  EXPECT_TRUE(
      s.screen_contains("EOF or ERROR: Reading file " + e2e::examples_dir() + "/sample.cap"))
      << s.describe();
}

}  // namespace
