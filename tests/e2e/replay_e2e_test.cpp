// The built program end to end on a Linux console: start-up, replay of the
// sample capture against the controller simulator, and its ways out.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "e2e/pty_session.h"
#include "e2e/sim_session.h"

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
  }

  void start(const std::vector<std::string>& simulator_options = {},
             const std::string& capture = e2e::examples_dir() + "/sample.cap") {
    e2e::SimulatedRun run;
    run.simulator_options = simulator_options;
    run.zavor_arguments = {"-D" + capture};
    run.shown_before = "$ zavor\r\n";
    sim_ = std::make_unique<e2e::SimulatorSession>(dir_, run);
    ASSERT_TRUE(sim_->ok()) << sim_->failure();
    session_ = &sim_->session();
  }

  void expect_banner() {
    PtySession& s = *session_;
    ASSERT_TRUE(s.wait_for_text(BANNER)) << s.describe();
    EXPECT_EQ(s.cell(1, 1).pc_text_colour(), 14);
    EXPECT_EQ(s.cell(1, 1).pc_background(), 1);
    ASSERT_TRUE(s.wait_for_text("Press F10 to quit...")) << s.describe();
    EXPECT_EQ(s.cell(1, 5).pc_text_colour(), 12);
  }

  // The screen once the first block, a telemetry block, has been shown.
  void expect_first_block() {
    expect_banner();
    PtySession& s = *session_;
    ASSERT_TRUE(s.wait_for_text("Valid keys", 15s)) << s.describe();
    ASSERT_TRUE(s.wait_for_text("Temperatures")) << s.describe();
    EXPECT_EQ(s.row_text(1).rfind("┌Valid keys┐┌───", 0), 0u) << s.describe();
    EXPECT_NE(s.row_text(1).find("Message Block"), std::string::npos) << s.describe();
    EXPECT_EQ(s.row_text(9).rfind("│F10 Quit  │", 0), 0u) << s.describe();
    EXPECT_EQ(s.cell(2, 9).pc_text_colour(), 14);
    EXPECT_EQ(s.cell(5, 9).pc_text_colour(), 7);
    EXPECT_FALSE(s.screen_contains(BANNER));
  }

  e2e::WorkDir dir_;
  std::unique_ptr<e2e::SimulatorSession> sim_;
  PtySession* session_ = nullptr;
};

