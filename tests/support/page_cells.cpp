/*
 * Reads back and redraws single telemetry fields for tests. A test draws a field's page with
 * draw_page_of(), then drawn_value() finds the field's cells on the console from its position in
 * PAGE_FIELDS and trims them.
 */
#include "support/page_cells.h"

#include <cstring>

#include "platform/console.h"

namespace testing_support {

using telemetry::PAGE_FIELDS;
using telemetry::PageField;

screen::KeysPanel data_mode_panel() {
  screen::KeysPanel panel;
  for (const screen::KeysPanelEntry& entry : {
           screen::KeysPanelEntry{2, "", "C", "ommunic."},
           screen::KeysPanelEntry{3, "Na", "V", "igat."},
           screen::KeysPanelEntry{4, "", "P", "ower"},
           screen::KeysPanelEntry{5, "", "T", "emps"},
           screen::KeysPanelEntry{8, "", "B", "", "/"},
           screen::KeysPanelEntry{8, "", "W", "", "/"},
           screen::KeysPanelEntry{8, "", "R", "", "/"},
           screen::KeysPanelEntry{9, "", "F10", " Quit"},
       })
    panel.add(entry);
  return panel;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  // Text of blanks only has no first character to cut from, so it gives an empty string.
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string drawn_value(const platform::Console& con, const PageField& field) {
  constexpr int DATA_TOP = 11;      // screen row of the data window's row 1
  constexpr int FRAME_COLUMN = 80;  // the data window's right edge
  int end = FRAME_COLUMN;
  // Lowers end to the nearest field on the right in the same row and page, whatever the table's
  // order.
  for (const PageField& other : PAGE_FIELDS) {
    if (other.page == field.page && other.row == field.row && other.column > field.column &&
        other.column < end)
      end = other.column;
  }
  const int start = field.column + static_cast<int>(std::strlen(field.label));
  // Rows count from 1, so row 1 is screen row 11. A 5-character label at column 2 with the next
  // field at column 30 gives 23 cells from column 7.
  return trimmed(con.text_at(start, DATA_TOP + field.row - 1, end - start));
}

void draw_page_of(platform::Console& con, const PageField& field,
                  const telemetry::TelemetryReadings& readings, const screen::KeysPanel& panel) {
  switch (field.page) {
    case telemetry::Page::TEMPERATURES:
      telemetry::draw_temperatures_page(con, readings, panel);
      break;
    case telemetry::Page::CURRENTS_AND_VOLTAGES:
      telemetry::draw_currents_and_voltages_page(con, readings, panel);
      break;
    case telemetry::Page::COMMUNICATION:
      telemetry::draw_communication_page(con, readings, panel);
      break;
  }
}

}  // namespace testing_support
