// The built program live against the controller simulator on pseudo-
// terminals: start-up to the first telemetry page, the mode keys with the
// command words the simulator received, the fault modes, and the line
// settings put back on the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_session.h"
#include "e2e/sim_session.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;
using e2e::PtySession;
using e2e::SessionOptions;

constexpr int RUNNING = -1;  // the program is to go on; the test ends it with F10

// The entries of the simulator's log, without their times.
std::vector<std::string> log_entries(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> entries;
  for (std::string line; std::getline(file, line);) {
    const std::size_t mark = line.find(" ms  ");
    if (mark != std::string::npos) entries.push_back(line.substr(mark + 5));
  }
  return entries;
}

class LiveLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::sim_binary().empty()) GTEST_SKIP() << "the controller simulator is not built";
  }

  // The simulator with a fast block stream, then the program against it.
  void start(const std::vector<std::string>& simulator_options,
             const std::vector<std::string>& zavor_arguments = {}) {
    e2e::SimulatedRun run;
    run.simulator_options = {"--rate", "40960"};
    run.simulator_options.insert(run.simulator_options.end(), simulator_options.begin(),
                                 simulator_options.end());
    run.zavor_arguments = zavor_arguments;
    run.configuration = "; end-to-end test\nSPEED 9600\n";
    sim = std::make_unique<e2e::SimulatorSession>(dir, run);
    ASSERT_TRUE(sim->ok()) << sim->failure();
    session = &sim->session();
  }

  std::string log_path() const { return dir.file("sim.log"); }

  // The simulator's log as it stands, with its times, for messages.
  std::string log_text() const {
    std::ifstream file(log_path());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Waits until the simulator has logged the entry, at the given index of
  // its log or later.
  bool logged(const std::string& entry, std::chrono::milliseconds timeout = 10s,
              std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::vector<std::string> entries = log_entries(log_path());
      for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i] == entry) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      session->settle(50ms);
    }
  }

  // The commands received after the given entry index, in order.
  std::vector<std::string> commands_from(std::size_t first) const {
    std::vector<std::string> commands;
    const std::vector<std::string> entries = log_entries(log_path());
    for (std::size_t i = first; i < entries.size(); ++i) {
      if (entries[i].rfind("command ", 0) == 0) commands.push_back(entries[i].substr(8));
    }
    return commands;
  }

  std::size_t log_size() const { return log_entries(log_path()).size(); }

  // The line settings the simulator saw: as created, and the last ones.
  std::pair<std::string, std::string> first_and_last_settings() const {
    std::string first, last;
    for (const std::string& e : log_entries(log_path())) {
      if (e.rfind("settings ", 0) != 0) continue;
      std::string settings = e.substr(9);
      const std::size_t note = settings.find(" (as created)");
      if (note != std::string::npos) settings.erase(note);
      if (first.empty()) first = settings;
      last = settings;
    }
    return {first, last};
  }

  bool page_shown() { return session->wait_for_text("Temperatures", 20s); }

  void quit() {
    session->send_key(Key::F10);
    ASSERT_EQ(session->wait_for_exit(), 0) << session->describe();
  }

  void expect_line_settings_put_back() {
    ASSERT_TRUE(logged("line closed by the program")) << log_text();
    const auto [found, left] = first_and_last_settings();
    EXPECT_EQ(left, found) << log_text();
  }

  e2e::WorkDir dir;
  std::unique_ptr<e2e::SimulatorSession> sim;
  PtySession* session = nullptr;
};

TEST_F(LiveLink, StartsUpSynchronisesAndShowsTelemetry) {
  start({});
  PtySession& s = *session;
  const std::string device = e2e::wait_for_first_line(dir.file("sim.path")).value_or("?");
  ASSERT_TRUE(s.wait_for_text("Using " + device + " at 9600 baud.")) << s.describe();
  ASSERT_TRUE(s.wait_for_text("Syncing...Synced", 15s)) << s.describe();
  ASSERT_TRUE(page_shown()) << s.describe() << log_text();
  EXPECT_TRUE(s.screen_contains("Valid keys")) << s.describe();

  const std::vector<std::string> expected = {"EXPERT YES", "ECHO ON", "ADDR 9",
                                             "MEM",        "DSPDATA", "MODEM 44"};
  EXPECT_EQ(commands_from(0), expected) << log_text();
  const std::vector<std::string> entries = log_entries(log_path());
  const auto setup = std::find(entries.begin(), entries.end(), "command EXPERT YES");
  ASSERT_NE(setup, entries.begin());
  EXPECT_EQ(*(setup - 1), "interrupt 3 x ctrl-c") << log_text();
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      "settings 9600 8N1 raw crtscts -ixon -ixoff clocal"),
            entries.end())
      << log_text();

  quit();
  EXPECT_TRUE(s.cooked_mode());
  expect_line_settings_put_back();
}

