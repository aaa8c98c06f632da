// Browsing a capture: the bottom line while a block waits for its key, the
// times file beside the capture, and the keys that move through the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/config.h"
#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"
#include "support/program_runs.h"
#include "support/screen_text.h"

namespace {

using namespace zavor;

using testing_support::block;
using testing_support::KEY_WAIT;
constexpr std::uint8_t GREY_ON_BLUE = 0x17;
constexpr std::uint8_t YELLOW_ON_BLUE = 0x1E;

// Telemetry, bulletins and telemetry again, each with its own fill.
const std::vector<std::string> CAPTURE = {
    block("Q  HI, THIS IS AMSAT OSCAR 13", 'a'),
    block("L AO-13 SCHEDULE", 'b'),
    block("M NEWS", 'c'),
    block("Q  HI, THIS IS AMSAT OSCAR 13", 'd'),
    block("N BULLETIN", 'e'),
};

class ReplayTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  driver::Program program{fake.machine};

  void SetUp() override {
    program.link.modem_mode = MODE_DATA;
    fake.console.set_background(platform::BLUE);
  }

  // The capture, a piece of a block after it when `tail` is given, and its
  // times file when `times` is given.
  void replay(const std::string* times, const std::string& tail = "") {
    std::string contents;
    for (const std::string& b : CAPTURE)
      contents += b;
    capture_path = dir.write("capture.bin", contents + tail);
    if (times != nullptr) dir.write("capture.bin.times", *times);
    driver::open_replay_file(fake.console, program.replay, capture_path.c_str());
  }

  // Each key is read with the screen as the wait before it left it; the
  // bottom line is noted at every read.
  int run(const std::vector<int>& keys) {
    // A key a second, each after the work of the one before (which takes no
    // virtual time); an extended key's two codes together.
    std::int32_t at = fake.clock.now_ms;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      at += 1000;
      if (keys[i] == 0 && i + 1 < keys.size()) {
        fake.keys.press({0, keys[i + 1]}, at);
        ++i;
      } else {
        fake.keys.press({keys[i]}, at);
      }
    }
    // An extended key's scan code is read at once after its 0.
    fake.keys.on_read = [this, after_zero = false](int code) mutable {
      if (!after_zero) bottom_lines.push_back(fake.console.row_text(25));
      after_zero = !after_zero && code == 0;
    };
    const int code = testing_support::run_main_loop(program, &farewell);
    if (code == KEY_WAIT) bottom_lines.push_back(fake.console.row_text(25));
    return code;
  }

  // The bottom line's text before the status field, at each key.
  std::vector<std::string> places() const {
    std::vector<std::string> texts;
    for (const std::string& line : bottom_lines) {
      const std::size_t end = line.find_last_not_of(' ', 38);
      texts.push_back(end == std::string::npos ? "" : line.substr(0, end + 1));
    }
    return texts;
  }

  std::string capture_path;
  std::string farewell;
  std::vector<std::string> bottom_lines;
};

const std::string TIMES =
    "2026-12-01T12:00:00Z Q\n"
    "2026-12-01T12:00:11Z L\n"
    "2026-12-01T12:00:22Z M\n"
    "2026-12-01T12:03:00Z Q\n"
    "2026-12-01T12:03:11Z N\n";

// The block's place and time in grey on blue, the position at its time in
// the status field exactly as the live screen shows it for that second, and
// the columns between them clear.
TEST_F(ReplayTest, WaitingBlockShowsItsPlaceTimeAndPositionThen) {
  ASSERT_NO_FATAL_FAILURE(testing_support::track_sample_set(program.tracking));
  replay(&TIMES);
  EXPECT_EQ(run({'F', 'F', 'F'}), KEY_WAIT);
  const platform::Console& con = fake.console;
  const std::string text = "Block 4 of 5  2026-12-01T12:03:00Z";
  EXPECT_EQ(con.text_at(1, 25, static_cast<int>(text.size())), text);
  for (int column = 1; column <= 39; ++column)
    EXPECT_EQ(con.cell(column, 25).attr, GREY_ON_BLUE) << column;
  EXPECT_EQ(con.text_at(35, 25, 5), "     ");
  const std::string replayed = con.text_at(40, 25, 41);
  EXPECT_EQ(replayed.rfind("Az ", 0), 0u) << replayed;

  // Live at that second: the same field.
  testing_support::FakePlatform live;
  live.clock.utc_base = {2026, 12, 1, 12, 3, 0};
  live.clock.utc_base_ms = live.clock.now_ms;
  driver::Program live_program{live.machine};
  live_program.tracking = program.tracking;
  live.console.set_background(platform::BLUE);
  driver::advance_position(live_program);
  EXPECT_EQ(live.console.text_at(40, 25, 41), replayed);
  for (int column = 40; column <= 80; ++column) {
    EXPECT_EQ(con.cell(column, 25).attr, live.console.cell(column, 25).attr) << column;
  }
  // The cursor is back in the data window.
  EXPECT_EQ(con.window_top(), 11);
  EXPECT_TRUE(con.cursor_visible());
}

// Whatever the times file holds, the place is shown; a time only from a
// good line in the block's own place.
struct TimesCase {
  const char* name;
  const char* times;  // nullptr: no times file
  std::vector<std::string> places;
};

void PrintTo(const TimesCase& c, std::ostream* os) {
  *os << c.name;
}

