// Recording of live blocks, the settable calendar clock and its effect on
// the position and the age check, in virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/driver.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "support/program_runs.h"

namespace {

using namespace zavor;
using testing_support::block;
using testing_support::KEY_WAIT;

using testing_support::contents;

const std::string Q1 = block("Q  HI, THIS IS AMSAT OSCAR 13  10:00:00  6076", 'q');
const std::string L1 = block("L AO-13 SCHEDULE", 'l');
const std::string X1 = block("X  UNKNOWN", 'x');

class RecordingTest : public testing_support::LiveLineTest {
 protected:
  std::string capture = dir.path() + "/received.cap";
};

TEST_F(RecordingTest, LiveBlocksAreAddedWholeWithTheirTimes) {
  driver::open_recorder(fake.console, program.recorder, capture);
  const std::int32_t t = fake.clock.now_ms;
  // Each block in one piece, whose last byte came half a second (its bytes
  // at 9600 bit/s) after the controller had it.
  line.arrive(Q1, t + 1600);
  line.arrive(L1, t + 3600);
  line.arrive(X1, t + 5600);  // unrecognised: recorded as received, then a resynchronisation
  line.arrive(Q1, t + 12600);
  EXPECT_EQ(run(), KEY_WAIT);
  EXPECT_EQ(contents(capture), Q1 + L1 + X1 + Q1);
  EXPECT_EQ(contents(capture + ".times"),
            "2026-12-23T10:00:01Z Q\n"
            "2026-12-23T10:00:03Z L\n"
            "2026-12-23T10:00:05Z ?\n"
            "2026-12-23T10:00:12Z Q\n");
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures");
}

// A block's time is its end on the air. A controller that passes a block
// once it has it whole sends it at the line's speed: it had it the block's
// time on the line (at the port's settings) before its last byte came. One
// that passes the bytes on as the air brings them had it at its last byte.
TEST_F(RecordingTest, TimesAreThoseOfTheAirNotOfTheLine) {
  const struct {
    const char* name;
    std::int32_t speed;
    char parity;
    std::int16_t data_bits, stop_bits;
    std::int32_t byte_ms;  // between the bytes' arrivals; 0: in one piece
    std::int32_t last_byte_ms;
    int second;  // of the time line, from the second the case starts in
  } cases[] = {
      // 512 bytes of 10 bits at 9600 bit/s: 533 ms.
      {"line_pace", 9600, 'N', 8, 1, 1, 2400, 1},
      {"read_in_one_piece", 9600, 'N', 8, 1, 0, 1500, 0},
      // 11 bits a byte at 1200 bit/s: 4693 ms.
      {"slow_line_with_parity", 1200, 'E', 7, 2, 9, 5500, 0},
      // 20 ms a byte: the air's 400 bit/s, ten seconds for the block.
      {"air_pace", 9600, 'N', 8, 1, 20, 12300, 12},
      {"air_pace_on_a_slow_line", 600, 'N', 8, 1, 20, 12300, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(capture);
    std::filesystem::remove(capture + ".times");
    program.recorder = {};
    program.settings.baud_rate = c.speed;
    program.settings.parity = c.parity;
    program.settings.data_bits = c.data_bits;
    program.settings.stop_bits = c.stop_bits;
    driver::open_recorder(fake.console, program.recorder, capture);
    // From the calendar clock's next whole second.
    const std::int32_t t = fake.clock.now_ms + fake.clock.ms_to_next_second();
    const std::int64_t start = calendar_seconds(fake.clock.utc_now()) + 1;
    const std::int32_t first = t + c.last_byte_ms - 511 * c.byte_ms;
    if (c.byte_ms == 0) {
      line.arrive(Q1, first);
    } else {
      line.arrive_spread(Q1, first, c.byte_ms);
    }
    EXPECT_EQ(run(), KEY_WAIT);
    EXPECT_EQ(contents(capture + ".times"), iso8601(calendar_time(start + c.second)) + " Q\n");
    program.recorder.writer.close();
  }
}

TEST(BlockTransfer, TakesEachByteWithItsStartParityAndStopBits) {
  const struct {
    std::int32_t speed;
    char parity;
    std::int16_t data_bits, stop_bits;
    std::int32_t ms;
  } cases[] = {{9600, 'N', 8, 1, 533},
               {1200, 'E', 7, 2, 4693},
               {115200, 'N', 8, 1, 44},
               {1, 'O', 8, 2, 6144000}};
  for (const auto& c : cases) {
    zavor::Settings settings;
    settings.baud_rate = c.speed;
    settings.parity = c.parity;
    settings.data_bits = c.data_bits;
    settings.stop_bits = c.stop_bits;
    EXPECT_EQ(driver::block_transfer_ms(settings), c.ms) << c.speed << c.parity;
  }
}

TEST_F(RecordingTest, RecordingChangesNothingOnTheScreen) {
  std::string screens[2];
  for (int recording = 0; recording < 2; ++recording) {
    testing_support::LiveLine fresh;
    if (recording == 1) driver::open_recorder(fresh.fake.console, fresh.program.recorder, capture);
    fresh.line.arrive(Q1 + L1, fresh.fake.clock.now_ms + 1000);
    EXPECT_EQ(fresh.run(5000), KEY_WAIT);
    screens[recording] = fresh.fake.console.dump();
  }
  EXPECT_NE(screens[0].find("Temperatures"), std::string::npos);  // the block was shown
  EXPECT_EQ(screens[0], screens[1]);
}

TEST_F(RecordingTest, FailingWriteWarnsOnceAndReceptionGoesOn) {
  driver::open_recorder(fake.console, program.recorder, capture);
  // The file may hold one block and its time line, no more.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = BLOCK_SIZE;
  setrlimit(RLIMIT_FSIZE, &limited);

  const std::int32_t t = fake.clock.now_ms;
  line.arrive(Q1, t + 1000);
  line.arrive(L1, t + 3000);
  EXPECT_EQ(run(), KEY_WAIT);
  const std::string bottom = fake.console.row_text(25);
  line.arrive(Q1, fake.clock.now_ms + 1000);
  EXPECT_EQ(run(), KEY_WAIT);

  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(contents(capture), Q1) << "only whole blocks";
  EXPECT_EQ(bottom.rfind("Warning : Recording failed (", 0), 0u) << bottom;
  EXPECT_EQ(fake.console.cell(1, 25).text_colour(), platform::LIGHT_GREY)
      << "the warning is shown once";
  EXPECT_TRUE(program.blocks.block_seen[BLOCK_L]);
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures") << "the second Q block is shown";
}

TEST_F(RecordingTest, ReplayedBlocksAreNotRecorded) {
  dir.write("capture.bin", Q1);
  driver::open_replay_file(fake.console, program.replay, "capture.bin");
  driver::open_recorder(fake.console, program.recorder, capture);
  EXPECT_EQ(run(), KEY_WAIT);
  EXPECT_EQ(contents(capture), "");
}

TEST_F(RecordingTest, AFileThatCannotBeOpenedEndsTheStartUp) {
  std::filesystem::create_directory("folder.cap");
  try {
    driver::open_recorder(fake.console, program.recorder, "folder.cap");
    FAIL() << "no end";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(exit.farewell.rfind("ERROR: Unable to open capture file folder.cap (", 0), 0u)
        << exit.farewell;
  }
}

struct ClockCase {
  const char* name;
  const char* value;
  bool set;
  zavor::CalendarTime start;
};

TEST(ConfigurationClock, ReadsAUtcDateAndTime) {
  const ClockCase cases[] = {
      {"blank", "CLOCK 1994-08-21 12:30:05\n", true, {1994, 8, 21, 12, 30, 5}},
      {"iso_form", "CLOCK=1994-08-21T12:30:05Z\n", true, {1994, 8, 21, 12, 30, 5}},
      {"leap_day", "CLOCK 1996-02-29 00:00:00\n", true, {1996, 2, 29, 0, 0, 0}},
      {"no_such_day", "CLOCK 1995-02-29 00:00:00\n", false, {}},
      {"hour_out_of_range", "CLOCK 1994-08-21 24:00:00\n", false, {}},
      {"date_only", "CLOCK 1994-08-21\n", false, {}},
      {"words", "CLOCK yesterday\n", false, {}},
      {"trailing_text", "CLOCK 1994-08-21 12:30:05 UTC\n", false, {}},
      // Four-digit years, 0001 to 9999, as every time is written.
      {"first_year", "CLOCK 0001-01-01 00:00:00\n", true, {1, 1, 1, 0, 0, 0}},
      {"last_second", "CLOCK 9999-12-31 23:59:59\n", true, {9999, 12, 31, 23, 59, 59}},
      {"year_0000", "CLOCK 0000-12-31 23:59:59\n", false, {}},
      {"five_digit_year", "CLOCK 10000-01-01 00:00:00\n", false, {}},
  };
  for (const ClockCase& c : cases) {
    Settings settings;
    orbit::Site site;
    config::apply_configuration_line(settings, site, c.value);
    EXPECT_EQ(settings.clock_set, c.set) << c.name;
    if (!c.set) continue;
    EXPECT_EQ(calendar_seconds(settings.clock_start), calendar_seconds(c.start)) << c.name;
  }
}

TEST(CalendarClock, RunsOnFromTheSetTime) {
  testing_support::FakePlatform fake;
  fake.clock.utc_base = {2026, 12, 23, 10, 0, 0};
  driver::Program program{fake.machine};
  program.clock_offset_s =
      calendar_seconds({1994, 8, 21, 12, 0, 0}) - calendar_seconds(fake.clock.utc_now());
  fake.clock.now_ms += 90 * 1000;
  const zavor::CalendarTime now = driver::calendar_now(program);
  EXPECT_EQ(zavor::iso8601(now), "1994-08-21T12:01:30Z");
}

// The clock set close to the end of year 9999 stops at its last second:
// every time recorded is one that reads back.
TEST(CalendarClock, StopsAtTheLastSecondOfTheCalendar) {
  testing_support::FakePlatform fake;
  driver::Program program{fake.machine};
  program.clock_offset_s =
      calendar_seconds({9999, 12, 31, 23, 59, 50}) - calendar_seconds(fake.clock.utc_now());
  const std::int32_t start_ms = fake.clock.now_ms;
  for (const int seconds : {5, 9, 10, 90, 86400 * 20}) {
    fake.clock.now_ms = start_ms + seconds * 1000;
    const std::string written = zavor::iso8601(driver::calendar_now(program));
    EXPECT_EQ(written, seconds < 9 ? "9999-12-31T23:59:55Z" : "9999-12-31T23:59:59Z") << seconds;
    zavor::CalendarTime read;
    EXPECT_TRUE(zavor::parse_calendar_time(written, read)) << written;
  }
}

TEST(CalendarTime, SecondsBeyondTheCalendarGiveItsEnds) {
  const struct {
    std::int64_t seconds;
    const char* time;
  } rows[] = {
      {zavor::LAST_CALENDAR_SECOND, "9999-12-31T23:59:59Z"},
      {zavor::LAST_CALENDAR_SECOND + 1, "9999-12-31T23:59:59Z"},
      {INT64_MAX, "9999-12-31T23:59:59Z"},
      {zavor::FIRST_CALENDAR_SECOND, "0001-01-01T00:00:00Z"},
      {zavor::FIRST_CALENDAR_SECOND - 1, "0001-01-01T00:00:00Z"},
      {INT64_MIN, "0001-01-01T00:00:00Z"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(zavor::iso8601(calendar_time(row.seconds)), row.time) << row.seconds;
  }
  EXPECT_EQ(calendar_seconds({9999, 12, 31, 23, 59, 59}), zavor::LAST_CALENDAR_SECOND);
  EXPECT_EQ(calendar_seconds({1, 1, 1, 0, 0, 0}), zavor::FIRST_CALENDAR_SECOND);
}

TEST(CalendarTime, SecondsAndBack) {
  const zavor::CalendarTime times[] = {
      {1970, 1, 1, 0, 0, 0}, {1988, 6, 15, 0, 52, 0},    {1996, 2, 29, 23, 59, 59},
      {2000, 3, 1, 0, 0, 0}, {1969, 12, 31, 23, 59, 59},
  };
  for (const zavor::CalendarTime& t : times) {
    EXPECT_EQ(zavor::iso8601(calendar_time(calendar_seconds(t))), zavor::iso8601(t));
  }
  EXPECT_EQ(calendar_seconds({2000, 1, 1, 0, 0, 0}), 946684800);
}

}  // namespace