TEST_F(LiveLink, ModeKeysSendTheirCommandWords) {
  start({});
  PtySession& s = *session;
  ASSERT_TRUE(page_shown()) << s.describe() << log_text();

  struct Step {
    const char* key;
    std::vector<std::string> words;
    const char* mode;
    const char* shown;  // running text in the data window, or the page
  } steps[] = {
      {"r", {"BAUDOT", "MODEM 1", "RBAUD 50"}, "mode rtty", "THE QUICK BROWN FOX"},
      {"W", {"MORSE", "MODEM 40"}, "mode morse", "DE AO13"},
      {"B", {"DSPDATA", "MODEM 44"}, "mode data", "Temperatures"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    const std::size_t before = log_size();
    s.send(step.key);
    ASSERT_TRUE(logged(step.mode, 10s, before)) << log_text() << s.describe();
    EXPECT_EQ(commands_from(before), step.words) << log_text();
    const std::vector<std::string> entries = log_entries(log_path());
    const auto interrupt =
        std::find(entries.begin() + before, entries.end(), "interrupt 3 x ctrl-c");
    const auto first_word =
        std::find(entries.begin() + before, entries.end(), "command " + step.words[0]);
    EXPECT_LT(interrupt, first_word) << "the prefix goes first\n" << log_text();
    ASSERT_TRUE(s.wait_until([&] { return s.screen_contains(step.shown); }, 15s)) << s.describe();
  }
  quit();
  expect_line_settings_put_back();
}

TEST_F(LiveLink, SecondRadioPortSelectsModem47AndIgnoresRttyAndMorse) {
  start({}, {"-P2"});
  PtySession& s = *session;
  ASSERT_TRUE(s.wait_for_text("Using DSP-port 2.")) << s.describe();
  ASSERT_TRUE(page_shown()) << s.describe() << log_text();
  const std::size_t before = log_size();
  s.send("RW");
  s.settle(1500ms);
  EXPECT_TRUE(commands_from(before).empty()) << log_text();
  quit();
  const std::vector<std::string> commands = commands_from(0);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "MODEM 47");
}

TEST_F(LiveLink, TerminationSignalPutsTheLineBackToo) {
  start({});
  PtySession& s = *session;
  ASSERT_TRUE(page_shown()) << s.describe() << log_text();
  s.send_signal(SIGTERM);
  ASSERT_EQ(s.wait_for_exit(), 128 + SIGTERM) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
  expect_line_settings_put_back();
}

// What the program does with each fault of the controller.
struct FaultCase {
  const char* name;
  const char* fault;
  int code;           // RUNNING, or the exit code
  const char* shown;  // on the screen at the end
  bool data_mode;     // the program put the controller into data mode
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

const FaultCase FAULT_CASES[] = {
    // Without a reply the program goes on without a controller.
    {"NoReply", "no-reply", RUNNING, "Syncing...Synced", false},
    {"OneLine", "one-line", RUNNING, "Syncing...Synced", false},
    {"NoMarkers", "no-markers", 1, "No valid reply received from DSP-2232", false},
    {"LongLine", "long-line", 1, "No valid reply received from DSP-2232 (-31)", false},
    // An unrecognised block sends the program back to synchronisation.
    {"BadBlock", "bad-block", RUNNING, "Temperatures", true},
    {"HangUp", "hangup-after=2", 1, "ERROR: Reading com-port (File I/O error)", true},
    {"NeverQuiet", "never-quiet", 2, "Check your TNC. Program timed out in routine Sync", false},
};

class ControllerFault : public LiveLink, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ControllerFault, BehavesAsTheLinkRequires) {
  const FaultCase& c = GetParam();
  start({"--fault", c.fault});
  PtySession& s = *session;
  if (c.code == RUNNING) {
    ASSERT_TRUE(s.wait_for_text(c.shown, 30s)) << s.describe() << log_text();
    if (c.data_mode) {
      // Blocks after the bad one are shown again.
      ASSERT_TRUE(logged("block 5 Q", 20s)) << log_text();
      s.settle(500ms);
      EXPECT_TRUE(s.screen_contains("Temperatures")) << s.describe();
      // The M bulletin right after the bad block is in the message window.
      EXPECT_TRUE(s.screen_contains("M  AO-13 NEWS")) << s.describe();
    }
    quit();
  } else {
    ASSERT_EQ(s.wait_for_exit(45s), c.code) << s.describe() << log_text();
    EXPECT_TRUE(s.screen_contains(c.shown)) << s.describe();
    EXPECT_TRUE(s.cooked_mode());
  }
  const std::vector<std::string> entries = log_entries(log_path());
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "command DSPDATA"), c.data_mode ? 1 : 0)
      << log_text();
  if (c.code != 1 || !c.data_mode) expect_line_settings_put_back();
}

INSTANTIATE_TEST_SUITE_P(Faults, ControllerFault, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
