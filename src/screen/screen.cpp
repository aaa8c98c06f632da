#include "screen/screen.h"

#include <cstring>

#include "platform/console.h"
#include "shared/shared.h"

namespace screen {
namespace {

using platform::console;

// Clears rows 1 to count of the current window line by line.
void clear_rows(int count) {
  for (int row = 1; row <= count; ++row) {
    console().move_cursor(1, row);
    console().clear_to_eol();
  }
}

// One line of the keys panel: a text whose key letters stand out.
struct KeyText {
  const char* key;
  const char* rest;
};

void write_key_group(std::initializer_list<KeyText> parts) {
  for (const KeyText& part : parts) {
    console().set_text_colour(platform::YELLOW);
    console().write(part.key);
    console().set_text_colour(platform::LIGHT_GREY);
    console().write(part.rest);
  }
}

// The telemetry navigation rows of the panel, rows 2 to 5.
struct PageKeyRow {
  int row;
  std::initializer_list<KeyText> text;
};

}  // namespace

void select_window(const Window& w) {
  console().select_window(w.left, w.top, w.right, w.bottom);
}

namespace {

// The two top windows: their rows 1 to 10 cleared on blue and framed with
// a title, in light grey; row 11 belongs to the data window.
constexpr int FRAMED_ROWS = 10;

void draw_framed_window(const Window& w, const char* title) {
  auto& con = console();
  select_window(w);
  con.set_background(platform::BLUE);
  clear_rows(FRAMED_ROWS);
  con.set_text_colour(platform::LIGHT_GREY);
  draw_box(static_cast<std::int16_t>(w.left), static_cast<std::int16_t>(w.top),
           static_cast<std::int16_t>(w.right), static_cast<std::int16_t>(w.top + FRAMED_ROWS - 1),
           title);
}

}  // namespace

void draw_box(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
              const char* title) {
  const int w = right - left + 1;
  const int h = bottom - top + 1;
  auto& con = console();
  con.put_frame_char(w, h, FRAME_BOTTOM_RIGHT);
  con.put_frame_char(1, 1, FRAME_TOP_LEFT);
  con.put_frame_char(w, 1, FRAME_TOP_RIGHT);
  con.put_frame_char(1, h, FRAME_BOTTOM_LEFT);
  for (int column = 2; column <= w - 1; ++column)
    con.put_frame_char(column, h, FRAME_HORIZONTAL);
  for (int column = 2; column <= w - 1; ++column)
    con.put_frame_char(column, 1, FRAME_HORIZONTAL);
  const int n = static_cast<int>(std::strlen(title));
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

void draw_keys_panel() {
  using namespace zavor;
  auto& con = console();
  draw_framed_window(KEYS_PANEL_WINDOW, "Valid keys");

  if (block_seen[BLOCK_Q] && modem_mode == MODE_DATA) {
    static const PageKeyRow page_rows[] = {
        {2, {{"C", "ommunic."}}},
        {3, {{"", "Na"}, {"V", "igat."}}},
        {4, {{"P", "ower"}}},
        {5, {{"T", "emps"}}},
    };
    for (const PageKeyRow& line : page_rows) {
      con.move_cursor(2, line.row);
      write_key_group(line.text);
    }
  }

  static const struct {
    BlockKind kind;
    const char* letter;
  } text_kinds[] = {{BLOCK_L, "L"}, {BLOCK_M, "M"}, {BLOCK_N, "N"}};
  bool any_text = false;
  for (const auto& text_kind : text_kinds) {
    if (!block_seen[text_kind.kind]) continue;
    if (any_text) {
      con.write("/");
    } else {
      con.move_cursor(2, 6);
    }
    write_key_group({{text_kind.letter, ""}});
    any_text = true;
  }
  if (any_text) con.write(" text");

  if (dsp_port == 1) {
    con.move_cursor(2, 8);
    write_key_group({{"B", "/"}, {"W", "/"}, {"R", ""}});
  }
  con.move_cursor(2, 9);
  write_key_group({{"F10", " Quit"}});
  con.set_text_colour(platform::LIGHT_GREY);
}

void draw_message_frame() {
  draw_framed_window(MESSAGE_BLOCK_WINDOW, "Message Block");
}

void select_data_window() {
  select_window(DATA_WINDOW);
}

void select_bottom_line() {
  select_window(BOTTOM_LINE);
}

void clear_data_window() {
  auto& con = console();
  select_data_window();
  con.set_background(platform::BLUE);
  clear_rows(DATA_WINDOW.bottom - DATA_WINDOW.top + 1);
  con.set_text_colour(platform::LIGHT_GREY);
}

void update_status_field() {
  auto& con = console();
  const int column = con.cursor_column();
  const int row = con.cursor_row();
  con.set_cursor_visible(false);
  select_window(STATUS_FIELD);
  if (zavor::position_available) {
    con.print("Az %3.1f    Ele %3.1f    MA %3.1f", zavor::sat_azimuth, zavor::sat_elevation,
              zavor::sat_mean_anomaly);
  }
  select_data_window();
  con.set_cursor_visible(true);
  con.move_cursor(column, row);
}

}  // namespace screen
