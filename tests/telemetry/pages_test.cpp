// The three telemetry pages against the grid, for one block whose raw bytes
// give known values: the expected rows were worked out by hand from the
// calibrations and the page layouts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console.h"
#include "shared/shared.h"
#include "support/fake_platform.h"
#include "support/page_cells.h"
#include "support/screen_text.h"
#include "telemetry/telemetry.h"

namespace {

using testing_support::framed;

using telemetry::read_telemetry;

// The high digit is the background and the low digit the text colour: blue is 1, light grey 7 and
// white 15. That makes 0x17 the pair that SetUp chooses and 0x1F the same background under white
// text.
constexpr std::uint8_t GREY_ON_BLUE = 0x17;
constexpr std::uint8_t WHITE_ON_BLUE = 0x1F;
// Window row r lies on screen row DATA_TOP + r - 1, so the 14 window rows cover screen rows 11 to
// 24. Loops that count from 0 add r directly.
constexpr int DATA_TOP = 11;  // screen row of the data window's row 1

// One channel and the byte stored for it; make_block puts it at offset 384 + channel, so {34, 0}
// sets byte 418.
struct RawChannel {
  int channel;
  std::uint8_t raw;
};

// clang-format off
constexpr RawChannel RAWS[] = {
    // Temperatures
    {34, 0}, {38, 255}, {42, 119}, {54, 121}, {2, 120}, {18, 130}, {33, 100}, {61, 200},
    {41, 140}, {58, 150}, {10, 160}, {53, 110}, {49, 90}, {45, 170}, {46, 180}, {14, 60},
    {30, 135}, {50, 145}, {22, 155}, {62, 125}, {6, 165}, {26, 115}, {37, 105}, {57, 175},
    // Currents and voltages
    {51, 16}, {68, 128}, {4, 0}, {47, 255}, {19, 25}, {0, 60}, {48, 135}, {43, 90}, {23, 90},
    {69, 64}, {60, 9}, {39, 15}, {7, 30}, {44, 220}, {35, 0}, {11, 40}, {56, 188}, {31, 100},
    {15, 70}, {8, 198},
    // Communication readings
    {1, 80}, {32, 0}, {36, 252}, {29, 0},
};
// clang-format on

struct StatusBytes {
  // The number in each name is the byte's offset in the block. Braced lists fill the members in
  // this order, so {0x02, 0x00, 0x1F, 0xD1, 0x00} puts 0x1F in byte 470 and 0xD1 in byte 478.
  std::uint8_t byte_449, byte_451, byte_470, byte_478, byte_482;
};

// Every byte that no field reads is 0xEE, so a field that reads a wrong byte
// shows a wrong value.
zavor::TelemetryBlock make_block(StatusBytes status = {0x01, 0x01, 0xFF, 0x00, 0x00}) {
  zavor::TelemetryBlock block;
  // The fill has to come first, since it would wipe out whatever had been stored before it.
  block.fill(0xEE);
  for (const RawChannel& c : RAWS)
    block[384 + c.channel] = c.raw;
  // The four command characters. 'K', '7', 'x' and '~' are a capital, a digit, a small letter and
  // a symbol, and the Communication page is expected to show them unchanged as "K7x~".
  block[81] = 'K';
  block[82] = '7';
  block[83] = 'x';
  block[84] = '~';
  // Offsets 449 and 451 lie inside the channel range, at 384 + 65 and 384 + 67. RAWS has no entry
  // for channels 65 and 67; if it gained one, the status byte stored here would replace it.
  block[449] = status.byte_449;
  block[451] = status.byte_451;
  block[470] = status.byte_470;
  block[478] = status.byte_478;
  block[482] = status.byte_482;
  return block;
}

// Gives each test a new fake console with the data window current and the colours set, along with
// the checks the page tests share. The checks read screen cells, so the page has to be drawn
// before they are called.
class PageTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  const screen::KeysPanel panel = testing_support::data_mode_panel();
  void SetUp() override {
    fake.console.set_background(platform::BLUE);
    fake.console.set_text_colour(platform::LIGHT_GREY);
    // The arguments are left, top, right and bottom in screen coordinates: the full width, rows 11
    // to 24.
    fake.console.select_window(1, 11, 80, 24);
  }

