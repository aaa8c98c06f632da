// The whole start-up, from the command line to the main loop, against a
// scripted line and files in a temporary directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"

namespace {

using namespace zavor;

// Runs driver::start_up on a fake console, clock and serial line, in places with the main loop or
// acquire_byte after it, and checks the screen, the link and the element sets it leaves. The
// fixture writes a configuration and a capture; a test adds zavor.2ln as it needs it, changes what
// it varies and calls start, which gives the exit code, or -1 if start_up returned. Tests with
// several rows build a new driver::Program for each but share the console, clock and line, so they
// put these back first. An example file that cannot be opened reads as empty text.
std::string example(const std::string& name) {
  std::ifstream in(std::string(ZAVOR_EXAMPLES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartUpTest : public ::testing::Test {
 protected:
  // Declared first because line takes its clock and program its machine: it must be built before
  // them and destroyed after them.
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};
  // Refers to the fixture's own program. A test that starts another one has to read the tracking
  // of that one instead.
  const orbit::Tracking& tracking = program.tracking;

  void SetUp() override {
    fake.clock.utc_base = {2026, 12, 22, 12, 0, 0};
    // Puts the scripted line in place of a real port. It belongs to the program object, so each
    // new Program in the tests below needs it again.
    program.link.open_device = line.install();
    line.lines = 0;  // CTS off: no controller, no dialogue
    dir.write("ZAVOR.CFG", "DSPPORT 1\n");
    dir.write("capture.bin", std::string(512, 'Q'));
  }

  // Runs the start-up, while replaying unless told otherwise (then the
  // synchronisation waits a virtual second).
  int start(bool replaying = true) { return start(program, replaying); }
  int start(driver::Program& into, bool replaying = true) {
    std::vector<std::string> words{"zavor"};
    if (replaying) words.emplace_back("-Dcapture.bin");
    // The pointers are taken only once words is complete, since adding a word could move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    // The program ends itself by throwing ProgramExit, which is turned into its code here so that
    // a test can compare it.
    try {
      driver::start_up(into, static_cast<int>(argv.size()), argv.data());
    } catch (const platform::ProgramExit& exit) {
      return exit.code;
    }
    // Start-up returned and the main loop could follow; -1 keeps this apart from the exit code 1
    // that the failing starts give.
    return -1;
  }
};

TEST_F(StartUpTest, ShowsBannerFindsTrackedSetAndOpensLink) {
  dir.write("zavor.2ln", example("zavor.2ln"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(start(), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake.console.text_at(1, 1, 34), "ZAVOR for the AEA DSP1232/DSP2232.");
  EXPECT_EQ(fake.console.cell(1, 1).attr, 0x1E);
  EXPECT_EQ(fake.console.text_at(1, 3, 35), "ZAVOR - V1 R03 M27 - Date 21-Aug-94");
  EXPECT_EQ(fake.console.text_at(1, 5, 20), "Press F10 to quit...");
  EXPECT_EQ(fake.console.cell(1, 5).attr, 0x1C);
  // An assertion that ends the test, because selected_set is used as an index next and is -1 when
  // no set was found.
  ASSERT_TRUE(tracking.position_available());
  EXPECT_EQ(tracking.element_sets[static_cast<std::size_t>(tracking.selected_set)].catalogue_number,
            19216.0);
  EXPECT_EQ(program.link.no_controller, 1);
  EXPECT_EQ(program.link.modem_mode, MODE_MORSE);
  EXPECT_EQ(line.opens, 1);  // the link is opened also while replaying
  bool reported = false;
  // The row depends on how many messages came before, so the whole data window is searched.
  for (int row = 11; row <= 24; ++row) {
    reported = reported || fake.console.text_at(1, row, 24) == "Using COM1 at 9600 baud.";
  }
  EXPECT_TRUE(reported);
  // The configured site: the built-in one.
  EXPECT_DOUBLE_EQ(tracking.site.longitude, 8.77);
}

TEST_F(StartUpTest, WithoutTrackedSetWarnsAndShowsNoPosition) {
  // An empty file is not a missing one: start-up goes on with a warning, whereas without the file
  // it exits with 1.
  dir.write("zavor.2ln", "");
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(tracking.selected_set, -1);
  EXPECT_FALSE(tracking.position_available());
  EXPECT_EQ(fake.console.text_at(1, 11, 67),
            "Warning : No element set with catalogue number 19216 in zavor.2ln !");
  EXPECT_EQ(fake.console.cell(1, 11).text_colour(), platform::LIGHT_RED);
  EXPECT_EQ(fake.console.text_at(1, 12, 24), "Using COM1 at 9600 baud.");
  // The light red of the warning must not run on into the next message.
  EXPECT_EQ(fake.console.cell(1, 12).text_colour(), platform::LIGHT_GREY);
}

TEST_F(StartUpTest, MissingElementFileEndsBeforeTheConfiguration) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "zavor.2ln not found. Program exits.\n");
  // The element file is looked for before the line is opened, so a start that fails on it leaves
  // the device untouched.
  EXPECT_EQ(line.opens, 0);
}

// The rows of the data window that show the text at their start.
int rows_showing(const platform::Console& con, const std::string& text) {
  // A count and not a yes or no, so that a message said twice fails as well.
  int count = 0;
  for (int row = 11; row <= 24; ++row)
    count += con.text_at(1, row, static_cast<int>(text.size())) == text ? 1 : 0;
  return count;
}

TEST_F(StartUpTest, LiveWithoutControllerSaysWhyOnTheLineUsed) {
  dir.write("zavor.2ln", example("zavor.2ln"));
  const struct {
    const char* configuration;
    const char* said;
  } rows[] = {
      {"DSPPORT 1\n", "No controller answered on COM1: CTS is off."},
      {"DEVICE /dev/ttyUSB0\n", "No controller answered on /dev/ttyUSB0: CTS is off."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.configuration);
    // The console is shared by the rows, and a message left from the row before would be counted
    // again.
    fake.console.reset();
    fake.clock.now_ms = 1000;  // each start-up from the same second
    driver::Program fresh{fake.machine};
    fresh.link.open_device = line.install();
    dir.write("ZAVOR.CFG", row.configuration);
    // A line that opens but has no controller does not end a live start; one that cannot be opened
    // does, as the next test shows.
    EXPECT_EQ(start(fresh, false), -1);
    EXPECT_EQ(rows_showing(fake.console, row.said), 1) << fake.console.dump();
  }
}

TEST_F(StartUpTest, LiveLinkThatCannotOpenStillEndsTheProgram) {
  dir.write("zavor.2ln", example("zavor.2ln"));
  dir.write("ZAVOR.CFG", "DEVICE /dev/ttyUSB0\n");
  line.open_status = platform::SERIAL_INVALID_PORT;
  // The detail is given but not expected in the message checked below, which words the status
  // instead. A replay, in the test after this, does show the detail.
  line.open_detail = "/dev/ttyUSB0: No such file or directory";
  EXPECT_EQ(start(false), 1);
  EXPECT_EQ(rows_showing(fake.console, "ERROR: Unable to open serial port (Invalid port)"), 1)
      << fake.console.dump();
}

// A replay needs no line: one that cannot be opened, or whose controller
// does not answer, is said once on the start-up screen, nothing is sent,
// and the first page is there before a key pressed within the first second.
TEST_F(StartUpTest, ReplayGoesOnWithoutALineAndShowsItsFirstPageAtOnce) {
  constexpr int CTS = platform::MODEM_CTS;
  constexpr int DSR = platform::MODEM_DSR;
  const struct {
    const char* name;
    std::int16_t open_status;
    const char* detail;
    // The rows whose open fails have both signals on, so only the failed open can account for
    // their message.
    int lines;
    const char* said;  // nullptr: nothing is said
  } rows[] = {
      {"no such device", platform::SERIAL_INVALID_PORT, "/dev/ttyUSB0: No such file or directory",
       CTS | DSR, "Replaying without a controller: /dev/ttyUSB0: No such file or directory."},
      {"no permission", platform::SERIAL_CONNECT_FAILURE, "/dev/ttyUSB0: Permission denied",
       CTS | DSR, "Replaying without a controller: /dev/ttyUSB0: Permission denied."},
      {"status only", platform::SERIAL_INVALID_PORT, "", CTS | DSR,
       "Replaying without a controller: /dev/ttyUSB0: Invalid port."},
      {"CTS off", 0, "", DSR, "Replaying without a controller: /dev/ttyUSB0: CTS is off."},
      {"DSR off", 0, "", CTS, "Replaying without a controller: /dev/ttyUSB0: DSR is off."},
      {"no reply to MEM", 0, "", CTS | DSR, nullptr},
  };
  dir.write("zavor.2ln", example("zavor.2ln"));
  dir.write("ZAVOR.CFG", "DEVICE /dev/ttyUSB0\n");
  dir.write("capture.bin", example("sample.cap"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.console.reset();
    fake.clock.now_ms = 1000;
    line.open_status = row.open_status;
    line.open_detail = row.detail;
    line.lines = row.lines;
    // The line serves all rows and collects what is sent, so it is emptied for the check at the
    // end of the loop.
    line.sent.clear();
    driver::Program fresh{fake.machine};
    fresh.link.open_device = line.install();
    ASSERT_EQ(start(fresh), -1);
    // For the row that says nothing, the common start of the messages is looked for and must be
    // found 0 times, whatever reason might follow it.
    const std::string said = row.said != nullptr ? row.said : "Replaying without";
    EXPECT_EQ(rows_showing(fake.console, said), row.said != nullptr ? 1 : 0) << fake.console.dump();

    bool page_shown = false;
    // The clock began at 1000 ms, so the key comes at 999 ms, just inside the first second.
    fake.keys.press_text("F", 1999);
    fake.keys.patience = 10;
    // Looks at the screen as a key is read, before the program can act on it, so a page found here
    // was not brought up by that key.
    fake.keys.on_read = [&](int) {
      page_shown = fake.console.dump().find("Temperatures") != std::string::npos;
    };
    // Running out of scripted keys is the expected end of the loop; a ProgramExit counts as a
    // failure.
    try {
      driver::main_loop(fresh);
    } catch (const testing_support::ScriptExhausted&) {
    } catch (const platform::ProgramExit& exit) {
      ADD_FAILURE() << "ended with " << exit.code << ": " << exit.farewell;
    }
    // The hook refers to page_shown, which ends with this pass of the loop while fake lives on, so
    // it is taken out here.
    fake.keys.on_read = nullptr;
    EXPECT_TRUE(page_shown) << fake.console.dump();
    EXPECT_EQ(line.sent, "");
  }
}

// A set of the satellite's own years: with the clock set into its week it
// is no longer outdated, and the position is that of the set time.
TEST_F(StartUpTest, ClockKeyMovesTheCalendarForOldElementSets) {
  // Day 230 of 1994 is 18 August, and .51234567 of a day is shortly after noon. The clock set
  // below, 21 August at 12:00, is thus about three days after the epoch.
  const std::string old_set =
      "AO-13\n"
      "1 19216U 88051B   94230.51234567  .00000012  00000-0  10000-4 0  4120\n"
      "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122\n";
  ASSERT_TRUE(orbit::line_check_digit(old_set.c_str() + 6));
  dir.write("zavor.2ln", old_set);
  for (const bool clock_set : {false, true}) {
    fake.console.reset();
    fake.clock.now_ms = 1000;  // each start-up from the same second
    driver::Program fresh{fake.machine};
    fresh.link.open_device = line.install();
    dir.write("ZAVOR.CFG", clock_set ? "CLOCK 1994-08-21 12:00:00\n" : "DSPPORT 1\n");
    EXPECT_EQ(start(fresh), -1);
    bool warned = false;
    for (int row = 11; row <= 24; ++row)
      warned = warned || fake.console.text_at(1, row, 9) == "Warning :";
    // Against the fixture's clock of 2026 the set is some 32 years old and warned of; with the
    // clock in 1994 it is not.
    EXPECT_EQ(warned, !clock_set) << fake.console.dump();
    if (!clock_set) continue;
    const zavor::CalendarTime now = driver::calendar_now(fresh);
    EXPECT_EQ(zavor::iso8601(now), "1994-08-21T12:00:00Z");
    // One call is enough to bring the position to row 25, without running the main loop.
    driver::acquire_byte(fresh);
    const orbit::ElementSet& set = fresh.tracking.element_sets[0];
    // Worked out again from the program's own observer and sidereal data at the set time, then
    // printed with one decimal as on the screen, so the texts can be compared whole.
    const zavor::LookAngles expected = orbit::propagate_set(
        set, fresh.tracking.observer, fresh.tracking.sidereal, orbit::day_number(now, &set));
    char text[64];
    std::snprintf(text, sizeof text, "Az %3.1f    Ele %3.1f    MA %3.1f", expected.azimuth,
                  expected.elevation, expected.mean_anomaly);
    EXPECT_EQ(fake.console.text_at(40, 25, static_cast<int>(std::strlen(text))), text);
  }
}

// The example of the satellite's own years: its clock is said on the
// start-up screen, and its set of that week is neither outdated nor ahead;
// today's set with that clock is decades ahead of it and warned of.
TEST_F(StartUpTest, ClockIsSaidAndAClockFarBeforeTheEpochWarned) {
  const struct {
    const char* elements;
    const char* warning;
  } rows[] = {
      {"1990/zavor.2ln", nullptr},
      {"zavor.2ln", "Warning : The clock is more than a year before the epoch of zavor.2ln !"},
  };
  const std::string said = "Clock set to 1990-07-10 12:00:00 UTC";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.elements);
    fake.console.reset();
    fake.clock.now_ms = 1000;  // each start-up from the same second
    driver::Program fresh{fake.machine};
    fresh.link.open_device = line.install();
    dir.write("ZAVOR.CFG", example("1990/ZAVOR.CFG"));
    dir.write("zavor.2ln", example(row.elements));
    EXPECT_EQ(start(fresh), -1);
    // The search begins at row 11, so 0 can stand for not found.
    int said_on = 0;
    std::string warning;
    for (int row_number = 11; row_number <= 24; ++row_number) {
      if (fake.console.text_at(1, row_number, static_cast<int>(said.size())) == said) {
        said_on = row_number;
      }
      if (fake.console.text_at(1, row_number, 9) == "Warning :") {
        // 71 is the length of the expected warning. If there are several, the last one is kept,
        // and a row that expects none needs this to stay empty.
        warning = fake.console.text_at(1, row_number, 71);
      }
    }
    ASSERT_NE(said_on, 0) << fake.console.dump();
    EXPECT_EQ(fake.console.cell(1, said_on).text_colour(), platform::LIGHT_GREY);
    EXPECT_EQ(warning, row.warning != nullptr ? row.warning : "") << fake.console.dump();
    // Holds for both rows: the warning does not keep the clock from being set.
    EXPECT_EQ(zavor::iso8601(driver::calendar_now(fresh)), "1990-07-10T12:00:00Z");
  }
}

}  // namespace
