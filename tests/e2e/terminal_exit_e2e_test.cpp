// The program's ways out on a real terminal: the last frame reaches the
// terminal (its bell included) before the full screen goes, and the last
// words stay on the ordinary terminal in the colours they had.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;
using e2e::PtySession;
using e2e::SessionOptions;

const char* const BANNER = "ZAVOR for the AEA DSP1232/DSP2232.";
const char* const TIME_OUT = "Check your TNC. Program timed out in routine Sync";
const char* const OUTDATED = "Warning : The kepler data in zavor.2ln are outdated";
// AO-13's elements of August 1994: outdated, so the start-up warns in light red.
const char* const OLD_ELEMENTS =
    "AO-13\n"
    "1 19216U 88051B   94233.51234567  .00000012  00000-0  10000-4 0  4123\n"
    "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122\n";

// The program in a fresh directory with the example elements and a
// configuration that names the device.
class ProgramRun {
 public:
  void start_on(const std::string& device, std::vector<std::string> arguments = {},
                const std::string& term = "linux", const char* elements = nullptr) {
    dir_.write("ZAVOR.CFG", "; end-to-end test\nSPEED 9600\nDSPPORT 1\nDEVICE " + device + "\n");
    if (elements != nullptr) {
      dir_.write("zavor.2ln", elements);
    } else {
      dir_.copy_example("zavor.2ln");
    }
    SessionOptions options;
    options.program = e2e::zavor_binary();
    options.arguments = std::move(arguments);
    options.working_directory = dir_.path();
    options.term = term;
    options.shown_before = "$ zavor\r\n";
    session_ = std::make_unique<PtySession>(options);
  }

