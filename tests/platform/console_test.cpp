/*
 * Drives a Console directly and reads back its cells, cursor and counters. The table pairs an
 * action with the window contents and cursor it must leave. For each row the parameterised test
 * builds a fresh Console, selects the same 10x3 window, runs the action, then looks both inside
 * the window and around it. The remaining tests each make their own Console for attributes, the
 * bell, long output and the dump.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console.h"

namespace {

using platform::Console;

// A 10x3 window at screen columns 11-20, rows 6-8 holds every case.
struct WindowCase {
  const char* name;
  std::function<void(Console&)> act;
  // The three rows of the window after the action, and the cursor.
  const char* rows[3];
  // Counted from 1 within the window, not the screen: after "abc" the cursor is at column 4, row
  // 1.
  int cursor_column;
  int cursor_row;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

// text_at takes screen coordinates, so window row 1 becomes screen row 5 + 1 = 6, starting at the
// window's left column 11.
std::string window_row(const Console& con, int row) {
  return con.text_at(11, 5 + row, 10);
}

class ConsoleWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ConsoleWindowTest, LeavesWindowAndCursorAsExpected) {
  const WindowCase& c = GetParam();
  Console con;
  con.select_window(11, 6, 20, 8);
  c.act(con);
  for (int row = 1; row <= 3; ++row)
    EXPECT_EQ(window_row(con, row), c.rows[row - 1]) << row;
  EXPECT_EQ(con.cursor_column(), c.cursor_column);
  EXPECT_EQ(con.cursor_row(), c.cursor_row);
  // Nothing outside the window is touched.
  EXPECT_EQ(con.text_at(1, 6, 10), std::string(10, ' '));
  // Columns 1-10 and 21-30 border the window on its first row; rows 5 and 9 lie directly above and
  // below it.
  EXPECT_EQ(con.text_at(21, 6, 10), std::string(10, ' '));
  EXPECT_EQ(con.row_text(5), std::string(80, ' '));
  EXPECT_EQ(con.row_text(9), std::string(80, ' '));
}

// In the last case 1.25 is exact in binary, so the tie goes to the even digit and prints 1.2; the
// six characters "-5x1.2" leave the cursor at column 7.
const WindowCase window_cases[] = {
    {"plain_text",
     [](Console& c) { c.write("abc"); },
     {"abc       ", "          ", "          "},
     4,
     1},
    {"wraps_at_right_edge",
     [](Console& c) { c.write("0123456789AB"); },
     {"0123456789", "AB        ", "          "},
     3,
     2},
    {"full_row_moves_cursor_to_next_line",
     [](Console& c) { c.write("0123456789"); },
     {"0123456789", "          ", "          "},
     1,
     2},
    {"bottom_right_cell_scrolls_at_once",
     [](Console& c) {
       // Filling the last cell scrolls without waiting for another character, so the Z written on
       // row 3 is found on row 2.
       c.move_cursor(10, 3);
       c.write("Z");
     },
     {"          ", "         Z", "          "},
     1,
     3},
    {"line_feed_keeps_column",
     [](Console& c) { c.write("ab\ncd"); },
     {"ab        ", "  cd      ", "          "},
     5,
     2},
    {"carriage_return_to_column_one",
     [](Console& c) { c.write("abcd\rXY"); },
     {"XYcd      ", "          ", "          "},
     3,
     1},
    {"crlf_at_bottom_scrolls",
     [](Console& c) { c.write("one\r\ntwo\r\nthree\r\n"); },
     {"two       ", "three     ", "          "},
     1,
     3},
    {"bell_writes_nothing",
     [](Console& c) { c.write("a\ab"); },
     {"ab        ", "          ", "          "},
     3,
     1},
    {"clear_to_end_of_line_keeps_cursor",
     [](Console& c) {
       // Twenty characters fill rows 1 and 2 exactly. Clearing from column 4 of row 1 must spare
       // "012" before the cursor and all of row 2.
       c.write("0123456789abcdefghij");
       c.move_cursor(4, 1);
       c.clear_to_eol();
     },
     {"012       ", "abcdefghij", "          "},
     4,
     1},
    {"move_outside_window_is_ignored",
     [](Console& c) {
       // The first move is valid; the next three each break one limit: column 11 of 10, row 4 of
       // 3, column 0. The x therefore lands at column 3, row 2.
       c.move_cursor(3, 2);
       c.move_cursor(11, 1);
       c.move_cursor(1, 4);
       c.move_cursor(0, 1);
       c.write("x");
     },
     {"          ", "  x       ", "          "},
     4,
     2},
    {"clear_window_homes_cursor",
     [](Console& c) {
       c.write("abcdefghijklmnop");
       c.clear_window();
     },
     {"          ", "          ", "          "},
     1,
     1},
    {"frame_char_in_bottom_right_never_scrolls",
     [](Console& c) {
       c.write("top");
       c.put_frame_char(10, 3, 0xD9);
     },
     {"top       ", "          ", "         \xD9"},
     4,
     1},
    {"printf_formats",
     [](Console& c) { c.print("%d%c%3.1f", -5, 'x', 1.25); },
     {"-5x1.2    ", "          ", "          "},
     7,
     1},
};

// The name field becomes part of the test's name, so it must be unique in the table and hold no
// spaces or punctuation beyond underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleWindowTest, ::testing::ValuesIn(window_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, AttributesFollowColoursInForce) {
  Console con;
  con.set_background(platform::BLUE);
  con.set_text_colour(platform::LIGHT_RED + platform::BLINK);
  con.write("w");
  con.set_text_colour(platform::YELLOW);
  con.write("y");
  // Blink is bit 7, the background sits in bits 4-6 and the text colour in the low four: 0x80 |
  // 0x10 | 12 is 0x9C.
  EXPECT_EQ(con.cell(1, 1).attr, 0x80 | 0x10 | 12);
  EXPECT_TRUE(con.cell(1, 1).blinking());
  EXPECT_EQ(con.cell(2, 1).text_colour(), platform::YELLOW);
  EXPECT_EQ(con.cell(2, 1).background(), platform::BLUE);
  // Clearing uses the current background.
  con.set_background(platform::BLACK);
  // The window is row 2 alone, so row 1 must keep the blue it was written with.
  con.select_window(1, 2, 80, 2);
  con.clear_window();
  EXPECT_EQ(con.cell(5, 2).background(), platform::BLACK);
  EXPECT_EQ(con.cell(1, 1).background(), platform::BLUE);
}

TEST(Console, BellIsCountedAndLongTextsAreWrittenWhole) {
  Console con;
  con.print("\a%s", std::string(300, 'x').c_str());
  EXPECT_EQ(con.bell_count(), 1);
  // The bell takes no cell: 300 characters fill three rows of 80, and the remaining 60 go to row
  // 4.
  EXPECT_EQ(con.row_text(4), std::string(60, 'x') + std::string(20, ' '));
}

TEST(Console, DumpShowsCharactersAndAttributes) {
  Console con;
  con.set_background(platform::BLUE);
  con.set_text_colour(platform::WHITE);
  con.put_char(254);
  con.write("A");
  const std::string dump = con.dump();
  EXPECT_EQ(dump.substr(0, 3), ".A ");
  // The text part takes 25 rows of 81 characters, 80 cells and a separator, so the attributes
  // start at offset 2025. Two hex digits stand for each cell: two written ones, then an untouched
  // 07.
  EXPECT_EQ(dump.substr(25 * 81, 6), "1f1f07");
}

}  // namespace