  // The 14 rows of the data window against the expected ones.
  void expect_data_window(const char* const (&rows)[14]) {
    // The parameter type accepts arrays of exactly 14 pointers. An array declared with 14 elements
    // but given fewer strings still compiles and holds null pointers at its end, so a new expected
    // page needs all 14 rows written out.
    for (int r = 0; r < 14; ++r) {
      // Reads all 80 columns, borders included, so a value one cell out of place fails as surely
      // as a wrong digit. The failure message numbers the rows from 1, as the window does.
      EXPECT_EQ(framed(fake.console, 1, DATA_TOP + r, 80), rows[r]) << "data window row " << r + 1;
    }
  }

  // White for the title on row 1 and the heading on row 3, grey elsewhere.
  void expect_colours(int title_start, int title_length, int heading_end) {
    // Columns count from 1. The title covers title_length cells from title_start, and the heading
    // runs from column 2 up to and including heading_end. Blank cells are checked too, so the gaps
    // between the heading's words must be white. A heading_end below 2 means that no heading is
    // expected.
    for (int row = DATA_TOP; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const bool title =
            row == DATA_TOP && column >= title_start && column < title_start + title_length;
        const bool heading = row == DATA_TOP + 2 && column >= 2 && column <= heading_end;
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so a failing run lists
        // each wrong cell with its position.
        EXPECT_EQ(fake.console.cell(column, row).attr,
                  title || heading ? WHITE_ON_BLUE : GREY_ON_BLUE)
            << "column " << column << ", screen row " << row;
      }
    }
  }
};

// The temperatures follow (raw - 120) / 1.71. Raw 0 on Panel 1 gives -120 / 1.71 = -70.2 and raw
// 255 on Panel 3 gives 135 / 1.71 = 78.9, the two ends of the range. Raws 119, 120 and 121 give
// -0.6, 0.0 and 0.6, which checks the sign and the rounding on both sides of zero.
TEST_F(PageTest, TemperaturesPage) {
  telemetry::draw_temperatures_page(fake.console, read_telemetry(make_block()), panel);
  const char* const rows[14] = {
      "+---------------------------------Temperatures---------------------------------+",
      "|                                                                              |",
      "|    Temp. ARM 1        Temp. ARM 2        Temp. ARM 3       Temp. Center      |",
      "| Panel 1     -70.2  Panel 3      78.9  Panel 5      -0.6  N204          0.6   |",
      "| Rx-B          0.0  SEU           5.8  He-Tank     -11.7  AZ50-Tank    46.8   |",
      "| Rx-L         11.7  Light Snsr   17.5  IHU          23.4                      |",
      "| Wall-arm1    -5.8  Wall-arm2   -17.5  RUDAK        29.2                      |",
      "| Top          35.1  BCR         -35.1  Main BAT      8.8                      |",
      "| BOTTOM       14.6  Aux BAT-1    20.5  Nut.Damper    2.9                      |",
      "| Tx-B         26.3  Aux BAT-2    -2.9                                         |",
      "| Tx-JL        -8.8                                                            |",
      "| Tx-S         32.2                                                            |",
      "|                                                                              |",
      "+------------------------------------------------------------------------------+",
  };
  expect_data_window(rows);
  // The title follows the corner and 33 dashes, so it starts in column 35 and has 12 letters.
  // Column 73 holds the last letter of "Temp. Center".
  expect_colours(35, 12, 73);
}

