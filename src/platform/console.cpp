/*
 * Keeps the grid of cells and the state that decides where and how the next glyph lands. Text runs
 * from print through write and put_char to put_glyph, which stores a cell, records it in a ring of
 * recent glyphs and advances the cursor. The cursor is relative to the window while cells are
 * addressed in screen coordinates, hence the repeated left_ + column - 1. Outside reset, cells
 * change through store, which raises the generation only on a real difference.
 */
#include "platform/console.h"

#include <cstdarg>

#include "platform/format.h"

namespace platform {

void Console::reset() {
  cells_.fill(Cell{' ', LIGHT_GREY});
  left_ = 1;
  top_ = 1;
  right_ = SCREEN_COLUMNS;
  bottom_ = SCREEN_ROWS;
  cursor_column_ = 1;
  cursor_row_ = 1;
  text_colour_ = LIGHT_GREY;
  background_ = BLACK;
  cursor_visible_ = true;
  bell_count_ = 0;
  written_count_ = 0;
  // fill bypasses store, so the change is announced here; generation_ itself is not set back, so
  // it keeps rising across resets.
  touch();
}

std::uint8_t Console::attribute() const {
  // Blink stays in bit 7 beside the background: blinking yellow (0x8E) on blue (1) gives 0x8E |
  // 0x10 = 0x9E.
  return static_cast<std::uint8_t>((text_colour_ & 0x8F) | ((background_ & 0x07) << 4));
}

void Console::select_window(int left, int top, int right, int bottom) {
  // A bad rectangle leaves window and cursor as they were; the drawing methods rely on these
  // bounds to stay inside cells_.
  if (left < 1 || top < 1 || right > SCREEN_COLUMNS || bottom > SCREEN_ROWS || left > right ||
      top > bottom) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursor_column_ = 1;
  cursor_row_ = 1;
}

void Console::clear_window() {
  const Cell blank{' ', attribute()};
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column)
      store(index(column, row), blank);
  }
  cursor_column_ = 1;
  cursor_row_ = 1;
}

void Console::clear_to_eol() {
  const Cell blank{' ', attribute()};
  const int row = top_ + cursor_row_ - 1;
  for (int column = left_ + cursor_column_ - 1; column <= right_; ++column) {
    store(index(column, row), blank);
  }
}

void Console::move_cursor(int column, int row) {
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  cursor_column_ = column;
  cursor_row_ = row;
}

void Console::set_text_colour(int colour) {
  text_colour_ = colour & 0x8F;
}

void Console::set_background(int colour) {
  background_ = colour & 0x07;
}

void Console::scroll_up() {
  // Going downwards, each row is read before it is overwritten. The cursor is left to the caller.
  for (int row = top_; row < bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      store(index(column, row), cells_[index(column, row + 1)]);
    }
  }
  const Cell blank{' ', attribute()};
  for (int column = left_; column <= right_; ++column)
    store(index(column, bottom_), blank);
}

void Console::put_char(std::uint8_t byte) {
  switch (byte) {
    case '\r':
      cursor_column_ = 1;
      break;
    case '\n':
      // LF keeps the column; only CR returns to the left edge.
      ++cursor_row_;
      break;
    case '\a':
      ++bell_count_;
      break;
    default:
      put_glyph(byte);
      // put_glyph has already wrapped and scrolled.
      return;
  }
  if (cursor_row_ > bottom_ - top_ + 1) {
    scroll_up();
    cursor_row_ = bottom_ - top_ + 1;
  }
}

void Console::put_glyph(std::uint8_t glyph) {
  const Cell cell{glyph, attribute()};
  store(index(left_ + cursor_column_ - 1, top_ + cursor_row_ - 1), cell);
  // Recorded even when the cell on the screen did not change, since attributes_of_last_glyphs
  // needs the order of writing.
  written_[written_count_++ % written_.size()] = cell;
  // The wrap comes at once, not with the next glyph: filling the window's last cell scrolls it
  // immediately.
  if (++cursor_column_ > right_ - left_ + 1) {
    cursor_column_ = 1;
    ++cursor_row_;
  }
  if (cursor_row_ > bottom_ - top_ + 1) {
    scroll_up();
    cursor_row_ = bottom_ - top_ + 1;
  }
}

void Console::write(std::string_view bytes) {
  for (char c : bytes)
    put_char(static_cast<std::uint8_t>(c));
}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  with_formatted_text(format, args, [this](std::string_view text) { write(text); });
  va_end(args);
}

void Console::put_frame_char(int column, int row, std::uint8_t glyph) {
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  store(index(left_ + column - 1, top_ + row - 1), Cell{glyph, attribute()});
}

std::vector<std::uint8_t> Console::attributes_of_last_glyphs(std::string_view text) const {
  std::vector<std::uint8_t> glyphs;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\a') glyphs.push_back(static_cast<std::uint8_t>(c));
  }
  if (glyphs.empty() || glyphs.size() > written_.size() || glyphs.size() > written_count_)
    return {};
  std::vector<std::uint8_t> attributes;
  // written_count_ is a running total and the modulo finds the slot: with 1030 written and 10
  // wanted, first is 1020, so slots 1020 to 1023 and then 0 to 5 are compared.
  const std::size_t first = written_count_ - glyphs.size();
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Cell& cell = written_[(first + i) % written_.size()];
    if (cell.ch != glyphs[i]) return {};
    attributes.push_back(cell.attr);
  }
  return attributes;
}

std::string Console::row_text(int row) const {
  return text_at(1, row, SCREEN_COLUMNS);
}

std::string Console::text_at(int column, int row, int count) const {
  std::string text;
  for (int c = column; c < column + count && c <= SCREEN_COLUMNS; ++c) {
    text += static_cast<char>(cell(c, row).ch);
  }
  return text;
}

std::string Console::dump() const {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      const std::uint8_t ch = cell(column, row).ch;
      out += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : '.';
    }
    out += '\n';
  }
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      const std::uint8_t attr = cell(column, row).attr;
      out += hex[attr >> 4];
      out += hex[attr & 15];
    }
    out += '\n';
  }
  return out;
}

}  // namespace platform
