// The link, the controller dialogue, the modes and the synchronisation over
// a scripted line in virtual time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "modem/modem.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "screen/screen.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"

namespace {

using namespace zavor;

// Stands for an action that came back normally. It is negative to stay apart from the exit codes 1
// and 2 that the tests expect.
constexpr int RETURNED = -1;

// How an action ended. As built by default it means a normal return with no farewell.
struct Outcome {
  int code = RETURNED;
  std::string farewell;
};

// Turns the end of the program, which the code under test signals by throwing ProgramExit, into a
// value that a test can compare. Other exceptions pass through and fail the test.
template <typename Action>
Outcome run(Action action) {
  try {
    action();
  } catch (const platform::ProgramExit& exit) {
    return {exit.code, exit.farewell};
  }
  return {};
}

// Screen rows from the given one on, without trailing blanks, one line each.
std::string screen_text(const platform::Console& con, int first_row = 1) {
  std::string text;
  for (int row = first_row; row <= platform::SCREEN_ROWS; ++row) {
    std::string line = con.row_text(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased and an empty line remains.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// What the data window shows from its first row on starts with the console
// text (CR LF as line ends).
::testing::AssertionResult data_window_starts_with(const platform::Console& con, std::string text) {
  // The rows from screen_text end in a bare LF, so the CR of each pair has to go before the
  // comparison.
  for (std::size_t cr; (cr = text.find("\r\n")) != std::string::npos;)
    text.replace(cr, 2, "\n");
  const std::string shown = screen_text(con, screen::DATA_WINDOW.top);
  // Only the start is compared. As rows lose their trailing blanks, a line of the expected text
  // that ends in LF has to match its row in full.
  if (shown.compare(0, text.size(), text) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the data window shows:\n" << shown;
}

// Three bytes of 0x03 go ahead of the set-up words and of each mode's words. The tests count a
// pause of 1000 ms after them.
const std::string PREFIX = "\x03\x03\x03";
const std::string SETUP_WORDS = "EXPERT YES\rECHO ON\rADDR 9\r";
// The words for data mode on DSP-port 1. On port 2 the second word is MODEM 47 instead, as the key
// cases show.
const std::string DATA_WORDS = "DSPDATA\rMODEM 44\r";
// Two lines, as the set-up reads two: the echo of the command, then a line with the marker $A3.
const std::string GOOD_REPLY = "MEM\r\n$A309 00\r\n";

// Runs the real program state against a fake console, clock and keyboard and a scripted serial
// line. Time moves only as the fake clock is moved, so the tests can demand exact milliseconds.
class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // From here on, opening the port reaches the scripted line and no real device.
    link.open_device = line.install();
    fake.console.set_background(platform::BLUE);
    screen::select_data_window(fake.console);
  }

  // The link as start-up leaves it, with the time and the screen afresh.
  void open() {
    modem::open_link(fake.console, link, settings);
    // A failed ASSERT in a helper leaves the helper, not the test, so a test goes on after a
    // failure here.
    ASSERT_EQ(link.serial_port.status, 0);
    screen::select_data_window(fake.console);
    fake.console.clear_window();
    // Forgets what was sent while opening and takes the present time as zero, so that the tests
    // see only their own bytes and times.
    line.sent.clear();
    line.sent_log.clear();
    start = fake.clock.now_ms;
  }

  // When the given text was sent, after start; -1 when it was not.
  std::int32_t sent_at(const std::string& text) const {
    // The text has to equal one logged entry as a whole, and the first match counts: for PREFIX,
    // which the set-up sends twice, this is the earlier time.
    for (const auto& s : line.sent_log) {
      if (s.bytes == text) return s.at_ms - start;
    }
    return -1;
  }

  // The order of these members matters. line takes the clock of fake and program its machine, and
  // the references below are bound to parts of program, so each has to be built before what uses
  // it.
  testing_support::FakePlatform fake;
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};
  modem::Link& link = program.link;
  Settings& settings = program.settings;
  BlockStore& blocks = program.blocks;
  std::int32_t start = 0;
};

// --- open_link ---

TEST_F(ModemTest, OpenLinkReportsThePortAndSetsFlowControl) {
  // com_port counts from 0, so 0 is COM1 and /dev/ttyS0. A device path, when given, replaces both
  // the name in the report and the path opened. The DSP-port is reported unless it is 1.
  struct Row {
    std::int16_t com_port;
    std::int32_t baud_rate;
    std::int16_t dsp_port;
    const char* device;
    const char* report;
    const char* path;
  } rows[] = {
      {0, 9600, 1, "", "Using COM1 at 9600 baud.\n", "/dev/ttyS0"},
      {1, 115200, 2, "", "Using COM2 at 115200 baud.\nUsing DSP-port 2.\n", "/dev/ttyS1"},
      {0, 400, 0, "/dev/pts/7", "Using /dev/pts/7 at 400 baud.\nUsing DSP-port 0.\n", "/dev/pts/7"},
      {3, 9600, 9, "", "Using COM4 at 9600 baud.\nUsing DSP-port 9.\n", "/dev/ttyS3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report);
    fake.console.clear_window();
    settings.com_port = row.com_port;
    settings.baud_rate = row.baud_rate;
    settings.dsp_port = row.dsp_port;
    settings.device_path = row.device;
    // Both flags start opposite to the expected result, so the checks below fail unless open_link
    // sets each of them.
    line.xon_xoff = true;
    line.rts_cts = false;
    EXPECT_EQ(run([&] { modem::open_link(fake.console, link, settings); }).code, RETURNED);
    EXPECT_TRUE(data_window_starts_with(fake.console, row.report));
    EXPECT_EQ(line.settings.path, row.path);
    EXPECT_EQ(line.settings.speed, row.baud_rate);
    EXPECT_FALSE(line.xon_xoff);
    EXPECT_TRUE(line.rts_cts);
  }
}

TEST_F(ModemTest, OpenLinkFailures) {
  struct Row {
    const char* name;
    std::int16_t com_port;
    std::int32_t baud_rate;
    std::int16_t open_status;
    const char* detail;
    // The number of the first flow control call that fails: 1 is switching XON/XOFF off, 2 is
    // switching RTS/CTS on, and INT_MAX lets them succeed.
    int flow_control_fails_from_call;
    const char* message;
  } rows[] = {
      {"speed 0", 0, 0, 0, "", INT_MAX,
       "ERROR: Unable to open serial port (Illegal baud rate)\r\n"},
      {"speed too high", 0, 230400, 0, "", INT_MAX,
       "ERROR: Unable to open serial port (Illegal baud rate)\r\n"},
      {"C0", -1, 9600, 0, "", INT_MAX, "ERROR: Unable to open serial port (Invalid port)\r\n"},
      {"in use", 0, 9600, -3, "/dev/ttyS0: Device or resource busy", INT_MAX,
       "ERROR: Unable to open serial port (In use)\r\n/dev/ttyS0: Device or resource busy\r\n"},
      {"no permission", 0, 9600, -32, "/dev/ttyUSB0: Permission denied (group dialout)", INT_MAX,
       "ERROR: Unable to open serial port (Failure to connect to port)\r\n"
       "/dev/ttyUSB0: Permission denied (group dialout)\r\n"},
      {"xon/xoff", 0, 9600, 0, "", 1, "ERROR: Unable to disable XON/XOFF (File I/O error)\r\n"},
      {"rts/cts", 0, 9600, 0, "", 2,
       "ERROR: Unable to set RTS/CTR flow control (File I/O error)\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.console.clear_window();
    settings.com_port = row.com_port;
    settings.baud_rate = row.baud_rate;
    line.open_status = row.open_status;
    line.open_detail = row.detail;
    // The line is shared by the rows, so its call counter has to start again for the failing call
    // to be counted from 1.
    line.flow_control_calls = 0;
    line.flow_control_fails_from_call = row.flow_control_fails_from_call;
    const Outcome outcome = run([&] { modem::open_link(fake.console, link, settings); });
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.farewell, row.message);
    // The report appears once the port is open. A flow control failure therefore follows it on the
    // screen, while a failed open shows the error alone; the farewell leaves the report out in
    // both cases.
    const std::string report =
        row.flow_control_fails_from_call < INT_MAX ? "Using COM1 at 9600 baud.\r\n" : "";
    EXPECT_TRUE(data_window_starts_with(fake.console, report + row.message));
  }
}

TEST_F(ModemTest, OpenLinkFailureEndsWithTheSystemsReasonAndTheAdvice) {
  line.open_status = platform::SERIAL_CONNECT_FAILURE;
  line.open_detail = "/dev/ttyS0: Permission denied";
  // The advice is expected after the system's reason, on a line of its own.
  line.open_advice = {"Join group dialout: sudo usermod -aG dialout $USER, then log in again."};
  const Outcome outcome = run([&] { modem::open_link(fake.console, link, settings); });
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.farewell,
            "ERROR: Unable to open serial port (Failure to connect to port)\r\n"
            "/dev/ttyS0: Permission denied\r\n"
            "Join group dialout: sudo usermod -aG dialout $USER, then log in again.\r\n");
}

// --- the controller set-up ---

TEST_F(ModemTest, SetupSendsItsWordsWithPausesAndWaitsForAQuietLine) {
  open();
  // Were this echo still waiting when MEM is sent, its first two lines would be taken for the
  // reply, and they hold no marker.
  line.answer("ADDR 9\r", "EXPERT YES\r\nECHO ON\r\nADDR 9\r\n");  // the echo, cleared away
  line.answer("MEM\r", GOOD_REPLY);
  EXPECT_EQ(run([&] { modem::start_controller(fake.console, link, settings); }).code, RETURNED);
  EXPECT_EQ(line.sent, PREFIX + SETUP_WORDS + "MEM\r" + PREFIX + DATA_WORDS);
  // The times add up from the prefix at 0: its pause ends at 1000, where the three words go out
  // together, another pause lasts to 2000, and the quiet cycle to 3000. The reply to MEM is there
  // at once, so the second prefix follows directly and its pause ends at 4000.
  EXPECT_EQ(sent_at(PREFIX), 0);
  EXPECT_EQ(sent_at("EXPERT YES\r"), 1000);
  EXPECT_EQ(sent_at("ADDR 9\r"), 1000);
  EXPECT_EQ(sent_at("MEM\r"), 3000) << "a pause, then one quiet cycle";
  EXPECT_EQ(sent_at("DSPDATA\r"), 4000);
  EXPECT_EQ(link.no_controller, 0);
  EXPECT_EQ(link.modem_mode, MODE_DATA);
  // screen_text leaves nothing but line ends when the screen is blank, so npos means no visible
  // character.
  EXPECT_EQ(screen_text(fake.console).find_first_not_of('\n'), std::string::npos)
      << "nothing is printed";
}

// One reply to MEM and what the set-up makes of it: a controller present, none present, or the end
// of the program.
struct SetupCase {
  const char* name;
  std::string reply;  // arrives right after "MEM\r"
  int code;           // RETURNED when the program goes on
  std::int16_t no_controller;
  // The time spent waiting for reply lines, without the pause of the data sequence, which the test
  // adds where it applies.
  std::int32_t ends_after_mem_ms;
  std::string message = "";
};
// GoogleTest finds this by its name and prints the case's name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* os) {
  *os << c.name;
}

// The marker $A2 or $A3 may stand anywhere in the first or second line; a third line is not looked
// at. Both lines are needed: a single line with a marker still counts as no controller, after 5000
// ms of waiting for the second, and no line at all takes 10000 ms, twice that. Two lines without a
// marker end the program, and the message repeats the second one.
const SetupCase SETUP_CASES[] = {
    {"MarkerA3InFirstLine", "MEM $A309\r\nOK\r\n", RETURNED, 0, 0},
    {"MarkerA2OnlyInFirstLine", "$A2\r\nOK\r\n", RETURNED, 0, 0},
    {"MarkerA3AfterTextInSecondLine", "MEM\r\nADDR 0009 = $A3\r\n", RETURNED, 0, 0},
    {"MarkerA2InSecondLine", "MEM\r\n$A2 00\r\n", RETURNED, 0, 0},
    {"OneLineOnly", "$A309 00\r\n", RETURNED, 1, 5000},
    {"NoReply", "", RETURNED, 1, 10000},
    {"SecondLineTooLong", "MEM\r\n" + std::string(300, 'x') + "\r\n", 1, 0, 0,
     "No valid reply received from DSP-2232 (-31)\r\n"},
    {"NoMarker", "MEM\r\nHELLO $A4\r\n", 1, 0, 0,
     "No valid reply received from DSP-2232\r\nHELLO $A4\r\n"},
    {"MarkerOnlyAfterSecondLine", "MEM\r\nOK\r\n$A3\r\n", 1, 0, 0,
     "No valid reply received from DSP-2232\r\nOK\r\n"},
};

class SetupTest : public ModemTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupTest, Outcome) {
  const SetupCase& c = GetParam();
  open();
  if (!c.reply.empty()) line.answer("MEM\r", c.reply);
  const Outcome outcome = run([&] { modem::start_controller(fake.console, link, settings); });
  EXPECT_EQ(outcome.code, c.code);
  EXPECT_EQ(link.no_controller, c.no_controller);
  // MarkerA3InFirstLine, for example, gives 0 + 1000, NoReply gives 10000 + 0, and the cases that
  // end the program give 0.
  EXPECT_EQ(fake.clock.now_ms - start - sent_at("MEM\r"),
            c.ends_after_mem_ms + (c.code == RETURNED && c.no_controller == 0 ? 1000 : 0))
      << "a present controller gets the data sequence, with its pause";
  if (c.code == RETURNED) {
    const bool present = c.no_controller == 0;
    EXPECT_EQ(line.sent, PREFIX + SETUP_WORDS + "MEM\r" + (present ? PREFIX + DATA_WORDS : ""));
    // Without a controller the mode stays as it was at the start, which is MODE_MORSE.
    EXPECT_EQ(link.modem_mode, present ? MODE_DATA : MODE_MORSE);
  } else {
    EXPECT_EQ(outcome.farewell, c.message);
    EXPECT_TRUE(data_window_starts_with(fake.console, c.message));
  }
}

