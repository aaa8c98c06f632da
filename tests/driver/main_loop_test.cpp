// The main loop driven headless: a capture file, a scripted keyboard and
// virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "modem/modem.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "support/fake_platform.h"
#include "support/program_runs.h"
#include "support/scripted_serial.h"

namespace {

using namespace zavor;

using testing_support::block;
using testing_support::KEY_WAIT;  // the run stopped waiting for a key the script does not have

// Q1 and Q2 are of one kind but differ in time and filler, so a test can tell which of them was
// kept. X1 begins with a text that no block kind has.
const std::string Q1 = block("Q  HI, THIS IS AMSAT OSCAR 13  10:00:00  6076", 'q');
const std::string Q2 = block("Q  HI, THIS IS AMSAT OSCAR 13  10:03:00  6076", 'r');
const std::string L1 = block("L AO-13 SCHEDULE", 'l');
const std::string M1 = block("M NEWS", 'm');
const std::string N1 = block("N BULLETIN", 'n');
const std::string Y1 = block("Y  HI, TELEMETRY", 'y');
const std::string K1 = block("K Whole Orbit TLM Data", 'k');
const std::string X1 = block("X  UNKNOWN", 'x');

// Compares exactly BLOCK_SIZE bytes, so the expected text must be at least that long.
bool same(const Block& kept, const std::string& expected) {
  return std::memcmp(kept.data(), expected.data(), BLOCK_SIZE) == 0;
}

class MainLoopTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  driver::Program program{fake.machine};
  // A reference into program, so it shows the loop's changes as they happen. It must be declared
  // after program.
  BlockStore& blocks = program.blocks;

  void SetUp() override {
    program.link.modem_mode = MODE_DATA;  // as the controller set-up leaves it
    fake.console.set_background(platform::BLUE);
  }

  // Joins the blocks into one file with nothing between them, so block n, counted from 0, starts
  // at n * 512. The parameter hides the fixture's blocks member here.
  void replay(const std::vector<std::string>& blocks) {
    std::string contents;
    for (const std::string& b : blocks)
      contents += b;
    capture_path = dir.write("capture.bin", contents);
    driver::open_replay_file(fake.console, program.replay, capture_path.c_str());
  }

  // Runs the loop until the program ends (its exit code) or waits for a key
  // that the script does not hold (KEY_WAIT).
  int run() { return testing_support::run_main_loop(program, &farewell); }

  // Kept beyond replay because the end-of-file message names the path.
  std::string capture_path;
  std::string farewell;
};

// The first block shows without a key and each F moves one on, so six F's reach the seventh block.
// Q2 comes last to prove that a newer block replaces the older copy of its kind.
TEST_F(MainLoopTest, FirstBlockDrawsScreenAndEachKindIsKept) {
  replay({Q1, L1, M1, Y1, N1, K1, Q2});
  fake.keys.press_spaced("FFFFFF");
  EXPECT_EQ(run(), KEY_WAIT);
  for (BlockKind kind : {BLOCK_K, BLOCK_L, BLOCK_M, BLOCK_N, BLOCK_Q, BLOCK_Y}) {
    EXPECT_TRUE(blocks.block_seen[kind]) << kind;
  }
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_Q], Q2));
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_L], L1));
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_M], M1));
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_N], N1));
  EXPECT_EQ(blocks.block_kind, BLOCK_Q);
  // The offset is where the block on screen starts, not how far the file has been read: seven
  // blocks are 3584 bytes, yet it stands at 3072.
  EXPECT_EQ(program.replay.offset, 6 * 512);
  EXPECT_EQ(fake.console.text_at(2, 1, 10), "Valid keys");
  EXPECT_EQ(fake.console.text_at(40, 1, 13), "Message Block");
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures");
  // Cleared as the block completed, then its place while it waits.
  EXPECT_EQ(fake.console.row_text(25), "Block 7 of 7" + std::string(68, ' '));
}

