// The text console: an 80x25 grid of code-page-437 cells with PC attributes,
// a current window, a cursor and the current colours. Everything the program
// shows is drawn here; a renderer copies the grid to the real terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

// PC colour numbers.
enum Colour : int {
  BLACK = 0,
  BLUE = 1,
  RED = 4,
  LIGHT_GREY = 7,
  LIGHT_RED = 12,
  YELLOW = 14,
  WHITE = 15,
  BLINK = 128,
};

// One screen cell: a code-page-437 character and a PC attribute byte
// (bits 0-3 text colour, bits 4-6 background, bit 7 blink).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = LIGHT_GREY;

  int text_colour() const { return attr & 0x0F; }
  int background() const { return (attr >> 4) & 0x07; }
  bool blinking() const { return (attr & 0x80) != 0; }
  bool operator==(const Cell&) const = default;
};

class Console {
 public:
  Console() { reset(); }

  // Back to power-on state: whole screen window, light grey on black, blank.
  void reset();

  // Window given in screen coordinates, inclusive; the cursor goes to its (1, 1).
  void select_window(int left, int top, int right, int bottom);
  // Blanks in the current background; cursor to (1, 1).
  void clear_window();
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void clear_to_eol();
  // Window-relative; a position outside the window is ignored.
  void move_cursor(int column, int row);
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }

  // 0-15, plus BLINK.
  void set_text_colour(int colour);
  // 0-7.
  void set_background(int colour);
  int text_colour() const { return text_colour_; }
  int background() const { return background_; }

  // Formatted writing at the cursor: CR, LF and BEL are control characters,
  // every other byte is written as a glyph, wrapping and scrolling in the window.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(std::string_view bytes);
  void put_char(std::uint8_t byte);
  // Writes any byte as its glyph, CR, LF and BEL included.
  void put_glyph(std::uint8_t glyph);
  // A glyph at a window-relative position with the current attribute; never
  // scrolls and leaves the cursor alone (frames).
  void put_frame_char(int column, int row, std::uint8_t glyph);

  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }
  bool cursor_visible() const { return cursor_visible_; }

  // Window geometry in screen coordinates.
  int window_left() const { return left_; }
  int window_top() const { return top_; }
  int window_right() const { return right_; }
  int window_bottom() const { return bottom_; }

  // Screen coordinates, 1-based.
  const Cell& cell(int column, int row) const { return cells_[index(column, row)]; }
  // The 80 characters of a screen row as code-page-437 bytes.
  std::string row_text(int row) const;
  // Characters of a screen row from column, count long.
  std::string text_at(int column, int row, int count) const;
  // The whole grid: 25 lines of characters (non-printable bytes as '.'),
  // then 25 lines of attributes as two hex digits per cell.
  std::string dump() const;

  // The attribute of each glyph of the text (CR, LF and BEL are none) when
  // those glyphs are the last ones written at the cursor; empty otherwise.
  // This is how the last words keep their colours after the full screen.
  std::vector<std::uint8_t> attributes_of_last_glyphs(std::string_view text) const;

  // Bumped when a cell changes (not when one is written as it was), so that
  // a renderer can tell whether any cell needs sending; the cursor it
  // compares itself.
  std::uint64_t generation() const { return generation_; }
  int bell_count() const { return bell_count_; }

 private:
  static int index(int column, int row) { return (row - 1) * SCREEN_COLUMNS + (column - 1); }
  std::uint8_t attribute() const;
  void scroll_up();
  void touch() { ++generation_; }
  void store(int at, const Cell& cell) {
    if (cells_[static_cast<std::size_t>(at)] == cell) return;
    cells_[static_cast<std::size_t>(at)] = cell;
    touch();
  }

  std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells_{};
  int left_ = 1, top_ = 1, right_ = SCREEN_COLUMNS, bottom_ = SCREEN_ROWS;
  int cursor_column_ = 1, cursor_row_ = 1;
  int text_colour_ = LIGHT_GREY;
  int background_ = BLACK;
  bool cursor_visible_ = true;
  int bell_count_ = 0;
  std::uint64_t generation_ = 0;
  // The glyphs last written at the cursor, oldest overwritten first.
  std::array<Cell, 1024> written_{};
  std::size_t written_count_ = 0;
};

}  // namespace platform