TEST_F(Replay, StepsWithFAndEndsWithF10) {
  start();
  expect_first_block();
  PtySession& s = *session_;
  // The second block is the L bulletin with the schedule, the third the M news.
  s.send("F");
  ASSERT_TRUE(s.wait_for_text("AO-13 TRANSPONDER SCHEDULE")) << s.describe();
  EXPECT_EQ(s.row_text(6).rfind("│L text", 0), 0u) << s.describe();
  s.send("f");
  ASSERT_TRUE(s.wait_for_text("AO-13 NEWS")) << s.describe();
  EXPECT_EQ(s.row_text(6).rfind("│L/M text", 0), 0u) << s.describe();
  s.send_key(Key::F10);
  ASSERT_EQ(s.wait_for_exit(), 0) << s.describe();
  EXPECT_TRUE(s.screen_contains("73 fm NOCALL")) << s.describe();
  EXPECT_FALSE(s.screen_contains("Valid keys")) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

TEST_F(Replay, EscZeroQuitsToo) {
  start();
  expect_first_block();
  session_->send_key(Key::ESC_0);
  ASSERT_EQ(session_->wait_for_exit(), 0) << session_->describe();
  EXPECT_TRUE(session_->screen_contains("73 fm NOCALL"));
}

TEST_F(Replay, FPastTheLastBlockEndsWithTheFileError) {
  start();
  expect_first_block();
  PtySession& s = *session_;
  // Ten blocks: the tenth F reads past the end of the file. A block takes
  // the program far less than the pause between the keys.
  for (int block = 2; block <= 11 && s.running(); ++block) {
    s.send("F");
    s.settle(100ms);
  }
  ASSERT_EQ(s.wait_for_exit(), 1) << s.describe();
  EXPECT_TRUE(
      s.screen_contains("EOF or ERROR: Reading file " + e2e::examples_dir() + "/sample.cap"))
      << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

// Without a controller that answers, a replayed capture is shown as in data
// mode: pages, bulletins, the keys panel and F stepping.
TEST_F(Replay, WithoutControllerShowsEachPageAndBulletin) {
  start({"--fault", "no-reply"});
  expect_first_block();
  PtySession& s = *session_;
  EXPECT_EQ(s.row_text(2).rfind("│Communic. │", 0), 0u) << s.describe();
  s.send("C");
  ASSERT_TRUE(s.wait_for_text("Communication")) << s.describe();
  s.send("F");
  ASSERT_TRUE(s.wait_for_text("AO-13 TRANSPONDER SCHEDULE")) << s.describe();
  EXPECT_EQ(s.row_text(6).rfind("│L text", 0), 0u) << s.describe();
  s.send_key(Key::F10);
  EXPECT_EQ(s.wait_for_exit(), 0) << s.describe();
}

// The sample capture with a times file beside it, in the work directory.
std::string timed_sample(const e2e::WorkDir& dir) {
  const std::string capture = dir.copy_example("sample.cap");
  std::string times;
  for (int block = 0; block < 10; ++block) {
    char line[32];
    std::snprintf(line, sizeof line, "2026-12-01T12:%02d:00Z %c\n", block, block == 0 ? 'Q' : '?');
    times += line;
  }
  dir.write("sample.cap.times", times);
  return capture;
}

// While a block waits, the bottom line gives its place and time, and the
// status field the position then; the keys move through the file.
TEST_F(Replay, BottomLineGivesThePlaceAndTheKeysMove) {
  start({}, timed_sample(dir_));
  expect_first_block();
  PtySession& s = *session_;
  ASSERT_TRUE(s.wait_for_text("Block 1 of 10  2026-12-01T12:00:00Z")) << s.describe();
  EXPECT_EQ(s.row_text(25).rfind("Block 1 of 10  2026-12-01T12:00:00Z ", 0), 0u) << s.describe();
  EXPECT_EQ(s.row_text(25).substr(39, 3), "Az ") << s.describe();
  EXPECT_EQ(s.cell(1, 25).pc_text_colour(), 7);
  EXPECT_EQ(s.cell(1, 25).pc_background(), 1);
  EXPECT_EQ(s.row_text(7).rfind("│F/←/Hm/End│", 0), 0u) << s.describe();
  EXPECT_EQ(s.cell(2, 7).pc_text_colour(), 14);
  EXPECT_EQ(s.cell(3, 7).pc_text_colour(), 7);

  struct Move {
    Key key;
    const char* place;
  };
  const Move moves[] = {
      {Key::END, "Block 10 of 10  2026-12-01T12:09:00Z"},
      {Key::BACKSPACE, "Block 9 of 10  2026-12-01T12:08:00Z"},
      {Key::PAGE_UP, "Block 8 of 10  2026-12-01T12:07:00Z"},
      {Key::HOME, "Block 1 of 10  2026-12-01T12:00:00Z"},
      {Key::PAGE_DOWN, "Block 2 of 10  2026-12-01T12:01:00Z"},
  };
  for (const Move& move : moves) {
    s.send_key(move.key);
    ASSERT_TRUE(s.wait_for_text(move.place)) << move.place << "\n" << s.describe();
  }
  // The second block is the L bulletin.
  EXPECT_TRUE(s.screen_contains("AO-13 TRANSPONDER SCHEDULE")) << s.describe();
  s.send_key(Key::F10);
  EXPECT_EQ(s.wait_for_exit(), 0) << s.describe();
}

// Ctrl-C ends the program as SIGINT does, waiting for a replayed block's
// key or for the controller's next byte.
TEST_F(Replay, CtrlCEndsAsTheInterruptSignalDoes) {
  for (const bool replaying : {true, false}) {
    SCOPED_TRACE(replaying ? "replay" : "live");
    e2e::WorkDir dir;
    e2e::SimulatedRun run;
    if (replaying) run.zavor_arguments = {"-D" + e2e::examples_dir() + "/sample.cap"};
    if (!replaying) run.simulator_options = {"--rate", "40960"};  // the first block soon
    e2e::SimulatorSession sim(dir, run);
    ASSERT_TRUE(sim.ok()) << sim.failure();
    PtySession& s = sim.session();
    ASSERT_TRUE(s.wait_for_text("Valid keys", 20s)) << s.describe();
    s.send("\x03");
    ASSERT_EQ(s.wait_for_exit(2s), 130) << s.describe();
    EXPECT_TRUE(s.screen_contains("Terminated by signal 2 (SIGINT).")) << s.describe();
    EXPECT_TRUE(s.cooked_mode());
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_TRUE(s.cursor_visible());
  }
}

}  // namespace