// Every page draws the keys panel it is given.
TEST_F(PageTest, PagesDrawTheKeysPanelTheyAreGiven) {
  const char* const panel_rows[] = {"+Valid keys+", "|Communic. |", "|NaVigat.  |", "|Power     |",
                                    "|Temps     |", "|          |", "|          |", "|B/W/R     |",
                                    "|F10 Quit  |", "+----------+"};
  const telemetry::TelemetryReadings readings = read_telemetry(make_block());
  // The three page routines share one signature, so plain function pointers are enough to run them
  // through the same checks.
  const struct {
    const char* name;
    void (*draw)(platform::Console&, const telemetry::TelemetryReadings&, const screen::KeysPanel&);
  } pages[] = {
      {"temperatures", telemetry::draw_temperatures_page},
      {"currents and voltages", telemetry::draw_currents_and_voltages_page},
      {"communication", telemetry::draw_communication_page},
  };
  for (const auto& page : pages) {
    // Without the reset, a page that failed to draw the panel could still pass on the cells left
    // by the page before it.
    fake.console.reset();
    page.draw(fake.console, readings, panel);
    for (int row = 1; row <= 10; ++row)
      EXPECT_EQ(framed(fake.console, 1, row, 12), panel_rows[row - 1])
          << page.name << ", row " << row;
  }
  // An empty panel must leave row 2 blank, where the loop above expected "Communic.". This shows
  // that the text comes from the argument and is not built into the page.
  fake.console.reset();
  telemetry::draw_temperatures_page(fake.console, readings, screen::KeysPanel{});
  EXPECT_EQ(framed(fake.console, 1, 2, 12), "|          |");
}

TEST_F(PageTest, CurrentsAndVoltagesPage) {
  telemetry::draw_currents_and_voltages_page(fake.console, read_telemetry(make_block()), panel);
  const char* const rows[14] = {
      "+----------------------------Currents and Voltages-----------------------------+",
      "|                                                                              |",
      "| Panel Curr.   mA   Current      mA    Voltage       V    Voltage       V     |",
      "| P1            4.9  BCR-in        N/A  BCR-sin      16.3  BCR-out      -0.8   |",
      "| P2         1165.0  Bat-Chg     121.3  BCR-in        8.4  9V-B          6.8   |",
      "| P3          364.0  BCR-out    1820.2  BCR-Sout     11.1  9V-L         -0.0   |",
      "| P4            0.0  14V-st      364.0  14V-st       14.0                      |",
      "| P5            0.0  14V-s       121.3  Aux BAT      14.0                      |",
      "| P6          412.6  10V-c       267.0  10V-c        10.0                      |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "+------------------------------------------------------------------------------+",
  };
  expect_data_window(rows);
  expect_colours(30, 21, 74);
}

// Uses the default status bytes, which give mode B. Tx-PwrB is (287 - raw)² / 1796, so raw 0 on
// channel 32 gives 82369 / 1796 = 45.9. Rx-AGC is (raw - 71)² / 2465, so raw 252 on channel 36
// gives 32761 / 2465 = 13.3. Mem Err is the top three bits of byte 470: 0xFF >> 5 = 7.
TEST_F(PageTest, CommunicationPage) {
  telemetry::draw_communication_page(fake.console, read_telemetry(make_block()), panel);
  const char* const rows[14] = {
      "+--------------------------------Communication---------------------------------+",
      "|                                                                              |",
      "|                                                                              |",
      "| Mode    : B       Tx-PwrB W : 45.9   Ant 2M   : HI     PSBand Status : ON    |",
      "| Command : K7x~    Rx-AGC dB : 13.3   Ant 70cm : HI     PSBand Power  : HI    |",
      "|                                                                              |",
      "| GB      : ON      Xpnd I mA   364.0  Rudak   : OFF     Mem Err : 7           |",
      "| EB      : OFF     Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF         |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "|                                                                              |",
      "+------------------------------------------------------------------------------+",
  };
  expect_data_window(rows);
  expect_colours(34, 13, 1);  // no heading
}

// One choice of status bytes with the rows it must produce. The channel bytes stay the same in all
// cases, so a difference between two cases comes from the status bytes alone.
struct CommunicationCase {
  const char* name;
  StatusBytes status;
  const char* rows[4];  // data window rows 4, 5, 7 and 8, columns 3 to 78
};

