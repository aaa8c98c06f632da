// The fixed division of the 80x25 screen: windows, the framed box, the
// "Valid keys" panel, the message block frame and the status field, each
// drawn on the console it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "shared/shared.h"

namespace screen {

struct Window {
  int left, top, right, bottom;  // screen coordinates, inclusive
};

inline constexpr Window WHOLE_SCREEN{1, 1, 80, 25};
inline constexpr Window KEYS_PANEL_WINDOW{1, 1, 12, 11};
inline constexpr Window MESSAGE_BLOCK_WINDOW{13, 1, 80, 11};
inline constexpr Window DATA_WINDOW{1, 11, 80, 24};
inline constexpr Window BOTTOM_LINE{1, 25, 80, 25};
inline constexpr Window STATUS_FIELD{40, 25, 80, 25};

// Code-page-437 frame characters.
inline constexpr std::uint8_t FRAME_TOP_LEFT = 0xDA;
inline constexpr std::uint8_t FRAME_TOP_RIGHT = 0xBF;
inline constexpr std::uint8_t FRAME_BOTTOM_LEFT = 0xC0;
inline constexpr std::uint8_t FRAME_BOTTOM_RIGHT = 0xD9;
inline constexpr std::uint8_t FRAME_HORIZONTAL = 0xC4;
inline constexpr std::uint8_t FRAME_VERTICAL = 0xB3;

void select_window(platform::Console& con, const Window& window);

// A frame of the given size in the current window, from its (1, 1), with the
// title centred in the top edge in white.
void draw_box(platform::Console& con, std::int16_t left, std::int16_t top, std::int16_t right,
              std::int16_t bottom, const char* title);
// One entry of the "Valid keys" panel: the key in yellow, the words around
// it in light grey. Entries that share a row follow one another, the
// separator between them; the row's last entry is followed by its trailer.
struct KeysPanelEntry {
  int row;
  const char* lead;
  const char* key;
  const char* rest;
  const char* separator = "";
  const char* trailer = "";
};

// The entries that the panel shows, in drawing order.
struct KeysPanel {
  static constexpr std::size_t MAX_ENTRIES = 16;
  std::array<KeysPanelEntry, MAX_ENTRIES> entries{};
  std::size_t count = 0;

  void add(const KeysPanelEntry& entry) {
    if (count < MAX_ENTRIES) entries[count++] = entry;
  }
};

void draw_keys_panel(platform::Console& con, const KeysPanel& panel);
void draw_message_frame(platform::Console& con);
void select_data_window(platform::Console& con);
void select_bottom_line(platform::Console& con);
void clear_data_window(platform::Console& con);
// The values of the status field in its order: each shown as its label, a
// blank and the value with one decimal (STATUS_VALUE_FORMAT), four blanks
// between them. The field shows no units; they are those of LookAngles. A
// value that goes round (`cycle`, 0 for none) is shown from 0 to below the
// cycle.
struct StatusValue {
  const char* label;
  const char* unit;
  double zavor::LookAngles::*angle;
  double cycle;
};
inline constexpr StatusValue STATUS_VALUES[] = {
    {"Az", "deg", &zavor::LookAngles::azimuth, 360.0},
    {"Ele", "deg", &zavor::LookAngles::elevation, 0.0},
    {"MA", "1/256 rev", &zavor::LookAngles::mean_anomaly, 256.0},
};
inline constexpr const char* STATUS_VALUE_FORMAT = "%3.1f";
// The value as the field shows it, to the tenth: a whole cycle is 0 (an
// azimuth of 359.97 is 0.0, not 360.0), and no value is shown as -0.0.
// Here in the header, so that the decoder, which shows the same values,
// takes nothing of the screen's drawing with it.
inline double shown_status_value(const StatusValue& value, double angle) {
  // Rounded as the format rounds it, so that every other value shows its
  // digits unchanged.
  char text[32];
  std::snprintf(text, sizeof text, STATUS_VALUE_FORMAT, angle);
  double tenths = std::strtod(text, nullptr);
  if (value.cycle > 0.0 && tenths >= value.cycle) tenths -= value.cycle;
  return tenths + 0.0;  // -0.0 becomes 0.0
}

// The text of the status field for the look angles; empty when there are
// none.
struct StatusText {
  std::array<char, 64> text{};
};
StatusText status_field_text(const zavor::LookAngles* angles);
// Writes the text in the status field, clearing what a longer text left, and
// returns the cursor to the data window where it was.
void show_status_field(platform::Console& con, const StatusText& text);
// What a show_status_field through this record last left: the text, and the
// console's change count, colours and cursor shape as it returned.
struct StatusFieldShown {
  bool valid = false;
  StatusText text{};
  std::uint64_t generation = 0;
  int text_colour = 0;
  int background = 0;
  bool cursor_visible = false;
  // The window and cursor the write left (a skipped write must leave the
  // same).
  int window_left = 0, window_top = 0, cursor_column = 0, cursor_row = 0;
};
// The same, but nothing at all when the text and the console are as the
// last call through `shown` left them: writing the same text again over an
// unchanged console would give the same screen, cursor and window.
void show_status_field(platform::Console& con, const StatusText& text, StatusFieldShown& shown);
// Both: the look angles on the bottom line; nothing when there are none.
void update_status_field(platform::Console& con, const zavor::LookAngles* angles);

}  // namespace screen