// The second block has only nine bytes. Its first byte is enough to announce it; the file then
// ends before the block is whole, so the announcement is never cleared and the program ends with
// code 1.
TEST_F(MainLoopTest, AnnouncesBlockAsItBeginsAndEndsAtEndOfFile) {
  replay({Q1, "L partial"});
  fake.keys.press_spaced("F");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(farewell, "EOF or ERROR: Reading file " + capture_path + "\r\n");
  EXPECT_EQ(fake.console.text_at(1, 25, 20), "Now reading L-block ");
  EXPECT_EQ(fake.console.cell(1, 25).attr, 0x14);  // red on blue
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

TEST_F(MainLoopTest, BlocksWithOtherFirstBytesAreNotAnnounced) {
  replay({X1});
  fake.keys.press_spaced("F");
  // The unrecognised block is passed over without synchronising while
  // replaying; the end of the file is reported in the data window.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(fake.console.text_at(1, 11, 12), "EOF or ERROR");
  EXPECT_EQ(fake.console.row_text(25), "Block 1 of 1" + std::string(68, ' '));
  for (bool seen : blocks.block_seen)
    EXPECT_FALSE(seen);
  EXPECT_EQ(fake.console.text_at(2, 1, 10), "Valid keys");  // the first screen still comes up
}

struct PageCase {
  const char* name;
  std::vector<int> keys;
  const char* title;  // in the data window's top edge
  // The title is centred on the 80 columns: (80 - length) / 2 + 1, rounded down. The 13 letters of
  // Communication give 33 + 1 = 34.
  int title_column;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

// MainLoopTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PageChoiceTest : public MainLoopTest, public ::testing::WithParamInterface<PageCase> {};

// Every key but F shows the same block again, under the page it chose.
TEST_P(PageChoiceTest, RedrawsSameBlockUnderChosenPage) {
  const PageCase& c = GetParam();
  // Q2 is there to catch a key that wrongly moves on: the offset would become 512 and the kept
  // copy Q2.
  replay({Q1, Q2});
  fake.keys.press(c.keys);
  EXPECT_EQ(run(), KEY_WAIT);
  const std::string title = c.title;
  EXPECT_EQ(fake.console.text_at(c.title_column, 11, static_cast<int>(title.size())), title);
  EXPECT_EQ(program.replay.offset, 0);
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_Q], Q1));
}

// The default page and the temperatures page have the same title. The cases for T and for an
// unknown key therefore choose another page first, or they would pass even if the key did nothing.
// An extended key is two codes, 0 and then its scan code.
const PageCase page_cases[] = {
    {"default_temperatures", {}, "Temperatures", 35},
    {"communication", {'c'}, "Communication", 34},
    {"power", {'P'}, "Currents and Voltages", 30},
    {"temperatures", {'p', 'T'}, "Temperatures", 35},
    {"unknown_key_resets", {'c', 'x'}, "Temperatures", 35},
    {"navigate_keeps_choice", {'c', 'v'}, "Communication", 34},
    {"extended_key_keeps_choice", {'p', 0, platform::SCAN_F1}, "Currents and Voltages", 30},
};

