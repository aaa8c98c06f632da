// The three telemetry pages, drawn over the whole data window from the
// channel catalogue and the status tables.
#include "platform/console.h"
#include "screen/screen.h"
#include "telemetry/catalogue.h"
#include "telemetry/telemetry.h"

namespace telemetry {
namespace {

using platform::console;
using zavor::TelemetryBlock;

std::uint8_t raw_channel(const TelemetryBlock& block, int channel) {
  return block.at(CHANNEL_BASE + static_cast<std::size_t>(channel));
}

void print_numeric_field(const char* label, float value) {
  console().print("%-11s%6.1f  ", label, static_cast<double>(value));
}

// Power and AGC readings: the value left-aligned.
void print_reading(const char* label, float value) {
  console().print("%s %-6.1f", label, static_cast<double>(value));
}

float reading_value(const ChannelField& field, const TelemetryBlock& block) {
  const std::uint8_t raw = raw_channel(block, field.channel);
  switch (field.conversion) {
    case Conversion::TX_POWER_B:
      return tx_power_b_from_raw(raw);
    case Conversion::TX_POWER_L:
      return tx_power_l_from_raw(raw);
    case Conversion::AGC_B:
      return agc_b_from_raw(raw);
    case Conversion::AGC_L:
      return agc_l_from_raw(raw);
    default:
      return AGC_NOT_AVAILABLE;
  }
}

void print_channel_field(const ChannelField& field, const TelemetryBlock& block) {
  switch (field.conversion) {
    case Conversion::TEMPERATURE:
      print_temperature_field(field.label, field.channel, block);
      break;
    case Conversion::CURRENT:
      print_current_field(field.label, field.channel, field.scale, block);
      break;
    case Conversion::VOLTAGE:
      print_voltage_field(field.label, field.channel, block);
      break;
    case Conversion::NOT_AVAILABLE:
      console().print("%-11s%6s  ", field.label, "N/A");
      break;
    default:
      print_reading(field.label, reading_value(field, block));
      break;
  }
}

const ChannelField* field_at(Page page, int column, int row) {
  for (const ChannelField& field : CHANNEL_CATALOGUE) {
    if (field.page == page && field.column == column && field.row == row) return &field;
  }
  return nullptr;
}

struct CursorPlace {
  int column, row;
};

// Steps shared by every page up to its fields; gives the cursor place at entry.
CursorPlace begin_page(Page page) {
  auto& con = console();
  const CursorPlace entry{con.cursor_column(), con.cursor_row()};
  const PageFrame& frame = PAGE_FRAMES[static_cast<std::size_t>(page)];
  screen::draw_keys_panel();
  screen::select_data_window();
  con.clear_window();
  con.set_text_colour(platform::LIGHT_GREY);
  const screen::Window& data = screen::DATA_WINDOW;
  screen::draw_box(data.left, data.top, data.right, data.bottom, frame.title);
  if (frame.heading_format != nullptr) {
    con.set_text_colour(platform::WHITE);
    con.move_cursor(2, 3);
    con.print(frame.heading_format, frame.headings[0], frame.headings[1], frame.headings[2],
              frame.headings[3]);
  }
  con.set_text_colour(platform::LIGHT_GREY);
  return entry;
}

void end_page(CursorPlace entry) {
  screen::select_data_window();
  console().move_cursor(entry.column, entry.row);
}

// Temperatures and Currents and Voltages: each row from column 3, its fields
// one after the other.
void draw_grid_page(Page page, const TelemetryBlock& block) {
  const CursorPlace entry = begin_page(page);
  for (int row = FIRST_FIELD_ROW; row <= LAST_FIELD_ROW; ++row) {
    console().move_cursor(FIELD_COLUMNS[0], row);
    for (int column : FIELD_COLUMNS) {
      const ChannelField* field = field_at(page, column, row);
      if (field == nullptr) break;
      print_channel_field(*field, block);
    }
  }
  end_page(entry);
}

void print_communication_field(const CommunicationField& field, const TelemetryBlock& block,
                               ModeLetters mode) {
  auto& con = console();
  switch (field.value) {
    case CommunicationValue::MODE_LETTERS:
      con.print("%s %c%c", field.label, mode.first, mode.second);
      break;
    case CommunicationValue::COMMANDS:
      // Shown unchanged, one cell each, whatever the bytes are: a CR or LF
      // among them must not move the cursor and break up the page.
      con.print("%s ", field.label);
      for (std::size_t offset : COMMAND_OFFSETS)
        con.put_glyph(block[offset]);
      break;
    case CommunicationValue::STATUS:
      con.print("%s %s", field.label, status_text(field.item, block));
      break;
    case CommunicationValue::STATUS_PADDED:
      con.print("%s %s  ", field.label, status_text(field.item, block));
      break;
    case CommunicationValue::MEMORY_ERRORS:
      con.print("%s %u", field.label, memory_error_count(block));
      break;
    case CommunicationValue::TRANSPONDER_SETTING:
      con.print("%s %-6s", field.label, status_text(field.item, block));
      break;
    case CommunicationValue::AGC_NOT_AVAILABLE:
      print_reading(field.label, AGC_NOT_AVAILABLE);
      break;
  }
}

}  // namespace

void print_temperature_field(const char* label, int channel, const TelemetryBlock& block) {
  print_numeric_field(label, temperature_from_raw(raw_channel(block, channel)));
}

void print_current_field(const char* label, int channel, double scale,
                         const TelemetryBlock& block) {
  print_numeric_field(label, current_from_raw(raw_channel(block, channel), scale));
}

void print_voltage_field(const char* label, int channel, const TelemetryBlock& block) {
  print_numeric_field(label, voltage_from_raw(channel, raw_channel(block, channel)));
}

void draw_temperatures_page(const TelemetryBlock& block) {
  draw_grid_page(Page::TEMPERATURES, block);
}

void draw_currents_and_voltages_page(const TelemetryBlock& block) {
  draw_grid_page(Page::CURRENTS_AND_VOLTAGES, block);
}

void draw_communication_page(const TelemetryBlock& block) {
  const CursorPlace entry = begin_page(Page::COMMUNICATION);
  const ModeLetters mode = transponder_mode(block);
  const ModeReadings& readings = readings_for(mode.first);
  const bool has_power = readings.power != Conversion::NOT_AVAILABLE;
  const bool has_agc = readings.agc != Conversion::NOT_AVAILABLE;

  for (const CommunicationField& field : COMMUNICATION_FIELDS) {
    if (field.value == CommunicationValue::TRANSPONDER_SETTING && has_power) continue;
    if (field.value == CommunicationValue::AGC_NOT_AVAILABLE && has_agc) continue;
    console().move_cursor(field.column, field.row);
    print_communication_field(field, block, mode);
  }
  for (const ChannelField& field : CHANNEL_CATALOGUE) {
    if (field.page != Page::COMMUNICATION) continue;
    const bool power =
        field.conversion == Conversion::TX_POWER_B || field.conversion == Conversion::TX_POWER_L;
    const bool agc = field.conversion == Conversion::AGC_B || field.conversion == Conversion::AGC_L;
    if (power && field.conversion != readings.power) continue;
    if (agc && field.conversion != readings.agc) continue;
    console().move_cursor(field.column, field.row);
    print_channel_field(field, block);
  }
  end_page(entry);
}

}  // namespace telemetry