  // The controller simulator with a fast block stream; false when it is not built.
  bool start_simulator(std::vector<std::string> options = {}) {
    if (e2e::sim_binary().empty()) return false;
    std::vector<std::string> arguments = {"--path-file", dir_.file("sim.path"), "--rate", "40960"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    simulator_ = std::make_unique<e2e::BackgroundProcess>(e2e::sim_binary(), arguments, dir_.path(),
                                                          dir_.file("sim.out"));
    device_ = e2e::wait_for_first_line(dir_.file("sim.path")).value_or("");
    return !device_.empty();
  }
  const std::string& simulator_device() const { return device_; }

  PtySession& session() { return *session_; }
  const e2e::WorkDir& dir() const { return dir_; }

 private:
  e2e::WorkDir dir_;
  std::unique_ptr<e2e::BackgroundProcess> simulator_;
  std::string device_;
  std::unique_ptr<PtySession> session_;
};

// The look of the text's first character on a screen.
e2e::CellLook look_of(const e2e::ScreenShot& screen, const std::string& text) {
  const auto [column, row] = screen.find(text);
  if (column == 0) return {};
  return screen.cell(column, row);
}

TEST(LastFrame, WatchdogRingsOnceAndBlinksLightRedBeforeAndAfterTheEnd) {
  ProgramRun run;
  if (!run.start_simulator({"--fault", "never-quiet"})) GTEST_SKIP() << "no simulator";
  run.start_on(run.simulator_device());
  PtySession& s = run.session();
  ASSERT_EQ(s.wait_for_exit(45s), 2) << s.describe();
  EXPECT_EQ(s.bells(), 1) << s.output();

  const e2e::ScreenShot& frame = s.last_frame();
  ASSERT_TRUE(frame.contains(TIME_OUT)) << s.describe();
  EXPECT_TRUE(look_of(frame, TIME_OUT).blink);
  EXPECT_EQ(look_of(frame, TIME_OUT).pc_text_colour(), 12);

  const e2e::ScreenShot after = s.screen_shot();
  ASSERT_TRUE(after.contains(TIME_OUT)) << s.describe();
  EXPECT_TRUE(look_of(after, TIME_OUT).blink) << s.describe();
  EXPECT_EQ(look_of(after, TIME_OUT).pc_text_colour(), 12);
  // The watchdog struck during the start-up: its screen stays readable.
  EXPECT_TRUE(after.contains(BANNER)) << s.describe();
  EXPECT_TRUE(after.contains("Using " + run.simulator_device() + " at 9600 baud.")) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

TEST(LastWords, FarewellAfterF10KeepsItsColours) {
  ProgramRun run;
  if (!run.start_simulator()) GTEST_SKIP() << "no simulator";
  run.start_on(run.simulator_device(), {"-D" + e2e::examples_dir() + "/sample.cap"},
               "xterm-256color");
  PtySession& s = run.session();
  ASSERT_TRUE(s.wait_for_text("Temperatures", 20s)) << s.describe();
  s.send_key(Key::F10);
  ASSERT_EQ(s.wait_for_exit(), 0) << s.describe();
  const e2e::ScreenShot after = s.screen_shot();
  const e2e::CellLook farewell = look_of(after, "73 fm NOCALL");
  EXPECT_EQ(farewell.text, "7") << s.describe();
  EXPECT_EQ(farewell.pc_text_colour(), 7);
  EXPECT_EQ(farewell.pc_background(), 1);
  // After the start-up only the last words stay, under what was there before.
  EXPECT_TRUE(after.contains("$ zavor")) << s.describe();
  EXPECT_FALSE(after.contains(BANNER)) << s.describe();
  // The rest of the line is the terminal's own again.
  const auto [column, row] = after.find("73 fm NOCALL");
  EXPECT_EQ(after.cell(column + 12, row).background, -1) << s.describe();
}

// What a start-up that fails at the serial line (outdated elements before)
// leaves on a terminal of the type.
e2e::ScreenShot after_failed_start_up(ProgramRun& run, const std::string& term) {
  run.start_on("/dev/null", {}, term, OLD_ELEMENTS);
  PtySession& s = run.session();
  EXPECT_EQ(s.wait_for_exit(), 1) << s.describe();
  return s.screen_shot();
}

TEST(LastWords, FatalStartUpErrorLeavesTheStartUpScreenInItsColours) {
  ProgramRun run;
  const e2e::ScreenShot after = after_failed_start_up(run, "linux");
  PtySession& s = run.session();
  EXPECT_TRUE(after.contains(BANNER)) << s.describe();
  EXPECT_TRUE(after.contains("ERROR: Unable to open serial port (No 8250 present)"))
      << s.describe();
  EXPECT_TRUE(after.contains("/dev/null: ")) << s.describe();
  EXPECT_EQ(look_of(after, OUTDATED).pc_text_colour(), 12) << s.describe();
  EXPECT_EQ(look_of(after, BANNER).pc_background(), 1) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

TEST(LastWords, TerminalWithoutColoursGetsThePlainWords) {
  ProgramRun run;
  const e2e::ScreenShot after = after_failed_start_up(run, "vt100");
  PtySession& s = run.session();
  ASSERT_TRUE(after.contains(OUTDATED)) << s.describe();
  for (const char* text : {BANNER, OUTDATED}) {
    const e2e::CellLook look = look_of(after, text);
    EXPECT_EQ(look.foreground, -1) << text;
    EXPECT_EQ(look.background, -1) << text;
    EXPECT_FALSE(look.bold || look.blink) << text;
  }
  EXPECT_EQ(s.output().find("\x1b[3"), std::string::npos) << "no colour sequence at all";
}

TEST(LastWords, UnknownTerminalTypeIsShownEscaped) {
  ProgramRun run;
  run.start_on("/dev/null", {}, "bad\x1b[31mterm");
  PtySession& s = run.session();
  ASSERT_EQ(s.wait_for_exit(), 1) << s.describe();
  EXPECT_TRUE(s.screen_contains("of type \"bad\\x1b[31mterm\".")) << s.describe();
  EXPECT_EQ(s.output().find("\x1b[31m"), std::string::npos);
  EXPECT_TRUE(s.screen_contains("ERROR: Unable to open serial port")) << s.describe();
}

// F10 during the waits of the start-up and of the mode commands.
struct WaitCase {
  const char* name;
  const char* fault;  // of the simulated controller, or "" for none
  const char* shown;  // on the screen when the wait has begun
  int later_ms;       // then this much later
  const char* typed;  // keys typed before the quit key
  Key quit;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

const WaitCase WAIT_CASES[] = {
    {"PrefixPause", "", " at 9600 baud.", 0, "", Key::F10},
    {"ReplyWaitOfASilentController", "no-reply", " at 9600 baud.", 2500, "", Key::F10},
    {"QuietWaitOfABusyLine", "never-quiet", " at 9600 baud.", 3000, "", Key::ESC_0},
    {"TenModeCommands", "", "Temperatures", 0, "BBBBBBBBBB", Key::F10},
};

class QuitDuringWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(QuitDuringWait, EndsWithinASecondWithTheFarewell) {
  const WaitCase& c = GetParam();
  ProgramRun run;
  std::vector<std::string> options;
  if (*c.fault != '\0') options = {"--fault", c.fault};
  if (!run.start_simulator(options)) GTEST_SKIP() << "no simulator";
  run.start_on(run.simulator_device());
  PtySession& s = run.session();
  ASSERT_TRUE(s.wait_for_text(c.shown, 20s)) << s.describe();
  s.settle(std::chrono::milliseconds(c.later_ms));
  s.send(c.typed);
  s.send_key(c.quit);
  ASSERT_EQ(s.wait_for_exit(1s), 0) << s.describe();
  EXPECT_TRUE(s.screen_contains("73 fm NOCALL")) << s.describe();
  EXPECT_TRUE(s.cooked_mode());
}

INSTANTIATE_TEST_SUITE_P(Waits, QuitDuringWait, ::testing::ValuesIn(WAIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal in place of the controller's serial line, so that its
// settings can be compared before and after the program.
class LinePty {
 public:
  LinePty() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
    tcgetattr(slave_, &before_);
  }
  ~LinePty() {
    close(master_);
    close(slave_);
  }
  LinePty(const LinePty&) = delete;
  LinePty& operator=(const LinePty&) = delete;
  const std::string& path() const { return path_; }
  bool settings_as_before() const {
    termios now{};
    if (tcgetattr(slave_, &now) != 0) return false;
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
           now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
           cfgetospeed(&now) == cfgetospeed(&before_);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  termios before_{};
};

TEST(Signals, EachTerminatingSignalEndsInOrderAndPutsTerminalAndLineBack) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {
      {SIGHUP, "SIGHUP"},      {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},    {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},
      {SIGTERM, "SIGTERM"},    {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"},    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
      {SIGIO, "SIGIO"},        {SIGPWR, "SIGPWR"},       {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMAX, "SIGRTMIN+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinePty line;
    ProgramRun run;
    run.start_on(line.path(), {}, "xterm-256color");
    PtySession& s = run.session();
    ASSERT_TRUE(s.wait_for_text("Using " + line.path() + " at 9600 baud.")) << s.describe();
    s.send_signal(c.signal);
    ASSERT_EQ(s.wait_for_exit(2s), 128 + c.signal) << s.describe();
    EXPECT_TRUE(
        s.screen_contains("Terminated by signal " + std::to_string(c.signal) + " (" + c.name))
        << s.describe();
    EXPECT_TRUE(s.cooked_mode());
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(line.settings_as_before());
  }
}

}  // namespace