class TimesFileTest : public ReplayTest, public ::testing::WithParamInterface<TimesCase> {};

TEST_P(TimesFileTest, GivesWhatItHas) {
  const TimesCase& c = GetParam();
  const std::string times = c.times != nullptr ? c.times : "";
  replay(c.times != nullptr ? &times : nullptr);
  EXPECT_EQ(run({'F', 'F'}), KEY_WAIT);
  EXPECT_EQ(places(), c.places);
  // Without a tracked set the status field stays clear.
  EXPECT_EQ(fake.console.text_at(40, 25, 41), std::string(41, ' '));
}

const TimesCase times_cases[] = {
    {"missing", nullptr, {"Block 1 of 5", "Block 2 of 5", "Block 3 of 5"}},
    {"empty", "", {"Block 1 of 5", "Block 2 of 5", "Block 3 of 5"}},
    {"short",
     "2026-12-01T12:00:00Z Q\n2026-12-01T12:00:11Z L",
     {"Block 1 of 5  2026-12-01T12:00:00Z", "Block 2 of 5  2026-12-01T12:00:11Z", "Block 3 of 5"}},
    {"faulty_line_keeps_the_others_in_place",
     "2026-12-01T12:00:00Z Q\r\nnot a time\n2026-12-01T12:00:22Z M\n",
     {"Block 1 of 5  2026-12-01T12:00:00Z", "Block 2 of 5", "Block 3 of 5  2026-12-01T12:00:22Z"}},
    {"impossible_date",
     "2026-02-30T12:00:00Z Q\n",
     {"Block 1 of 5", "Block 2 of 5", "Block 3 of 5"}},
    {"binary", "\x01\xff\n\n\n\n\n\n\n", {"Block 1 of 5", "Block 2 of 5", "Block 3 of 5"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TimesFileTest, ::testing::ValuesIn(times_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayPlaceText, ShortensToFitBesideTheStatusField) {
  const std::int64_t noon = calendar_seconds({2026, 12, 1, 12, 0, 0});
  constexpr std::int64_t NO_TIME = driver::ReplayIndex::NO_TIME;
  struct Case {
    std::uint64_t number, count;
    std::int64_t time;
    const char* text;
  };
  const Case cases[] = {
      {12, 340, noon, "Block 12 of 340  2026-12-01T12:00:00Z"},
      {100, 1000, noon, "Block 100 of 1000 2026-12-01T12:00:00Z"},
      {1000, 10000, noon, "1000/10000 2026-12-01T12:00:00Z"},
      {12, 340, NO_TIME, "Block 12 of 340"},
      {4194304, 4194304, NO_TIME, "Block 4194304 of 4194304"},
  };
  for (const Case& c : cases) {
    const std::string text = driver::replay_place_text(c.number, c.count, c.time, 38);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 38u);
  }
}

// F and PgDn go on, Backspace and PgUp back (not before the first), Home
// to the first and End to the last block; F on the last ends the replay.
TEST_F(ReplayTest, KeysMoveThroughTheCapture) {
  replay(nullptr, "Q  HI, cut short");
  const int PAGE_UP = platform::SCAN_PAGE_UP, PAGE_DOWN = platform::SCAN_PAGE_DOWN;
  const int HOME = platform::SCAN_HOME, END = platform::SCAN_END;
  EXPECT_EQ(run({'F', 0, PAGE_DOWN, 8, 0, PAGE_UP, 8, 0, END, 0, HOME, 0, END, 'f'}), 1);
  const std::vector<std::string> expected = {
      "Block 1 of 5", "Block 2 of 5", "Block 3 of 5", "Block 2 of 5", "Block 1 of 5",
      "Block 1 of 5", "Block 5 of 5", "Block 1 of 5", "Block 5 of 5",
  };
  EXPECT_EQ(places(), expected);
  EXPECT_EQ(farewell, "EOF or ERROR: Reading file " + capture_path + "\r\n");
  // The block the last End showed is the capture's fifth, not the cut one.
  EXPECT_EQ(program.blocks.block_copy[BLOCK_N][0], 'N');
  EXPECT_EQ(program.replay.offset, 5 * 512);
}

TEST_F(ReplayTest, PanelListsTheMovesWhileReplaying) {
  replay(nullptr);
  program.blocks.block_seen[BLOCK_Q] = true;
  screen::draw_keys_panel(fake.console, driver::keys_panel(program));
  EXPECT_EQ(testing_support::framed(fake.console, 1, 7, 12), "|F/\x1B/Hm/End|");
  const struct {
    int column;
    std::uint8_t attr;
  } cells[] = {
      {2, YELLOW_ON_BLUE}, {3, GREY_ON_BLUE},   {4, YELLOW_ON_BLUE},
      {5, GREY_ON_BLUE},   {6, YELLOW_ON_BLUE}, {7, YELLOW_ON_BLUE},
      {8, GREY_ON_BLUE},   {9, YELLOW_ON_BLUE}, {11, YELLOW_ON_BLUE},
  };
  for (const auto& cell : cells)
    EXPECT_EQ(fake.console.cell(cell.column, 7).attr, cell.attr) << cell.column;

  program.replay = Replay{};  // live: no moves
  screen::draw_keys_panel(fake.console, driver::keys_panel(program));
  EXPECT_EQ(testing_support::framed(fake.console, 1, 7, 12), "|          |");
}

}  // namespace