INSTANTIATE_TEST_SUITE_P(Cases, PageChoiceTest, ::testing::ValuesIn(page_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kind chosen with L filters what is drawn, not what is kept: M and N blocks are still marked
// as seen, but leave the message window as it was.
TEST_F(MainLoopTest, ChosenTextKindAloneIsDrawn) {
  replay({M1, L1, N1});
  fake.keys.press({'L'});  // before any block has arrived
  fake.keys.press_spaced("FF");
  std::vector<std::string> shown;  // start of the message window's first line, at each F
  // Called as a key is read, before it takes effect, so each F records the screen left by the
  // block it is about to leave.
  fake.keys.on_read = [&](int code) {
    if (code == 'F') shown.push_back(fake.console.text_at(15, 2, 16));
  };
  EXPECT_EQ(run(), KEY_WAIT);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::string(16, ' '));  // M block: not the chosen kind
  EXPECT_EQ(shown[1], "L AO-13 SCHEDULE");
  EXPECT_EQ(fake.console.text_at(15, 2, 16), "L AO-13 SCHEDULE");  // N block passed over too
  // The message window is 64 columns wide, so 512 bytes fill eight lines, rows 2 to 9. This is the
  // last of them, all filler.
  EXPECT_EQ(fake.console.text_at(15, 9, 64), std::string(64, 'l'));
  EXPECT_TRUE(blocks.block_seen[BLOCK_M] && blocks.block_seen[BLOCK_N]);
}

TEST_F(MainLoopTest, WithoutControllerBlocksAreAnnouncedButNotShown) {
  // Outside data mode a block's first byte is still announced, but the block is neither marked as
  // seen nor drawn, so the first screen stays away as well.
  program.link.modem_mode = MODE_MORSE;
  replay({Q1});
  EXPECT_EQ(run(), KEY_WAIT);
  for (bool seen : blocks.block_seen)
    EXPECT_FALSE(seen);
  EXPECT_EQ(fake.console.text_at(1, 25, 19), "Now reading Q-block");
  EXPECT_EQ(fake.console.row_text(1), std::string(80, ' '));
}

TEST_F(MainLoopTest, F10ShowsFarewellOnBlueScreen) {
  replay({Q1});
  fake.keys.press_f10();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(farewell, "73 fm NOCALL");
  EXPECT_EQ(fake.console.row_text(1), std::string(80, ' '));
  EXPECT_EQ(fake.console.text_at(1, 2, 13), "73 fm NOCALL ");
  // The bottom right cell, in light grey on blue, shows that the clearing reached the far corner.
  EXPECT_EQ(fake.console.cell(80, 25).attr, 0x17);
  EXPECT_EQ(fake.console.cursor_row(), 3);
}

// A start state, the keys pressed in it and the view and replay offset they must leave. The mode
// is both set and expected, as no case may change it.
struct KeyCase {
  const char* name;
  std::vector<int> keys;
  ModemMode mode;
  std::int16_t dsp;
  bool replaying;
  std::int16_t text_page;
  TelemetryPage telemetry_page;
  std::int32_t replay_offset;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// These cases call handle_key directly instead of running the loop, so no block is read between
// keys and only the key's own effect is seen.
class KeyTest : public MainLoopTest, public ::testing::WithParamInterface<KeyCase> {};

// Before each row: text kind M and the power page are chosen.
TEST_P(KeyTest, ActsOnlyWhenItsConditionHolds) {
  const KeyCase& c = GetParam();
  program.link.modem_mode = c.mode;
  program.settings.dsp_port = c.dsp;
  if (c.replaying) replay({Q1});
  // Starting away from the defaults tells the outcomes apart: an ignored key leaves M and power, a
  // reset gives 0 and PAGE_DEFAULT.
  program.view.text_page = BLOCK_M;
  program.view.telemetry_page = PAGE_POWER;
  fake.keys.press(c.keys);
  while (fake.keys.key_waiting())
    driver::handle_key(program);
  EXPECT_EQ(program.view.text_page, c.text_page);
  EXPECT_EQ(program.view.telemetry_page, c.telemetry_page);
  EXPECT_EQ(program.replay.offset, c.replay_offset);
  EXPECT_EQ(program.link.modem_mode, c.mode);
}

// A known key whose condition fails is ignored, while an unknown one resets both choices: C in
// MODE_RTTY keeps the power page, x does not. The file holds one block, yet two F's give 1024, as
// the key only adds 512 and does not look for the end. Backspace then returns to 512, Home to 0,
// and End to the start of the last block, here 0.
const KeyCase key_cases[] = {
    {"navigate_changes_nothing", {'V'}, MODE_DATA, 1, true, BLOCK_M, PAGE_POWER, 0},
    {"function_key_changes_nothing",
     {0, platform::SCAN_F1},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     0},
    {"arrow_key_changes_nothing",
     {0, platform::SCAN_UP},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     0},
    {"other_letter_resets_both", {'x'}, MODE_DATA, 1, true, 0, PAGE_DEFAULT, 0},
    {"digit_resets_both", {'5'}, MODE_DATA, 1, true, 0, PAGE_DEFAULT, 0},
    {"enter_resets_both", {13}, MODE_DATA, 1, true, 0, PAGE_DEFAULT, 0},
    {"high_code_resets_both", {0xE9}, MODE_DATA, 1, true, 0, PAGE_DEFAULT, 0},
    {"communication_in_data_mode", {'c'}, MODE_DATA, 1, true, BLOCK_M, PAGE_COMMUNICATION, 0},
    {"communication_outside_data_mode", {'C'}, MODE_RTTY, 1, true, BLOCK_M, PAGE_POWER, 0},
    {"temperatures_outside_data_mode", {'T'}, MODE_MORSE, 1, true, BLOCK_M, PAGE_POWER, 0},
    {"temperatures_in_data_mode", {'t'}, MODE_DATA, 1, true, BLOCK_M, PAGE_TEMPERATURES, 0},
    {"text_kind_l", {'l'}, MODE_DATA, 1, true, BLOCK_L, PAGE_POWER, 0},
    {"text_kind_n", {'N'}, MODE_MORSE, 1, true, BLOCK_N, PAGE_POWER, 0},
    {"next_block_while_replaying", {'f', 'F'}, MODE_DATA, 1, true, BLOCK_M, PAGE_POWER, 1024},
    {"next_block_does_nothing_live", {'F'}, MODE_DATA, 1, false, BLOCK_M, PAGE_POWER, 0},
    {"back_one_block_while_replaying", {'F', 'F', 8}, MODE_DATA, 1, true, BLOCK_M, PAGE_POWER, 512},
    {"page_up_on_the_first_block_stays",
     {0, platform::SCAN_PAGE_UP},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     0},
    {"page_down_is_next",
     {0, platform::SCAN_PAGE_DOWN},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     512},
    {"home_goes_to_the_first",
     {'F', 'F', 0, platform::SCAN_HOME},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     0},
    {"end_of_a_one_block_file",
     {'F', 0, platform::SCAN_END},
     MODE_DATA,
     1,
     true,
     BLOCK_M,
     PAGE_POWER,
     0},
    {"backspace_does_nothing_live", {8}, MODE_DATA, 1, false, BLOCK_M, PAGE_POWER, 0},
    {"end_does_nothing_live", {0, platform::SCAN_END}, MODE_DATA, 1, false, BLOCK_M, PAGE_POWER, 0},
    {"rtty_on_second_radio_port", {'R'}, MODE_DATA, 2, true, BLOCK_M, PAGE_POWER, 0},
    {"morse_on_second_radio_port", {'w'}, MODE_DATA, 2, true, BLOCK_M, PAGE_POWER, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyTest, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, EchoShowsTextLikeATeletype) {
  fake.console.select_window(1, 11, 80, 24);
  for (int byte :
       std::initializer_list<int>{'A', 'B', '\r', 'C', '\n', 'D', 0, 7, 255, 127, ' ', '~'}) {
    driver::echo_received(fake.console, static_cast<std::uint8_t>(byte));
  }
  // The carriage return goes back to column 1 without clearing, so C overwrites A and B stays.
  EXPECT_EQ(fake.console.text_at(1, 11, 3), "CB ");
  // The line feed keeps the column: D lands in column 2, after C. Codes 0, 7, 255 and 127 each
  // show as 0xFE, and code 7 does not ring the bell.
  EXPECT_EQ(fake.console.text_at(1, 12, 8), " D\xFE\xFE\xFE\xFE ~");
  EXPECT_EQ(fake.console.bell_count(), 0);
}

TEST_F(MainLoopTest, ClassifiesByExactLeadingText) {
  struct {
    std::string leading;
    BlockKind kind;
  } const cases[] = {
      {"Q  HI,", BLOCK_Q},    {"Y  HI,", BLOCK_Y},  {"L ", BLOCK_L},       {"M ", BLOCK_M},
      {"N ", BLOCK_N},        {"K Whole", BLOCK_K}, {"Q HI,", BLOCK_NONE}, {"q  HI,", BLOCK_NONE},
      {"K Whol", BLOCK_NONE}, {"LX", BLOCK_NONE},   {"", BLOCK_NONE},
  };
  for (const auto& c : cases) {
    // The block is zero beyond the leading text, so a shortened text such as K Whol meets a zero
    // where the next letter should be and matches nothing.
    Block b{};
    std::memcpy(b.data(), c.leading.data(), c.leading.size());
    EXPECT_EQ(zavor::classify_block(b), c.kind) << '"' << c.leading << '"';
  }
}

// Live: an unrecognised block sends the program back to synchronisation,
// and the next block after the quiet second is gathered and shown.
TEST_F(MainLoopTest, LiveBlockAfterUnrecognisedOneIsShown) {
  testing_support::ScriptedSerial line{fake.clock};
  program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
  ASSERT_EQ(program.link.serial_port.status, 0);
  const std::int32_t t = fake.clock.now_ms;
  line.arrive(X1, t + 100);
  line.arrive(Q1, t + 6000);  // after the quiet second of the synchronisation
  fake.keys.patience = 20000;
  EXPECT_EQ(run(), KEY_WAIT);
  EXPECT_TRUE(blocks.block_seen[BLOCK_Q]);
  EXPECT_TRUE(same(blocks.block_copy[BLOCK_Q], Q1));
  // The fill count is back at 0, so the next byte would begin a new block.
  EXPECT_EQ(blocks.block_fill, 0);
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures");
}

// In data mode the bytes after a block's first show nothing until the block
// is whole: the empty-line wait may let them gather, and goes back to a
// byte at a time after each wait. Echoed text is shown byte by byte.
TEST_F(MainLoopTest, WaitLetsTheRestOfABlockGatherInDataModeOnly) {
  // One byte arrives alone and the other 511 almost five seconds later, which forces the loop to
  // wait in the middle of a block.
  testing_support::ScriptedSerial line{fake.clock};
  program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
  const std::int32_t t = fake.clock.now_ms;
  line.arrive(Q1.substr(0, 1), t + 100);
  line.arrive(Q1.substr(1), t + 5000);
  fake.keys.patience = 20000;
  EXPECT_EQ(run(), KEY_WAIT);
  EXPECT_TRUE(blocks.block_seen[BLOCK_Q]);
  ASSERT_GE(line.wake_thresholds.size(), 2u);
  // The first threshold recorded is already the raised one: nothing was set while the line waited
  // for the block's first byte, which has to be announced at once.
  EXPECT_EQ(line.wake_thresholds[0], 255);  // 511 missing, as many as the line can hold back
  EXPECT_EQ(line.wake_thresholds[1], 1);
  EXPECT_EQ(line.wake_thresholds.size() % 2, 0u) << "each raised threshold comes back to 1";

  // Cleared so that the last check sees only what the run in MODE_RTTY sets.
  line.wake_thresholds.clear();
  program.link.modem_mode = MODE_RTTY;
  line.arrive("RYRY", fake.clock.now_ms + 100);
  line.arrive("RYRY", fake.clock.now_ms + 3000);
  fake.keys.patience += 20000;
  EXPECT_EQ(run(), KEY_WAIT);
  EXPECT_TRUE(line.wake_thresholds.empty());
}

}  // namespace