// How the bits show in these cases: in byte 449, bit 0 set means Ant 2M HI and bit 1 set means Ant
// 70cm LO. In byte 451, bit 0 set means Rudak OFF and bit 4 set means S-Beacon ON. Bit 7 of byte
// 478 turns PSBand Status OFF, and bit 6 of byte 482 turns S-Xpndr ON. Mem Err is byte 470 >> 5,
// so 0xA0 gives 5 and 0x1F gives 0. An AGC of -999.9 marks a mode that has no AGC reading.
TEST_F(PageTest, CommunicationPageFollowsTheStatusBytes) {
  // clang-format off
  const CommunicationCase cases[] = {
      {"no mode letter, transponder LO", {0x02, 0x00, 0x1F, 0xD1, 0x00}, {
          "Mode    : -       Trsponder : LO     Ant 2M   : LO     PSBand Status : OFF  ",
          "Command : K7x~    Rx-AGC dB : -999.9 Ant 70cm : LO     PSBand Power  : LO   ",
          "GB      : OFF     Xpnd I mA   364.0  Rudak   : ON      Mem Err : 0          ",
          "EB      : ON      Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF        "}},
      {"no mode letter, transponder HI", {0x00, 0x00, 0x20, 0x80, 0x00}, {
          "Mode    : -       Trsponder : HI     Ant 2M   : LO     PSBand Status : OFF  ",
          "Command : K7x~    Rx-AGC dB : -999.9 Ant 70cm : HI     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : ON      Mem Err : 1          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF        "}},
      {"B: B power and AGC", {0x03, 0x01, 0xA0, 0x00, 0x00}, {
          "Mode    : B       Tx-PwrB W : 45.9   Ant 2M   : HI     PSBand Status : ON   ",
          "Command : K7x~    Rx-AGC dB : 13.3   Ant 70cm : LO     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : OFF     Mem Err : 5          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF        "}},
      {"L S: L power and AGC", {0x01, 0x00, 0x00, 0x00, 0xD0}, {
          "Mode    : LS      Tx-Pwr  W : 45.2   Ant 2M   : HI     PSBand Status : ON   ",
          "Command : K7x~    Rx-AGC dB : 5.0    Ant 70cm : HI     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : ON      Mem Err : 0          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : ON      S-Beacon: OFF        "}},
      {"S beacon alone: B power and AGC", {0x01, 0x10, 0x00, 0x80, 0x00}, {
          "Mode    : S       Tx-PwrB W : 45.9   Ant 2M   : HI     PSBand Status : OFF  ",
          "Command : K7x~    Rx-AGC dB : 13.3   Ant 70cm : HI     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : ON      Mem Err : 0          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: ON         "}},
      {"J: L power, no AGC", {0x01, 0x00, 0x00, 0x80, 0x10}, {
          "Mode    : J       Tx-Pwr  W : 45.2   Ant 2M   : HI     PSBand Status : OFF  ",
          "Command : K7x~    Rx-AGC dB : -999.9 Ant 70cm : HI     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : ON      Mem Err : 0          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF        "}},
      {"B S: B power and AGC", {0x01, 0x00, 0x00, 0x00, 0x40}, {
          "Mode    : BS      Tx-PwrB W : 45.9   Ant 2M   : HI     PSBand Status : ON   ",
          "Command : K7x~    Rx-AGC dB : 13.3   Ant 70cm : HI     PSBand Power  : HI   ",
          "GB      : ON      Xpnd I mA   364.0  Rudak   : ON      Mem Err : 0          ",
          "EB      : OFF     Xpnd V V     14.0  S-Xpndr : ON      S-Beacon: OFF        "}},
  };
  // clang-format on
  constexpr int ROWS[] = {4, 5, 7, 8};
  for (const CommunicationCase& c : cases) {
    // The console is not reset between cases, so each page is drawn over the last one. Cells left
    // behind would show: "13.3" written over "-999.9" without clearing would read "13.3.9".
    telemetry::draw_communication_page(fake.console, read_telemetry(make_block(c.status)), panel);
    for (int i = 0; i < 4; ++i) {
      // 76 cells from column 3 end at column 78, which leaves out the frame and the blank beside
      // it. The expected strings need their trailing blanks to fill that width.
      EXPECT_EQ(fake.console.text_at(3, DATA_TOP + ROWS[i] - 1, 76), c.rows[i])
          << c.name << ", data window row " << ROWS[i];
    }
  }
}

