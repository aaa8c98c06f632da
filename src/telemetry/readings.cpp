// The readings of a telemetry block, and the value of each page field.
#include <charconv>
#include <cmath>
#include <cstring>

#include "telemetry/telemetry.h"

namespace telemetry {
namespace {

float channel_value(const ChannelField& field, const zavor::TelemetryBlock& block) {
  // Returns before channel_offset is asked for a place, so a row without a channel never indexes
  // the block.
  if (field.channel == NO_CHANNEL) return 0.0f;
  const std::uint8_t raw = block[channel_offset(field)];
  switch (field.conversion) {
    case Conversion::TEMPERATURE:
      return temperature_from_raw(raw);
    case Conversion::CURRENT:
      return current_from_raw(raw, field.scale);
    case Conversion::VOLTAGE:
      return voltage_from_raw(field.channel, raw);
    case Conversion::TX_POWER_B:
      return tx_power_b_from_raw(raw);
    case Conversion::TX_POWER_L:
      return tx_power_l_from_raw(raw);
    case Conversion::AGC_B:
      return agc_b_from_raw(raw);
    case Conversion::AGC_L:
      return agc_l_from_raw(raw);
    case Conversion::NOT_AVAILABLE:
      break;
  }
  return 0.0f;
}

// Cuts the text to 11 characters, one less than MAX_TEXT: 11 are kept whole, 12 lose their last.
// No NUL is written here; the text ends in one because characters starts zeroed, so value must be
// fresh when this is called.
void set_text(FieldValue& value, std::string_view text) {
  const std::size_t n = text.size() < FieldValue::MAX_TEXT ? text.size() : FieldValue::MAX_TEXT - 1;
  std::memcpy(value.characters.data(), text.data(), n);
  value.length = n;
}

// One decimal, rounded to nearest with exact ties to even, as printf's "%.1f".
// A float times 10 is exact in double (24 + 4 bits of mantissa), so rounding
// that product to an integer in the default mode (ties to even) rounds the
// float's exact value; a negative value that rounds to 0 keeps its sign.
void set_number(FieldValue& value, float number) {
  value.numeric = true;
  value.number = number;
  char* const first = value.characters.data();
  char* const last = first + FieldValue::MAX_TEXT - 1;
  // 0.25 gives 2.5 and rounds to 2, shown as 0.2; 0.75 gives 7.5 and rounds to 8, shown as 0.8.
  const double tenths = std::nearbyint(static_cast<double>(number) * 10.0);
  // NaN and infinities have no integer form, so to_chars writes them. The 1e9 limit keeps the
  // digits below within uint32_t and within the buffer: the longest text, a sign, 8 digits, the
  // point and the tenth, fills exactly the 11 characters up to last.
  if (!std::isfinite(number) || std::fabs(tenths) >= 1e9) {
    const auto [end, error] = std::to_chars(first, last, number, std::chars_format::fixed, 1);
    // A number too long for the buffer, such as 1e9 with its 12 characters, leaves an empty text
    // while number keeps the value.
    value.length = error == std::errc{} ? static_cast<std::size_t>(end - first) : 0;
    return;
  }
  const auto whole = static_cast<std::uint32_t>(std::fabs(tenths));
  char* at = first;
  // whole has lost the sign, so it is taken from number: -0.04 gives whole 0 and the text "-0.0".
  // A reading of -0.0 keeps its sign too, which a comparison with 0 would miss.
  if (std::signbit(number)) *at++ = '-';
  // -12.34 gives whole 123: 12 is written here, then the point and the 3.
  at = std::to_chars(at, last, whole / 10).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + whole % 10);
  value.length = static_cast<std::size_t>(at - first);
}

bool is_power(Conversion c) {
  return c == Conversion::TX_POWER_B || c == Conversion::TX_POWER_L;
}

bool is_agc(Conversion c) {
  return c == Conversion::AGC_B || c == Conversion::AGC_L;
}

FieldValue channel_field_value(const TelemetryReadings& readings, std::size_t index) {
  const ChannelField& field = CHANNEL_CATALOGUE[index];
  FieldValue value;
  // Power and AGC rows are shown only when they use the conversion the mode selected; with
  // NOT_AVAILABLE selected no such row matches and they all stay hidden. Rows of other kinds are
  // always shown.
  value.shown = !(is_power(field.conversion) && field.conversion != readings.power) &&
                !(is_agc(field.conversion) && field.conversion != readings.agc);
  if (field.conversion == Conversion::NOT_AVAILABLE) {
    set_text(value, "N/A");
  } else {
    set_number(value, readings.values[index]);
  }
  return value;
}

FieldValue communication_field_value(const TelemetryReadings& readings, std::size_t index) {
  const CommunicationField& field = COMMUNICATION_FIELDS[index];
  FieldValue value;
  value.shown = true;
  switch (field.value) {
    case CommunicationValue::MODE_LETTERS: {
      const char letters[] = {readings.mode.first, readings.mode.second};
      set_text(value, {letters, 2});
      break;
    }
    case CommunicationValue::COMMANDS:
      // Passed with its size, so a zero byte among the commands is copied like any other instead
      // of ending the text.
      set_text(value,
               {reinterpret_cast<const char*>(readings.commands.data()), readings.commands.size()});
      break;
    case CommunicationValue::STATUS:
    case CommunicationValue::STATUS_PADDED:
      set_text(value, status_text(readings, field.item));
      break;
    case CommunicationValue::MEMORY_ERRORS: {
      value.numeric = true;
      value.number = static_cast<float>(readings.memory_errors);
      const auto [end, error] =
          std::to_chars(value.characters.data(), value.characters.data() + FieldValue::MAX_TEXT - 1,
                        readings.memory_errors);
      value.length =
          error == std::errc{} ? static_cast<std::size_t>(end - value.characters.data()) : 0;
      break;
    }
    case CommunicationValue::TRANSPONDER_SETTING:
      // The counterpart of channel_field_value: shown just when that hides every power row.
      value.shown = readings.power == Conversion::NOT_AVAILABLE;
      set_text(value, status_text(readings, field.item));
      break;
    case CommunicationValue::NO_AGC_READING:
      value.shown = readings.agc == Conversion::NOT_AVAILABLE;
      value.stand_in = true;
      set_number(value, AGC_NOT_AVAILABLE);
      break;
  }
  return value;
}

}  // namespace

