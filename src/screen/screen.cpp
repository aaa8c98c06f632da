/*
 * Draws the fixed parts of the screen by selecting a window on the console and then writing in
 * that window's own coordinates. The console holds the shared state: its current window, cursor
 * and colours carry over from one call to the next, so each step depends on the order of those
 * before it. Framed windows are cleared first and get their border afterwards. The status field
 * goes from look angles to text and from text to the console, and its writing ends with the data
 * window selected.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "shared/shared.h"

namespace screen {
namespace {

// Clears rows 1 to count of the current window line by line.
void clear_rows(platform::Console& con, int count) {
  for (int row = 1; row <= count; ++row) {
    con.move_cursor(1, row);
    con.clear_to_eol();
  }
}

// Ends in light grey, which draw_keys_panel relies on for the separator or trailer it writes next.
void write_entry(platform::Console& con, const KeysPanelEntry& entry) {
  con.set_text_colour(platform::LIGHT_GREY);
  con.write(entry.lead);
  con.set_text_colour(platform::YELLOW);
  con.write(entry.key);
  con.set_text_colour(platform::LIGHT_GREY);
  con.write(entry.rest);
}

}  // namespace

void select_window(platform::Console& con, const Window& w) {
  con.select_window(w.left, w.top, w.right, w.bottom);
}

namespace {

// The two top windows: their rows 1 to 10 cleared on blue and framed with
// a title, in light grey; row 11 belongs to the data window.
constexpr int FRAMED_ROWS = 10;

void draw_framed_window(platform::Console& con, const Window& w, const char* title) {
  select_window(con, w);
  con.set_background(platform::BLUE);
  clear_rows(con, FRAMED_ROWS);
  con.set_text_colour(platform::LIGHT_GREY);
  draw_box(con, static_cast<std::int16_t>(w.left), static_cast<std::int16_t>(w.top),
           static_cast<std::int16_t>(w.right), static_cast<std::int16_t>(w.top + FRAMED_ROWS - 1),
           title);
}

}  // namespace

void draw_box(platform::Console& con, std::int16_t left, std::int16_t top, std::int16_t right,
              std::int16_t bottom, const char* title) {
  // The corners only give the size: the keys panel, 1 to 12 by 1 to 10, gives w = 12 and h = 10.
  const int w = right - left + 1;
  const int h = bottom - top + 1;
  con.put_frame_char(w, h, FRAME_BOTTOM_RIGHT);
  con.put_frame_char(1, 1, FRAME_TOP_LEFT);
  con.put_frame_char(w, 1, FRAME_TOP_RIGHT);
  con.put_frame_char(1, h, FRAME_BOTTOM_LEFT);
  for (int column = 2; column <= w - 1; ++column)
    con.put_frame_char(column, h, FRAME_HORIZONTAL);
  for (int column = 2; column <= w - 1; ++column)
    con.put_frame_char(column, 1, FRAME_HORIZONTAL);
  const int n = static_cast<int>(std::strlen(title));
  // An empty title, or one wider than the frame, leaves the top edge plain and the text colour as
  // it was. "Valid keys" has 10 characters, so in a width of 12 it starts at (12 - 10) / 2 + 1 = 2
  // and just fits between the corners.
  if (n > 0 && n <= w) {
    con.set_text_colour(platform::WHITE);
    const int start = (w - n) / 2 + 1;
    for (int i = 0; i < n; ++i) {
      con.put_frame_char(start + i, 1, static_cast<std::uint8_t>(title[i]));
    }
    con.set_text_colour(platform::LIGHT_GREY);
  }
  for (int row = 2; row <= h - 1; ++row) {
    con.put_frame_char(1, row, FRAME_VERTICAL);
    con.put_frame_char(w, row, FRAME_VERTICAL);
  }
}

void draw_keys_panel(platform::Console& con, const KeysPanel& panel) {
  draw_framed_window(con, KEYS_PANEL_WINDOW, "Valid keys");
  const KeysPanelEntry* previous = nullptr;
  for (std::size_t i = 0; i < panel.count; ++i) {
    const KeysPanelEntry& entry = panel.entries[i];
    // Only neighbouring entries are compared, so those of one row must stand together in the
    // panel. A trailer waits until the next entry proves its row finished: rows 2, 2, 3 give
    // entry, separator, entry, second entry's trailer, then a move to row 3.
    if (previous != nullptr && previous->row == entry.row) {
      con.write(entry.separator);
    } else {
      if (previous != nullptr) con.write(previous->trailer);
      con.move_cursor(2, entry.row);
    }
    write_entry(con, entry);
    previous = &entry;
  }
  if (previous != nullptr) con.write(previous->trailer);
  con.set_text_colour(platform::LIGHT_GREY);
}

void draw_message_frame(platform::Console& con) {
  draw_framed_window(con, MESSAGE_BLOCK_WINDOW, "Message Block");
}

void select_data_window(platform::Console& con) {
  select_window(con, DATA_WINDOW);
}

void select_bottom_line(platform::Console& con) {
  select_window(con, BOTTOM_LINE);
}

void clear_data_window(platform::Console& con) {
  select_data_window(con);
  con.set_background(platform::BLUE);
  // Rows 11 to 24 make 14, counted from 1 within the window.
  clear_rows(con, DATA_WINDOW.bottom - DATA_WINDOW.top + 1);
  con.set_text_colour(platform::LIGHT_GREY);
}

StatusText status_field_text(const zavor::LookAngles* angles) {
  StatusText status;
  if (angles == nullptr) return status;
  std::size_t length = 0;
  for (const StatusValue& value : STATUS_VALUES) {
    char number[32];
    std::snprintf(number, sizeof number, STATUS_VALUE_FORMAT,
                  shown_status_value(value, angles->*value.angle));
    const int written = std::snprintf(status.text.data() + length, status.text.size() - length,
                                      "%s%s %s", length == 0 ? "" : "    ", value.label, number);
    // snprintf returns the length the whole text would have had, so a cut text is held to 63;
    // otherwise the next size - length would wrap round to a huge number.
    if (written < 0) break;
    length = std::min(status.text.size() - 1, length + static_cast<std::size_t>(written));
  }
  return status;
}

void show_status_field(platform::Console& con, const StatusText& status) {
  // The position is relative to the window current now but is restored in the data window, so
  // callers should have that one selected. An empty text leaves the field as it stands, though the
  // cursor still ends up visible.
  const int column = con.cursor_column();
  const int row = con.cursor_row();
  con.set_cursor_visible(false);
  select_window(con, STATUS_FIELD);
  if (status.text[0] != '\0') {
    con.write(status.text.data());
    // A shorter text than the last one would leave its tail behind.
    con.clear_to_eol();
  }
  select_data_window(con);
  con.set_cursor_visible(true);
  con.move_cursor(column, row);
}

void show_status_field(platform::Console& con, const StatusText& text, StatusFieldShown& shown) {
  if (shown.valid && shown.generation == con.generation() && shown.text.text == text.text &&
      shown.text_colour == con.text_colour() && shown.background == con.background() &&
      shown.cursor_visible == con.cursor_visible() && shown.window_left == con.window_left() &&
      shown.window_top == con.window_top() && shown.cursor_column == con.cursor_column() &&
      shown.cursor_row == con.cursor_row()) {
    return;
  }
  show_status_field(con, text);
  // Read back after the write, so that the next call compares with the state this one left, not
  // the one it found.
  shown = {true,
           text,
           con.generation(),
           con.text_colour(),
           con.background(),
           con.cursor_visible(),
           con.window_left(),
           con.window_top(),
           con.cursor_column(),
           con.cursor_row()};
}

void update_status_field(platform::Console& con, const zavor::LookAngles* angles) {
  show_status_field(con, status_field_text(angles));
}

}  // namespace screen