// GoogleTest allows only letters, digits and underscores in these names and wants them distinct,
// so the name of a case has to keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, SetupTest, ::testing::ValuesIn(SETUP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, LineCheckBeforeTheSetup) {
  struct Row {
    const char* name;
    // A set of line bits, or the status SERIAL_NOT_SUPPORTED, which has to count as no objection
    // so that a pseudo-terminal can be used.
    int lines;
    std::int16_t no_controller;
  } rows[] = {
      {"both on", platform::MODEM_CTS | platform::MODEM_DSR, 0},
      {"CTS off", platform::MODEM_DSR, 1},
      {"DSR off", platform::MODEM_CTS, 1},
      {"both off", 0, 1},
      {"not reported (pseudo-terminal)", platform::SERIAL_NOT_SUPPORTED, 0},
  };
  open();
  line.answer("MEM\r", GOOD_REPLY);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before may have left no_controller at 1 and the mode at data, so both are set back;
    // the scripted answer to MEM stays for the later rows.
    link.no_controller = 0;
    link.modem_mode = MODE_MORSE;
    line.sent.clear();
    line.lines = row.lines;
    EXPECT_EQ(run([&] { modem::start_controller(fake.console, link, settings); }).code, RETURNED);
    EXPECT_EQ(link.no_controller, row.no_controller);
    // With CTS or DSR off the set-up gives up before its first byte, the prefix included.
    EXPECT_EQ(line.sent.empty(), row.no_controller == 1);
    EXPECT_EQ(link.modem_mode, row.no_controller == 1 ? MODE_MORSE : MODE_DATA);
  }
}