TelemetryReadings read_telemetry(const zavor::TelemetryBlock& block) {
  TelemetryReadings readings;
  for (std::size_t i = 0; i < std::size(CHANNEL_CATALOGUE); ++i)
    readings.values[i] = channel_value(CHANNEL_CATALOGUE[i], block);
  for (const StatusBit& bit : STATUS_BITS)
    readings.status_set[static_cast<std::size_t>(bit.item)] = (block[bit.offset] & bit.mask) != 0;
  readings.mode = transponder_mode(block);
  readings.memory_errors = memory_error_count(block);
  for (std::size_t i = 0; i < std::size(COMMAND_OFFSETS); ++i)
    readings.commands[i] = block[COMMAND_OFFSETS[i]];
  const ModeReadings& selected = readings_for(readings.mode.first);
  readings.power = selected.power;
  readings.agc = selected.agc;
  return readings;
}

// read_telemetry files each bit under its item, while the texts are found here by using the item
// as a row number. STATUS_BITS must therefore keep its rows in StatusItem order, or a state gets
// another item's text.
const char* status_text(const TelemetryReadings& readings, StatusItem item) {
  const auto i = static_cast<std::size_t>(item);
  return readings.status_set[i] ? STATUS_BITS[i].when_set : STATUS_BITS[i].when_clear;
}

FieldValue field_value(const TelemetryReadings& readings, const PageField& field) {
  return field.source == FieldSource::CHANNEL ? channel_field_value(readings, field.index)
                                              : communication_field_value(readings, field.index);
}

}  // namespace telemetry
