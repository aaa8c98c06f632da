/*
 * Draws the parts of the screen on the fake platform's console and reads back characters,
 * attributes and the state left behind. The fixture puts light grey on blue in force before each
 * test. Boxes, the keys panel and the message frame are checked for their edges and for what they
 * spare; drawing calls also have to leave the right window selected and the text colour grey. The
 * status field is tested in two steps, first the text made from the angles, then its display,
 * where a record of the last display lets an unchanged field be skipped.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "shared/shared.h"
#include "support/fake_platform.h"
#include "support/screen_text.h"

namespace {

using testing_support::framed;

using namespace zavor;

// The high hex digit is the background, 1 for blue; the low one is the text colour.
constexpr std::uint8_t GREY_ON_BLUE = 0x17;
constexpr std::uint8_t WHITE_ON_BLUE = 0x1F;
constexpr std::uint8_t YELLOW_ON_BLUE = 0x1E;

class ScreenTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  // Sets the colours in force without clearing, so a cell nobody writes keeps its initial
  // attribute.
  void SetUp() override {
    fake.console.set_background(platform::BLUE);
    fake.console.set_text_colour(platform::LIGHT_GREY);
  }
};

TEST_F(ScreenTest, BoxTitleIsCentredWhiteAndFollowedByGrey) {
  fake.console.select_window(5, 3, 20, 6);
  screen::draw_box(fake.console, 5, 3, 16, 6, "Title");
  EXPECT_EQ(framed(fake.console, 5, 3, 12), "+--Title---+");  // (12 - 5) / 2 + 1 = column 4
  EXPECT_EQ(framed(fake.console, 5, 4, 12), "|          |");
  EXPECT_EQ(framed(fake.console, 5, 6, 12), "+----------+");
  // Box column 4 is screen column 5 + 4 - 1 = 8. Column 7 is still edge and must stay grey.
  EXPECT_EQ(fake.console.cell(8, 3).attr, WHITE_ON_BLUE);
  EXPECT_EQ(fake.console.cell(7, 3).attr, GREY_ON_BLUE);
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

TEST_F(ScreenTest, BoxTitleTooLongOrEmptyLeavesTopEdgeWhole) {
  for (const char* title : {"", "A title that is too long"}) {
    // Takes back the box of the previous round, and with it the window and colours the fixture
    // set.
    fake.console.reset();
    fake.console.select_window(1, 1, 80, 25);
    screen::draw_box(fake.console, 1, 1, 10, 3, title);
    EXPECT_EQ(framed(fake.console, 1, 1, 10), "+--------+") << '"' << title << '"';
  }
  // A title exactly as wide as the box replaces the corners too.
  fake.console.reset();
  // The title starts at (4 - 4) / 2 + 1 = 1, on the left corner itself.
  screen::draw_box(fake.console, 1, 1, 4, 3, "ABCD");
  EXPECT_EQ(framed(fake.console, 1, 1, 4), "ABCD");
}

TEST_F(ScreenTest, BoxOverWholeDataWindowKeepsCornersAndContent) {
  screen::select_data_window(fake.console);
  fake.console.clear_window();
  fake.console.move_cursor(3, 3);
  // Window position 3,3 is screen row 13, because the data window begins at row 11.
  fake.console.write("content");
  // The lower right corner falls on the last cell of the data window, where ordinary writing would
  // scroll. The text must still be on row 13 afterwards.
  screen::draw_box(fake.console, 1, 11, 80, 24, "Temperatures");
  EXPECT_EQ(framed(fake.console, 1, 11, 1), "+");
  EXPECT_EQ(framed(fake.console, 80, 11, 1), "+");
  EXPECT_EQ(framed(fake.console, 1, 24, 1), "+");
  EXPECT_EQ(framed(fake.console, 80, 24, 1), "+");
  EXPECT_EQ(fake.console.text_at(3, 13, 7), "content");
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures");  // (80 - 12) / 2 + 1 = 35
}

TEST_F(ScreenTest, KeysPanelJoinsEntriesOfARowAndClearsLeftovers) {
  // Fills the ten rows that the panel will cover, so that any cell it fails to clear shows an x.
  fake.console.write(std::string(80 * 10, 'x'));
  screen::KeysPanel panel;
  // An entry gives its row, then plain text, the highlighted key and more plain text.
  panel.add({2, "Na", "V", "igat."});
  // Entries for the same row are joined by the separator in the fifth place, and their common
  // ending is written once after the last: L and N become "L/N text".
  panel.add({6, "", "L", "", "/", " text"});
  panel.add({6, "", "N", "", "/", " text"});
  panel.add({9, "", "F10", " Quit"});
  screen::draw_keys_panel(fake.console, panel);
  const char* rows[10] = {"+Valid keys+", "|NaVigat.  |", "|          |", "|          |",
                          "|          |", "|L/N text  |", "|          |", "|          |",
                          "|F10 Quit  |", "+----------+"};
  for (int row = 1; row <= 10; ++row)
    EXPECT_EQ(framed(fake.console, 1, row, 12), rows[row - 1]) << row;
  // Spot checks on both sides of each change of colour: on row 2 the V at column 4 is yellow
  // between grey neighbours, and on row 9 the yellow ends with the 0 of F10 at column 4.
  struct {
    int column, row;
    std::uint8_t attr;
  } const cells[] = {
      {2, 2, GREY_ON_BLUE},   {4, 2, YELLOW_ON_BLUE}, {5, 2, GREY_ON_BLUE},  {2, 6, YELLOW_ON_BLUE},
      {3, 6, GREY_ON_BLUE},   {4, 6, YELLOW_ON_BLUE}, {5, 6, GREY_ON_BLUE},  {2, 9, YELLOW_ON_BLUE},
      {4, 9, YELLOW_ON_BLUE}, {5, 9, GREY_ON_BLUE},   {2, 1, WHITE_ON_BLUE}, {1, 1, GREY_ON_BLUE},
  };
  for (const auto& cell : cells) {
    EXPECT_EQ(fake.console.cell(cell.column, cell.row).attr, cell.attr)
        << cell.column << "," << cell.row;
  }
  EXPECT_EQ(fake.console.window_left(), 1);
  // The window left selected reaches one row below the frame, whose last row is 10.
  EXPECT_EQ(fake.console.window_bottom(), 11);
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

TEST_F(ScreenTest, MessageFrameCoversItsTenRowsOnly) {
  screen::select_window(fake.console, screen::WHOLE_SCREEN);
  // Twelve rows of x cover the frame's ten and the two below, so that overwriting beyond the frame
  // shows.
  fake.console.write(std::string(80 * 12, 'x'));
  screen::draw_message_frame(fake.console);
  // The title of 13 starts at (68 - 13) / 2 + 1 = 28 in whole numbers, which is screen column 40.
  // That leaves 26 dashes before it and 27 after.
  EXPECT_EQ(framed(fake.console, 13, 1, 68),
            "+" + std::string(26, '-') + "Message Block" + std::string(27, '-') + "+");
  EXPECT_EQ(fake.console.text_at(40, 1, 13), "Message Block");
  EXPECT_EQ(framed(fake.console, 13, 5, 68), "|" + std::string(66, ' ') + "|");
  EXPECT_EQ(framed(fake.console, 13, 10, 68), "+" + std::string(66, '-') + "+");
  EXPECT_EQ(fake.console.text_at(13, 11, 68), std::string(68, 'x'));  // row 11 is the data window's
  EXPECT_EQ(fake.console.text_at(1, 5, 12), std::string(12, 'x'));
}

TEST_F(ScreenTest, ClearDataWindowLeavesItSelectedAndGrey) {
  screen::select_window(fake.console, screen::WHOLE_SCREEN);
  // One character short of a full screen, because filling the last cell would scroll everything up
  // a row.
  fake.console.write(std::string(80 * 25 - 1, 'x'));
  // A colour other than grey, so that the return to grey at the end is seen to come from the
  // clearing.
  fake.console.set_text_colour(platform::YELLOW);
  screen::clear_data_window(fake.console);
  EXPECT_EQ(fake.console.row_text(10), std::string(80, 'x'));
  for (int row = 11; row <= 24; ++row)
    EXPECT_EQ(fake.console.row_text(row), std::string(80, ' '));
  EXPECT_EQ(fake.console.row_text(25).substr(0, 10), std::string(10, 'x'));
  EXPECT_EQ(fake.console.window_top(), 11);
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

TEST_F(ScreenTest, StatusFieldWritesAnglesAndReturnsCursorToDataWindow) {
  LookAngles angles{12.3, -5.0, 7.0};
  screen::select_bottom_line(fake.console);
  // The position is kept relative to the window: column 7, row 1 of the bottom line becomes column
  // 7, row 1 of the data window.
  fake.console.move_cursor(7, 1);
  screen::update_status_field(fake.console, &angles);
  EXPECT_EQ(fake.console.text_at(40, 25, 30), "Az 12.3    Ele -5.0    MA 7.0 ");
  EXPECT_EQ(fake.console.window_top(), 11);
  EXPECT_EQ(fake.console.cursor_column(), 7);
  EXPECT_EQ(fake.console.cursor_row(), 1);
  EXPECT_TRUE(fake.console.cursor_visible());
}

TEST_F(ScreenTest, StatusFieldLeavesNothingOfALongerText) {
  screen::select_window(fake.console, screen::WHOLE_SCREEN);
  // Fills the screen as far as column 39 of the bottom line; the field starts at column 40.
  fake.console.write(std::string(80 * 24 + 39, '.'));
  LookAngles angles{123.4, -15.0, 248.1};
  screen::update_status_field(fake.console, &angles);
  const std::string longer = "Az 123.4    Ele -15.0    MA 248.1";
  // The field is 41 columns wide. The longer text takes 33 and leaves 8 blanks; the shorter takes
  // 27, and the 14 blanks after it must cover the old ending.
  EXPECT_EQ(fake.console.text_at(40, 25, 41), longer + std::string(41 - longer.size(), ' '));
  angles = {1.0, 5.0, 7.0};
  screen::update_status_field(fake.console, &angles);
  const std::string shorter = "Az 1.0    Ele 5.0    MA 7.0";
  EXPECT_EQ(fake.console.text_at(40, 25, 41), shorter + std::string(41 - shorter.size(), ' '));
  EXPECT_EQ(fake.console.text_at(1, 25, 39), std::string(39, '.'));  // the rest of the line stays
}

// Each value to the tenth as it rounds; an azimuth or a mean anomaly that
// rounds to its whole cycle is 0, and nothing is shown as -0.0.
TEST(StatusFieldText, ShowsAzimuthBelow360AndNoNegativeZero) {
  // The mean anomaly has a cycle of 256: 255.96 rounds to 256.0 and is shown as 0.0, while 255.94
  // stays 255.9. An elevation of -0.03 would print as -0.0 and loses its sign; -0.05 rounds to
  // -0.1 and keeps it.
  const struct {
    LookAngles angles;
    const char* text;
  } rows[] = {
      {{359.94, 10.0, 100.0}, "Az 359.9    Ele 10.0    MA 100.0"},
      {{359.97, 10.0, 100.0}, "Az 0.0    Ele 10.0    MA 100.0"},
      {{360.0, -0.03, 255.96}, "Az 0.0    Ele 0.0    MA 0.0"},
      {{0.0, -0.05, 255.94}, "Az 0.0    Ele -0.1    MA 255.9"},
      {{180.04, -90.0, 0.0}, "Az 180.0    Ele -90.0    MA 0.0"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(screen::status_field_text(&row.angles).text.data(), row.text) << row.text;
  }
}

// The same text again over an unchanged console is not written, and the
// screen is as a rewrite would leave it; anything that touched the console,
// its colours or the cursor's shape since brings the rewrite back.
TEST_F(ScreenTest, StatusFieldRewrittenOnlyAfterAChange) {
  const LookAngles angles{12.3, -5.0, 7.0};
  const screen::StatusText text = screen::status_field_text(&angles);
  // Belongs to the caller and must be passed again to each call, since it carries what was last
  // written from one call to the next.
  screen::StatusFieldShown shown;
  screen::select_data_window(fake.console);
  fake.console.move_cursor(5, 3);
  screen::show_status_field(fake.console, text, shown);
  const std::string field = fake.console.text_at(40, 25, 41);
  // The generation changes when the console is touched, so an equal number proves that the second
  // call did nothing at all.
  const std::uint64_t after_write = fake.console.generation();
  screen::show_status_field(fake.console, text, shown);
  EXPECT_EQ(fake.console.generation(), after_write);  // nothing was done

  const struct {
    const char* change;
    void (*make)(platform::Console& con);
  } changes[] = {
      {"bottom line cleared",
       [](platform::Console& con) {
         screen::select_bottom_line(con);
         con.clear_window();
         // Goes back to the data window, so that the cursor position noted below refers to the
         // window that is selected again after the rewrite.
         screen::select_data_window(con);
       }},
      {"cursor moved", [](platform::Console& con) { con.move_cursor(9, 4); }},
      {"colour changed", [](platform::Console& con) { con.set_text_colour(platform::YELLOW); }},
      {"cursor hidden", [](platform::Console& con) { con.set_cursor_visible(false); }},
  };
  for (const auto& c : changes) {
    c.make(fake.console);
    // Noted after the change, since the rewrite has to return the cursor to where the change put
    // it.
    const int column = fake.console.cursor_column(), row = fake.console.cursor_row();
    screen::show_status_field(fake.console, text, shown);
    EXPECT_EQ(fake.console.text_at(40, 25, 41), field) << c.change;
    EXPECT_EQ(fake.console.cursor_column(), column) << c.change;
    EXPECT_EQ(fake.console.cursor_row(), row) << c.change;
    EXPECT_TRUE(fake.console.cursor_visible()) << c.change;
    // Restores the grey that one of the changes replaced. The call after it brings the record up
    // to date, so the next change is the only difference the next round sees.
    fake.console.set_text_colour(platform::LIGHT_GREY);
    screen::show_status_field(fake.console, text, shown);
  }
  LookAngles moved = angles;
  // Here the console is left alone and just the text differs, which must be enough for a rewrite.
  moved.azimuth = 12.4;
  const std::uint64_t before = fake.console.generation();
  screen::show_status_field(fake.console, screen::status_field_text(&moved), shown);
  EXPECT_NE(fake.console.generation(), before);
  EXPECT_EQ(fake.console.text_at(40, 25, 7), "Az 12.4");
}

TEST_F(ScreenTest, StatusFieldStaysEmptyWithoutPosition) {
  // A null pointer means there is no position: the field is blanked over its full width, and the
  // data window is still selected afterwards.
  screen::update_status_field(fake.console, nullptr);
  EXPECT_EQ(fake.console.text_at(40, 25, 41), std::string(41, ' '));
  EXPECT_EQ(fake.console.window_top(), 11);
}

}  // namespace