// While replaying, the blocks come from the file: a link that fails is no
// reason to end, and the dialogue waits until a mode command needs it.
TEST_F(ModemTest, ReplayGoesOnWhenTheLinkFails) {
  struct Row {
    const char* name;
    std::int16_t open_status;
    const char* detail;
    int flow_control_fails_from_call;
    // The system's text when there is one, else the device path with the name of the status.
    const char* reason;
  } rows[] = {
      {"no device", platform::SERIAL_INVALID_PORT, "/dev/ttyUSB0: No such file or directory",
       INT_MAX, "/dev/ttyUSB0: No such file or directory"},
      {"no system reason", platform::SERIAL_IN_USE, "", INT_MAX, "/dev/ttyUSB0: In use"},
      {"flow control", 0, "", 1, "/dev/ttyUSB0: File I/O error"},
  };
  settings.device_path = "/dev/ttyUSB0";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    link.no_controller = 0;
    line.open_status = row.open_status;
    line.open_detail = row.detail;
    line.flow_control_calls = 0;
    line.flow_control_fails_from_call = row.flow_control_fails_from_call;
    // Starts as true, so that the false expected below has to come from open_link.
    bool opened = true;
    EXPECT_EQ(run([&] {
                // The last argument says that a replay is running. It turns a failure that would
                // otherwise end the program into no_controller and its reason, and
                // start_controller then sends nothing.
                opened = modem::open_link(fake.console, link, settings, true);
                modem::start_controller(fake.console, link, settings, true);
              }).code,
              RETURNED);
    EXPECT_FALSE(opened);
    EXPECT_EQ(link.no_controller, 1);
    EXPECT_EQ(link.no_controller_reason, row.reason);
    EXPECT_EQ(line.sent, "");
  }
}

