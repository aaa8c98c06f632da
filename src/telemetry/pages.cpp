// The three telemetry pages, drawn over the whole data window from the
// readings of a block: every field of PAGE_FIELDS that the readings show, at
// its place, in the format of its kind.
#include "platform/console.h"
#include "screen/screen.h"
#include "telemetry/telemetry.h"

namespace telemetry {
namespace {

// Numeric fields: the label left-aligned in 11 characters, the value in 6
// with one decimal, two blanks.
void print_numeric_field(platform::Console& con, const char* label, float value) {
  con.print("%-11s%6.1f  ", label, static_cast<double>(value));
}

// Power and AGC readings: the value left-aligned.
void print_reading(platform::Console& con, const char* label, float value) {
  con.print("%s %-6.1f", label, static_cast<double>(value));
}

void print_channel_field(platform::Console& con, const ChannelField& field,
                         const FieldValue& value) {
  switch (field.conversion) {
    case Conversion::TEMPERATURE:
    case Conversion::CURRENT:
    case Conversion::VOLTAGE:
      print_numeric_field(con, field.label, value.number);
      break;
    case Conversion::NOT_AVAILABLE:
      con.print("%-11s%6s  ", field.label, value.text().data());
      break;
    case Conversion::TX_POWER_B:
    case Conversion::TX_POWER_L:
    case Conversion::AGC_B:
    case Conversion::AGC_L:
      print_reading(con, field.label, value.number);
      break;
  }
}

void print_communication_field(platform::Console& con, const CommunicationField& field,
                               const FieldValue& value) {
  const char* text = value.text().data();  // NUL-terminated: shorter than its array
  switch (field.value) {
    case CommunicationValue::MODE_LETTERS:
      con.print("%s %c%c", field.label, text[0], text[1]);
      break;
    case CommunicationValue::COMMANDS:
      // Shown unchanged, one cell each, whatever the bytes are: a CR or LF
      // among them must not move the cursor and break up the page.
      con.print("%s ", field.label);
      for (char byte : value.text())
        con.put_glyph(static_cast<std::uint8_t>(byte));
      break;
    case CommunicationValue::STATUS:
      con.print("%s %s", field.label, text);
      break;
    case CommunicationValue::STATUS_PADDED:
      con.print("%s %s  ", field.label, text);
      break;
    case CommunicationValue::MEMORY_ERRORS:
      con.print("%s %u", field.label, static_cast<unsigned>(value.number));
      break;
    case CommunicationValue::TRANSPONDER_SETTING:
      con.print("%s %-6s", field.label, text);
      break;
    case CommunicationValue::NO_AGC_READING:
      print_reading(con, field.label, value.number);
      break;
  }
}

void draw_page(platform::Console& con, Page page, const TelemetryReadings& readings,
               const screen::KeysPanel& panel) {
  const int entry_column = con.cursor_column();
  const int entry_row = con.cursor_row();
  const PageFrame& frame = PAGE_FRAMES[static_cast<std::size_t>(page)];
  screen::draw_keys_panel(con, panel);
  screen::select_data_window(con);
  con.clear_window();
  con.set_text_colour(platform::LIGHT_GREY);
  const screen::Window& data = screen::DATA_WINDOW;
  screen::draw_box(con, data.left, data.top, data.right, data.bottom, frame.title);
  if (frame.heading_format != nullptr) {
    con.set_text_colour(platform::WHITE);
    con.move_cursor(2, 3);
    con.print(frame.heading_format, frame.headings[0], frame.headings[1], frame.headings[2],
              frame.headings[3]);
  }
  con.set_text_colour(platform::LIGHT_GREY);

  // The grid pages' fields follow one another without gaps (table_rules), so
  // a cursor move to each field's place gives the same cells as printing the
  // fields of a row one after the other.
  for (const PageField& field : PAGE_FIELDS) {
    if (field.page != page) continue;
    const FieldValue value = field_value(readings, field);
    if (!value.shown) continue;
    con.move_cursor(field.column, field.row);
    if (field.source == FieldSource::CHANNEL) {
      print_channel_field(con, CHANNEL_CATALOGUE[field.index], value);
    } else {
      print_communication_field(con, COMMUNICATION_FIELDS[field.index], value);
    }
  }

  screen::select_data_window(con);
  con.move_cursor(entry_column, entry_row);
}

}  // namespace

void draw_temperatures_page(platform::Console& con, const TelemetryReadings& readings,
                            const screen::KeysPanel& panel) {
  draw_page(con, Page::TEMPERATURES, readings, panel);
}

void draw_currents_and_voltages_page(platform::Console& con, const TelemetryReadings& readings,
                                     const screen::KeysPanel& panel) {
  draw_page(con, Page::CURRENTS_AND_VOLTAGES, readings, panel);
}

void draw_communication_page(platform::Console& con, const TelemetryReadings& readings,
                             const screen::KeysPanel& panel) {
  draw_page(con, Page::COMMUNICATION, readings, panel);
}

}  // namespace telemetry