// Keeps the screen of the page drawn first, draws the other two over it and then the first again.
// The two dumps match only if no text or colour of the pages in between is left.
TEST_F(PageTest, PageDrawnOverAnotherShowsOnlyItself) {
  const telemetry::TelemetryReadings readings = read_telemetry(make_block());
  telemetry::draw_temperatures_page(fake.console, readings, panel);
  const std::string alone = fake.console.dump();
  telemetry::draw_currents_and_voltages_page(fake.console, readings, panel);
  telemetry::draw_communication_page(fake.console, readings, panel);
  fake.console.move_cursor(1, 1);
  telemetry::draw_temperatures_page(fake.console, readings, panel);
  EXPECT_EQ(fake.console.dump(), alone);
}

// Each page and the text block end in the data window with the cursor at the
// column and row it had at entry, whichever window was current.
TEST_F(PageTest, CursorReturnsToItsPlaceInTheDataWindow) {
  const zavor::TelemetryBlock block = make_block();
  const telemetry::TelemetryReadings readings = read_telemetry(block);
  const struct {
    const char* name;
    // std::function is needed here because draw_text_block takes the block where the pages take
    // readings. The lambdas capture by reference, which holds as long as they run inside this
    // test.
    std::function<void()> draw;
  } routines[] = {
      {"temperatures", [&] { telemetry::draw_temperatures_page(fake.console, readings, panel); }},
      {"currents and voltages",
       [&] { telemetry::draw_currents_and_voltages_page(fake.console, readings, panel); }},
      {"communication", [&] { telemetry::draw_communication_page(fake.console, readings, panel); }},
      {"text block", [&] { telemetry::draw_text_block(fake.console, block, panel); }},
  };
  for (const auto& routine : routines) {
    // First half: the data window is already current. The window is selected before the cursor is
    // moved, because cursor positions count from the window's own corner.
    fake.console.select_window(1, 11, 80, 24);
    fake.console.move_cursor(17, 9);
    routine.draw();
    EXPECT_EQ(fake.console.window_top(), 11) << routine.name;
    EXPECT_EQ(fake.console.window_bottom(), 24) << routine.name;
    EXPECT_EQ(fake.console.cursor_column(), 17) << routine.name;
    EXPECT_EQ(fake.console.cursor_row(), 9) << routine.name;

    fake.console.select_window(1, 1, 12, 11);  // the keys panel window
    // The second half uses another position, as column 17 does not fit in a window 12 columns
    // wide. The position is kept relative to the window: (4, 7) is screen row 7 here, but screen
    // row 17 once the data window is current.
    fake.console.move_cursor(4, 7);
    routine.draw();
    EXPECT_EQ(fake.console.window_left(), 1) << routine.name;
    EXPECT_EQ(fake.console.window_top(), 11) << routine.name;
    EXPECT_EQ(fake.console.window_right(), 80) << routine.name;
    EXPECT_EQ(fake.console.cursor_column(), 4) << routine.name;
    EXPECT_EQ(fake.console.cursor_row(), 7) << routine.name;
  }
}

}  // namespace

namespace {

// Control bytes among the command characters take one cell each, as their
// glyphs, and leave the rest of the row in place.
TEST(CommunicationPage, CommandControlBytesStayInTheirCells) {
  testing_support::FakePlatform fake;
  // Offsets 81 to 84 are overwritten after make_block has filled them; the rest of the block keeps
  // its usual values.
  zavor::TelemetryBlock block = make_block();
  block[81] = '\r';
  block[82] = '\n';
  block[83] = '\a';
  block[84] = 0;
  telemetry::draw_communication_page(fake.console, read_telemetry(block),
                                     testing_support::data_mode_panel());
  // The zero byte is appended as a character, because a string literal converted to std::string
  // would end at it. The 14 cells are the ten of "Command : " and the four command bytes.
  EXPECT_EQ(fake.console.text_at(3, DATA_TOP + 4, 14), std::string("Command : \r\n\a") + '\0');
  // Column 21 is where this label stands on an ordinary page, so a carriage return or line feed
  // acted upon as cursor movement would shift or break it.
  EXPECT_EQ(fake.console.text_at(21, DATA_TOP + 4, 11), "Rx-AGC dB :");
  // The '\a' has to appear as a cell and must not sound the bell.
  EXPECT_EQ(fake.console.bell_count(), 0);
}

}  // namespace