TEST_F(ModemTest, ReplaySetsTheControllerUpAtItsFirstModeCommand) {
  // The silent round has to come first, since an answer given to the line would serve that round
  // as well.
  for (const bool answers : {false, true}) {  // the answer, once given, stays
    SCOPED_TRACE(answers ? "answers" : "no reply to MEM");
    link.no_controller = 0;
    link.modem_mode = MODE_MORSE;
    open();
    if (answers) line.answer("MEM\r", GOOD_REPLY);
    modem::start_controller(fake.console, link, settings, true);
    EXPECT_EQ(line.sent, "");
    EXPECT_EQ(fake.clock.now_ms, start) << "no pause before the first page";
    EXPECT_EQ(link.modem_mode, MODE_DATA) << "blocks are shown as in data mode";
    EXPECT_EQ(link.no_controller, 0);

    // The first mode command runs the postponed set-up and then sends its own words. When MEM gets
    // no reply it stops after the set-up, and the mode stays data.
    EXPECT_EQ(run([&] { modem::select_morse_mode(fake.console, link); }).code, RETURNED);
    if (answers) {
      EXPECT_EQ(line.sent, PREFIX + SETUP_WORDS + "MEM\r" + PREFIX + "MORSE\rMODEM 40\r");
      EXPECT_EQ(link.modem_mode, MODE_MORSE);
    } else {
      EXPECT_EQ(line.sent, PREFIX + SETUP_WORDS + "MEM\r");
      EXPECT_EQ(link.no_controller, 1);
      EXPECT_EQ(link.no_controller_reason, "COM1: no reply to MEM");
      EXPECT_EQ(link.modem_mode, MODE_DATA);
    }
    line.sent.clear();
    modem::select_data_mode(fake.console, link, settings);
    // After a good set-up the second command sends just its prefix and words; after a failed one
    // it sends nothing and does not try again.
    EXPECT_EQ(line.sent, answers ? PREFIX + DATA_WORDS : "") << "the set-up runs once";
  }
}

// The quiet-line wait of the set-up: its deadline is taken when "ADDR 9\r"
// has been queued (T), and the watchdog looks after each cycle's pause, at
// T + 2000, T + 3000, ... A look at exactly T + 30000 does not end the
// program.
struct WatchdogEdgeCase {
  const char* name;
  std::int32_t last_noise;  // after T; a byte every 500 ms from T + 250
  int code;
  std::int32_t ends;  // after T: "MEM\r" sent, or the program ended
};
void PrintTo(const WatchdogEdgeCase& c, std::ostream* os) {
  *os << c.name;
}

// Noise comes at T + 250, T + 750 and so on. With the last byte at 28750, the cycle from 29000 to
// 30000 is quiet and MEM goes out at 30000. A byte at 29250 spoils that cycle; the look at 30000
// still passes, but the one at 31000 ends the program although its cycle was quiet, because the
// deadline is checked before the quiet is accepted.
const WatchdogEdgeCase WATCHDOG_EDGE_CASES[] = {
    {"QuietInTheCycleThatEndsAtTheDeadline", 28750, RETURNED, 30000},
    {"BusyUpToTheDeadline", 29250, 2, 31000},
};

class SetupWatchdogTest : public ModemTest,
                          public ::testing::WithParamInterface<WatchdogEdgeCase> {};

TEST_P(SetupWatchdogTest, Edge) {
  const WatchdogEdgeCase& c = GetParam();
  open();
  // The words are queued after the 1000 ms pause of the prefix, which makes this the T of the
  // cases.
  const std::int32_t t = start + 1000;
  for (std::int32_t at = 250; at <= c.last_noise; at += 500)
    line.arrive(".", t + at);
  line.answer("MEM\r", GOOD_REPLY);
  const Outcome outcome = run([&] { modem::setup_controller(fake.console, link); });
  EXPECT_EQ(outcome.code, c.code);
  if (c.code == RETURNED) {
    // sent_at counts from start and ends from T, hence the 1000 ms between them.
    EXPECT_EQ(sent_at("MEM\r"), 1000 + c.ends);
  } else {
    EXPECT_EQ(fake.clock.now_ms - t, c.ends);
    EXPECT_EQ(sent_at("MEM\r"), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupWatchdogTest, ::testing::ValuesIn(WATCHDOG_EDGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the watchdog ---

TEST_F(ModemTest, WatchdogEndsOnlyPastTheDeadline) {
  struct Row {
    // The comparison has to work on the difference modulo 2^32. From INT32_MAX - 5 to INT32_MIN +
    // 5 the clock moves on by 11 ms, so the deadline has passed; with the two swapped it is still
    // 11 ms ahead. A plain comparison of the values would get both wrong.
    std::int32_t now, deadline;
    bool ends;
  } rows[] = {
      {31000, 31000, false},
      {31001, 31000, true},
      {30999, 31000, false},
      {INT32_MIN + 5, INT32_MAX - 5, true},   // the count wrapped after the deadline
      {INT32_MAX - 5, INT32_MIN + 5, false},  // a deadline beyond the wrap
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.now);
    fake.clock.now_ms = row.now;
    const Outcome outcome =
        run([&] { modem::check_watchdog(fake.console, link, row.deadline, "Sync"); });
    // A timeout ends the program with code 2, apart from the 1 used for port errors and invalid
    // replies.
    EXPECT_EQ(outcome.code, row.ends ? 2 : RETURNED);
  }
}

TEST_F(ModemTest, WatchdogMessageBlinksInLightRed) {
  // The position is relative to the data window, whose first row is screen row 11, so the text is
  // expected in row 13.
  fake.console.move_cursor(1, 3);
  fake.clock.now_ms = 5000;
  const Outcome outcome = run([&] { modem::check_watchdog(fake.console, link, 1000, "Sync"); });
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.farewell, "\aCheck your TNC. Program timed out in routine Sync\r\n");
  const std::string text = "Check your TNC. Program timed out in routine Sync";
  // The bell at the start of the farewell takes no cell, so the text begins in column 1.
  EXPECT_EQ(fake.console.text_at(1, 13, static_cast<int>(text.size())), text);
  const platform::Cell& cell = fake.console.cell(1, 13);
  EXPECT_EQ(cell.text_colour(), platform::LIGHT_RED);
  EXPECT_TRUE(cell.blinking());
  EXPECT_EQ(cell.background(), platform::BLUE);
  EXPECT_EQ(fake.console.bell_count(), 1);
  // The colour is back to light grey, so text printed later does not take over the red.
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

// --- sync_link ---

struct SyncCase {
  const char* name;
  std::int16_t repeat;
  std::vector<std::pair<std::string, std::int32_t>> arrivals;  // bytes, at (after the call)
  std::int32_t interval_ms;                                    // between the bytes of one arrival
  std::int32_t elapsed_ms;
  std::string left;  // what the main loop then reads
};
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.name;
}

// The call pauses 1000 ms, clears the line, then runs cycles of 1000 ms; with repeat 1 it goes on
// until a cycle brings nothing. Fifty bytes 100 ms apart end at 4900, so the first quiet cycle is
// 5000 to 6000. In the fourth case the gap from 1200 to 2900 is longer than a cycle but covers
// neither 1000 to 2000 nor 2000 to 3000, so the call lasts until 4000. With repeat 0 the bytes at
// 1100 to 2000 remain, ten of them.
const SyncCase SYNC_CASES[] = {
    {"QuietLine", 1, {}, 0, 2000, ""},
    {"QuietLineRepeat0", 0, {}, 0, 2000, ""},
    {"BusyUntilABlockEnds", 1, {{std::string(50, 'b'), 0}}, 100, 6000, ""},
    {"QuietSecondMustCoverACycle", 1, {{"ab", 1100}, {"cd", 2900}}, 100, 4000, ""},
    {"Repeat0MakesOneCycle", 0, {{std::string(50, 'b'), 0}}, 100, 2000, std::string(10, 'b')},
    {"Repeat0KeepsBytesOfItsPause", 0, {{"junk", 500}, {"Q  HI,", 1500}}, 0, 2000, "Q  HI,"},
    {"BytesAfterTheLastCycleStay", 1, {{"next", 2001}}, 0, 2000, "next"},
};

class SyncTest : public ModemTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTest, WaitsAndResetsTheBlock) {
  const SyncCase& c = GetParam();
  open();
  for (const auto& [bytes, at] : c.arrivals)
    line.arrive_spread(bytes, start + at, c.interval_ms);
  // Any value but 0 would do; it shows that the partly filled block is dropped.
  blocks.block_fill = 300;
  EXPECT_EQ(run([&] {
              modem::sync_link(fake.console, link, blocks, program.replay.active(), c.repeat);
            }).code,
            RETURNED);
  EXPECT_EQ(fake.clock.now_ms - start, c.elapsed_ms);
  EXPECT_EQ(blocks.block_fill, 0);
  // The blanks after Synced are part of the check: nothing else may stand there.
  EXPECT_EQ(fake.console.text_at(1, 11, 20), "Syncing...Synced    ");
  EXPECT_EQ(fake.console.cursor_row(), 2) << "the line is ended";
  // One more millisecond lets the byte due at 2001 arrive, so the read below can find it.
  fake.clock.now_ms += 1;
  std::string left;
  // A negative result of read_byte ends the loop: nothing more is waiting.
  for (std::int16_t b; (b = platform::read_byte(link.serial_port)) >= 0;)
    left += char(b);
  EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncTest, ::testing::ValuesIn(SYNC_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, SyncWhileReplayingDoesNothing) {
  open();
  // An open replay file is what makes replay.active() true; it can be empty, as nothing is read
  // from it here.
  program.replay.file.reset(std::tmpfile());
  line.arrive("bytes", start);
  blocks.block_fill = 300;
  // Taken after open(), so that the count covers sync_link alone.
  const int calls = line.receive_calls;
  modem::sync_link(fake.console, link, blocks, program.replay.active(), 1);
  EXPECT_EQ(fake.clock.now_ms, start);
  EXPECT_EQ(blocks.block_fill, 300);
  EXPECT_EQ(line.receive_calls, calls) << "the port is not touched";
  EXPECT_EQ(screen_text(fake.console).find_first_not_of('\n'), std::string::npos);
}

TEST_F(ModemTest, SyncOnANeverQuietLineEndsThroughTheWatchdog) {
  open();
  // At 300 ms apart each cycle of 1000 ms holds at least three bytes, and the noise outlasts the
  // 30000 ms limit.
  for (std::int32_t at = 0; at < 40000; at += 300)
    line.arrive("~", start + at);
  const Outcome outcome =
      run([&] { modem::sync_link(fake.console, link, blocks, program.replay.active(), 1); });
  EXPECT_EQ(outcome.code, 2);
  // The look at 30000 still passes, as the time is not yet past the deadline; the next one, a
  // cycle later, ends the program.
  EXPECT_EQ(fake.clock.now_ms - start, 31000);
  EXPECT_EQ(fake.console.text_at(1, 11, 10), "Syncing...") << screen_text(fake.console);
  // Syncing... takes ten columns, so the message starts in column 11 of the same row.
  EXPECT_EQ(fake.console.text_at(11, 11, 15), "Check your TNC.") << "on the line begun";
}

TEST_F(ModemTest, SyncEndsWhenTheLineCannotBeCleared) {
  open();
  // The fault begins within the first pause, so the first clearing of the line, at 1000 ms, meets
  // it.
  line.fail_from(start + 500, platform::SERIAL_FILE_IO_ERROR);
  const Outcome outcome =
      run([&] { modem::sync_link(fake.console, link, blocks, program.replay.active(), 1); });
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.farewell, "ERROR: Unable to clear RX Buffer (File I/O error)\r\n");
  EXPECT_EQ(fake.console.text_at(1, 11, 59),
            "Syncing...ERROR: Unable to clear RX Buffer (File I/O error)");
}

// --- the mode keys ---

struct KeyCase {
  const char* name;
  char key;
  std::int16_t dsp_port;
  std::int16_t no_controller;
  ModemMode mode_before;
  std::string sent;
  ModemMode mode_after;
  bool clears_data_window;
  bool syncs;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// B works on the three DSP-ports tried, with MODEM 47 on port 2 and MODEM 44 on the others. R and
// W do nothing at all on port 2, with or without a controller. On port 1 without a controller, a
// key sends nothing and leaves mode and window alone, but the synchronisation still runs.
const KeyCase KEY_CASES[] = {
    {"B", 'B', 1, 0, MODE_MORSE, PREFIX + DATA_WORDS, MODE_DATA, false, true},
    {"BOnDspPort2", 'B', 2, 0, MODE_RTTY, PREFIX + "DSPDATA\rMODEM 47\r", MODE_DATA, false, true},
    {"BOnDspPort3", 'B', 3, 0, MODE_RTTY, PREFIX + DATA_WORDS, MODE_DATA, false, true},
    {"R", 'R', 1, 0, MODE_DATA, PREFIX + "BAUDOT\rMODEM 1\rRBAUD 50\r", MODE_RTTY, true, true},
    {"W", 'W', 1, 0, MODE_DATA, PREFIX + "MORSE\rMODEM 40\r", MODE_MORSE, true, true},
    {"ROnDspPort2", 'R', 2, 0, MODE_DATA, "", MODE_DATA, false, false},
    {"WOnDspPort2", 'W', 2, 0, MODE_DATA, "", MODE_DATA, false, false},
    {"BWithoutController", 'B', 1, 1, MODE_MORSE, "", MODE_MORSE, false, true},
    {"RWithoutController", 'R', 1, 1, MODE_MORSE, "", MODE_MORSE, false, true},
    {"WWithoutController", 'W', 1, 1, MODE_RTTY, "", MODE_RTTY, false, true},
    {"RWithoutControllerOnDspPort2", 'R', 2, 1, MODE_MORSE, "", MODE_MORSE, false, false},
};

class ModeKeyTest : public ModemTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ModeKeyTest, SendsTheSequenceAndSynchronises) {
  const KeyCase& c = GetParam();
  open();
  settings.dsp_port = c.dsp_port;
  link.no_controller = c.no_controller;
  link.modem_mode = c.mode_before;
  // Row 14 of the window is screen row 24. The X stays there unless the window is cleared, which
  // tells the two outcomes apart.
  fake.console.put_frame_char(80, 14, 'X');  // bottom right corner of the data window
  blocks.block_fill = 100;
  fake.keys.press({c.key});

  EXPECT_EQ(run([&] { driver::handle_key(program); }).code, RETURNED);
  EXPECT_EQ(line.sent, c.sent);
  EXPECT_EQ(link.modem_mode, c.mode_after);
  EXPECT_EQ(fake.console.cell(80, 24).ch, c.clears_data_window ? ' ' : 'X');
  // After a cleared data window the text starts on its bottom line.
  EXPECT_EQ(screen_text(fake.console).find("Syncing...Synced\n") != std::string::npos, c.syncs)
      << screen_text(fake.console);
  // The block is reset by the synchronisation, so a key that does not synchronise has to leave its
  // 100 bytes.
  EXPECT_EQ(blocks.block_fill, c.syncs ? 0 : 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeKeyTest, ::testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, ModeKeysSynchroniseOnceOrUntilQuiet) {
  // The controller keeps talking for 5 s after the command words: B waits
  // for the quiet second, R and W take one look.
  struct Row {
    char key;
    // The noise runs from 1000 to 5800 after the key. For B the synchronisation starts at 1000,
    // finds the cycle from 5000 to 6000 still busy and ends with the quiet one at 7000. R and W
    // end at 3000, after one pause and one cycle, with the noise still going on.
    std::int32_t elapsed;  // prefix pause, then the synchronisation
  } rows[] = {{'B', 1000 + 6000}, {'R', 1000 + 2000}, {'W', 1000 + 2000}};
  open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const std::int32_t t = fake.clock.now_ms;
    for (std::int32_t at = 1000; at < 6000; at += 200)
      line.arrive("*", t + at);
    fake.keys.press({row.key});
    EXPECT_EQ(run([&] { driver::handle_key(program); }).code, RETURNED);
    EXPECT_EQ(fake.clock.now_ms - t, row.elapsed);
    // Moves past the last scripted byte and clears it away, since R and W return before the noise
    // has ended and its rest would disturb the next row.
    fake.clock.now_ms += 6000;
    platform::clear_rx_buffer(link.serial_port);
  }
}

}  // namespace
