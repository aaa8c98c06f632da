// The tables of the telemetry block: the channel catalogue with the page
// field of each channel, the status bits and their texts, the steps that
// derive the transponder mode letters, the readings each mode selects, and
// the fixed parts of the three pages. The pages, the readings and every
// export are derived from these tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "shared/shared.h"

namespace telemetry {

// Channel n lies at byte CHANNEL_BASE + n of the telemetry block.
inline constexpr std::size_t CHANNEL_BASE = 384;

// Current scales in mA per count; half and fifth are the decimals 24.27 / 2
// and 24.27 / 5, not quotients of the double nearest 24.27.
inline constexpr double CURRENT_SCALE_FULL = 24.27;
inline constexpr double CURRENT_SCALE_HALF = 12.135;
inline constexpr double CURRENT_SCALE_FIFTH = 4.854;

// Shown as the AGC reading when the transponder mode selects none.
inline constexpr float AGC_NOT_AVAILABLE = -999.9f;

// The voltage channels whose millivolts are not (raw - 10) * factor.
inline constexpr int SIGNED_VOLTAGE_CHANNEL = 68;  // 29100 + 100 * signed byte
inline constexpr int OFFSET_VOLTAGE_CHANNEL = 69;  // 14980 + 20 * byte, wrapped above 63

enum class Conversion : std::uint8_t {
  TEMPERATURE,
  CURRENT,  // scale: CURRENT_SCALE_FULL, _HALF or _FIFTH
  VOLTAGE,  // scale: mV per count above 10; 0 for the signed and the offset channel
  TX_POWER_B,
  TX_POWER_L,
  AGC_B,
  AGC_L,
  NOT_AVAILABLE,  // a field that reads no channel: "N/A", or no reading for the mode
};

enum class Page : std::uint8_t { TEMPERATURES, CURRENTS_AND_VOLTAGES, COMMUNICATION };

inline constexpr int NO_CHANNEL = -1;

// One field that shows a channel. A channel shown on two pages has a row for
// each. Positions are (column, row) in the data window.
struct ChannelField {
  int channel;
  Conversion conversion;
  double scale;
  const char* unit;
  Page page;
  const char* label;
  int column, row;
};

// Where the field's channel lies in the telemetry block.
constexpr std::size_t channel_offset(const ChannelField& field) {
  return CHANNEL_BASE + static_cast<std::size_t>(field.channel);
}

inline constexpr const char* AGC_LABEL = "Rx-AGC dB :";

// clang-format off
inline constexpr ChannelField CHANNEL_CATALOGUE[] = {
    // channel, conversion, factor or scale, unit, page, label, column, row
    {0,  Conversion::VOLTAGE,     167,                 "V",  Page::CURRENTS_AND_VOLTAGES, "BCR-in",      41, 5},
    {1,  Conversion::TX_POWER_L,  0,                   "W",  Page::COMMUNICATION,         "Tx-Pwr  W :", 21, 4},
    {2,  Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Rx-B",         3, 5},
    {4,  Conversion::VOLTAGE,     79.5,                "V",  Page::CURRENTS_AND_VOLTAGES, "BCR-out",     60, 4},
    {6,  Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Tx-B",         3, 10},
    {7,  Conversion::CURRENT,     CURRENT_SCALE_FULL,  "mA", Page::CURRENTS_AND_VOLTAGES, "14V-st",      22, 7},
    {7,  Conversion::CURRENT,     CURRENT_SCALE_FULL,  "mA", Page::COMMUNICATION,         "Xpnd I mA",   21, 7},
    {8,  Conversion::VOLTAGE,     53.2,                "V",  Page::CURRENTS_AND_VOLTAGES, "10V-c",       41, 9},
    {10, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "IHU",         41, 6},
    {11, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "14V-s",       22, 8},
    {14, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "BCR",         22, 8},
    {15, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "10V-c",       22, 9},
    {18, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "SEU",         22, 5},
    {19, Conversion::CURRENT,     CURRENT_SCALE_HALF,  "mA", Page::CURRENTS_AND_VOLTAGES, "Bat-Chg",     22, 5},
    {22, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Aux BAT-1",   22, 9},
    {23, Conversion::CURRENT,     CURRENT_SCALE_FULL,  "mA", Page::CURRENTS_AND_VOLTAGES, "BCR-out",     22, 6},
    {26, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Aux BAT-2",   22, 10},
    {29, Conversion::AGC_L,       0,                   "dB", Page::COMMUNICATION,         AGC_LABEL,     21, 5},
    {30, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Main BAT",    41, 8},
    {31, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P6",           3, 9},
    {32, Conversion::TX_POWER_B,  0,                   "W",  Page::COMMUNICATION,         "Tx-PwrB W :", 21, 4},
    {33, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "He-Tank",     41, 5},
    {34, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Panel 1",      3, 4},
    {35, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P5",           3, 8},
    {36, Conversion::AGC_B,       0,                   "dB", Page::COMMUNICATION,         AGC_LABEL,     21, 5},
    {37, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Tx-JL",        3, 11},
    {38, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Panel 3",     22, 4},
    {39, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P4",           3, 7},
    {41, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Rx-L",         3, 6},
    {42, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Panel 5",     41, 4},
    {43, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P3",           3, 6},
    {44, Conversion::VOLTAGE,     66.8,                "V",  Page::CURRENTS_AND_VOLTAGES, "14V-st",      41, 7},
    {44, Conversion::VOLTAGE,     66.8,                "V",  Page::COMMUNICATION,         "Xpnd V V",    21, 8},
    {45, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "RUDAK",       41, 7},
    {46, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Top",          3, 8},
    {47, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P2",           3, 5},
    {48, Conversion::VOLTAGE,     54,                  "V",  Page::CURRENTS_AND_VOLTAGES, "9V-B",        60, 5},
    {49, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Wall-arm2",   22, 7},
    {50, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "BOTTOM",       3, 9},
    {51, Conversion::CURRENT,     CURRENT_SCALE_FIFTH, "mA", Page::CURRENTS_AND_VOLTAGES, "P1",           3, 4},
    {53, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Wall-arm1",    3, 7},
    {54, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "N204",        60, 4},
    {56, Conversion::VOLTAGE,     78.5,                "V",  Page::CURRENTS_AND_VOLTAGES, "Aux BAT",     41, 8},
    {57, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Tx-S",         3, 12},
    {58, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Light Snsr",  22, 6},
    {60, Conversion::VOLTAGE,     45.5,                "V",  Page::CURRENTS_AND_VOLTAGES, "9V-L",        60, 6},
    {61, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "AZ50-Tank",   60, 5},
    {62, Conversion::TEMPERATURE, 0,                   "°C",   Page::TEMPERATURES,          "Nut.Damper",  41, 9},
    {68, Conversion::VOLTAGE,     0,                   "V",  Page::CURRENTS_AND_VOLTAGES, "BCR-sin",     41, 4},
    {69, Conversion::VOLTAGE,     0,                   "V",  Page::CURRENTS_AND_VOLTAGES, "BCR-Sout",    41, 6},
    // The one entry that reads no channel; its label keeps three blanks. It
    // stands in the current column.
    {NO_CHANNEL, Conversion::NOT_AVAILABLE, 0,         "mA", Page::CURRENTS_AND_VOLTAGES, "BCR-in   ",   22, 4},
};
// clang-format on

// Linear voltage channels: c = (raw - 10) * factor mV. Derived from the
// catalogue, one row per channel.
struct VoltageFactor {
  int channel;
  double factor;  // mV per count
};

namespace table_rules {

constexpr bool is_linear_voltage(const ChannelField& f) {
  return f.conversion == Conversion::VOLTAGE && f.channel != SIGNED_VOLTAGE_CHANNEL &&
         f.channel != OFFSET_VOLTAGE_CHANNEL;
}

// The first catalogue row of each linear voltage channel.
constexpr bool first_of_its_channel(std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    if (CHANNEL_CATALOGUE[i].channel == CHANNEL_CATALOGUE[index].channel &&
        is_linear_voltage(CHANNEL_CATALOGUE[i]))
      return false;
  }
  return true;
}

constexpr std::size_t linear_voltage_channels() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::size(CHANNEL_CATALOGUE); ++i)
    count += is_linear_voltage(CHANNEL_CATALOGUE[i]) && first_of_its_channel(i) ? 1 : 0;
  return count;
}

}  // namespace table_rules

inline constexpr auto VOLTAGE_FACTORS = [] {
  std::array<VoltageFactor, table_rules::linear_voltage_channels()> factors{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(CHANNEL_CATALOGUE); ++i) {
    const ChannelField& f = CHANNEL_CATALOGUE[i];
    if (table_rules::is_linear_voltage(f) && table_rules::first_of_its_channel(i))
      factors[n++] = {f.channel, f.scale};
  }
  return factors;
}();

// Numeric fields follow each other from column 3, 19 characters each.
inline constexpr int FIELD_COLUMNS[] = {3, 22, 41, 60};
inline constexpr int FIELD_WIDTH = 19;
inline constexpr int FIRST_FIELD_ROW = 4;
inline constexpr int LAST_FIELD_ROW = 12;

// --- Status bits --------------------------------------------------------------

enum class StatusItem : std::uint8_t {
  ANTENNA_2M,
  ANTENNA_70CM,
  RUDAK,
  S_BEACON,
  GB,
  EB,
  PSBAND_POWER,  // also the transponder setting
  PSBAND_STATUS,
  S_TRANSPONDER,
};

struct StatusBit {
  StatusItem item;
  std::size_t offset;
  std::uint8_t mask;
  const char* when_set;
  const char* when_clear;
};

// In StatusItem order. The antennas have opposite senses.
inline constexpr StatusBit STATUS_BITS[] = {
    {StatusItem::ANTENNA_2M, 449, 0x01, "HI", "LO"},
    {StatusItem::ANTENNA_70CM, 449, 0x02, "LO", "HI"},
    {StatusItem::RUDAK, 451, 0x01, "OFF", "ON"},
    {StatusItem::S_BEACON, 451, 0x10, "ON", "OFF"},
    {StatusItem::GB, 478, 0x01, "OFF", "ON"},
    {StatusItem::EB, 478, 0x10, "ON", "OFF"},
    {StatusItem::PSBAND_POWER, 478, 0x40, "LO", "HI"},
    {StatusItem::PSBAND_STATUS, 478, 0x80, "OFF", "ON"},
    {StatusItem::S_TRANSPONDER, 482, 0x40, "ON", "OFF"},
};

inline constexpr std::size_t MEMORY_ERROR_OFFSET = 470;
inline constexpr int MEMORY_ERROR_SHIFT = 5;  // the count is bits 7 to 5

// --- Transponder mode ---------------------------------------------------------

enum class Letter : std::uint8_t { FIRST, SECOND };

// Applied in order, a later step overriding an earlier one, to '-' '-'.
struct ModeLetterStep {
  std::size_t offset;
  std::uint8_t mask;
  bool when_set;  // the step applies when the bit is set (true) or clear (false)
  Letter letter;
  char sets;
};

inline constexpr ModeLetterStep MODE_LETTER_STEPS[] = {
    {478, 0x80, false, Letter::FIRST, 'B'},  // PSBand on
    {482, 0x10, true, Letter::FIRST, 'J'},
    {482, 0x40, true, Letter::SECOND, 'S'},  // S transponder
    {451, 0x10, true, Letter::SECOND, 'S'},  // S beacon
    {482, 0x80, true, Letter::FIRST, 'L'},
};

// The Communication page's power and AGC readings for each first mode letter;
// NOT_AVAILABLE: the transponder setting in place of a power, AGC_NOT_AVAILABLE
// in place of an AGC reading.
struct ModeReadings {
  char first_letter;
  Conversion power;
  Conversion agc;
};

inline constexpr ModeReadings MODE_READINGS[] = {
    {'B', Conversion::TX_POWER_B, Conversion::AGC_B},
    {'S', Conversion::TX_POWER_B, Conversion::AGC_B},
    {'L', Conversion::TX_POWER_L, Conversion::AGC_L},
    {'J', Conversion::TX_POWER_L, Conversion::NOT_AVAILABLE},
    {'-', Conversion::NOT_AVAILABLE, Conversion::NOT_AVAILABLE},  // also any other letter
};

// --- Page layouts -------------------------------------------------------------

struct PageFrame {
  Page page;
  const char* title;
  const char* heading_format;  // at (2, 3) in white; nullptr: no heading
  const char* headings[4];
};

// In Page order.
inline constexpr PageFrame PAGE_FRAMES[] = {
    {Page::TEMPERATURES,
     "Temperatures",
     "%15s   %16s   %16s   %16s",
     {"Temp. ARM 1", "Temp. ARM 2", "Temp. ARM 3", "Temp. Center"}},
    // The first heading is 16 characters long, hence the leading blank.
    {Page::CURRENTS_AND_VOLTAGES,
     "Currents and Voltages",
     " %15s   %15s   %16s   %16s",
     {"Panel Curr.   mA", "Current      mA", "Voltage       V", "Voltage       V"}},
    {Page::COMMUNICATION, "Communication", nullptr, {}},
};

// The Communication page's fields that show no channel value.
enum class CommunicationValue : std::uint8_t {
  MODE_LETTERS,         // "%s %c%c"
  COMMANDS,             // "%s %c%c%c%c", bytes 81 to 84
  STATUS,               // "%s %s"
  STATUS_PADDED,        // "%s %s  "
  MEMORY_ERRORS,        // "%s %u"
  TRANSPONDER_SETTING,  // "%s %-6s", only when the mode selects no power reading
  NO_AGC_READING,       // "%s %-6.1f" of AGC_NOT_AVAILABLE, only when the mode selects no AGC
};

struct CommunicationField {
  int column, row;
  const char* label;
  const char* unit;
  CommunicationValue value;
  StatusItem item;  // STATUS, STATUS_PADDED and TRANSPONDER_SETTING
};

inline constexpr std::size_t COMMAND_OFFSETS[] = {81, 82, 83, 84};

// clang-format off
inline constexpr CommunicationField COMMUNICATION_FIELDS[] = {
    {3,  4, "Mode    :",       "",   CommunicationValue::MODE_LETTERS,        {}},
    {21, 4, "Trsponder :",     "",   CommunicationValue::TRANSPONDER_SETTING, StatusItem::PSBAND_POWER},
    {40, 4, "Ant 2M   :",      "",   CommunicationValue::STATUS_PADDED,       StatusItem::ANTENNA_2M},
    {58, 4, "PSBand Status :", "",   CommunicationValue::STATUS_PADDED,       StatusItem::PSBAND_STATUS},
    {3,  5, "Command :",       "",   CommunicationValue::COMMANDS,            {}},
    {21, 5, AGC_LABEL,         "dB", CommunicationValue::NO_AGC_READING,      {}},
    {40, 5, "Ant 70cm :",      "",   CommunicationValue::STATUS_PADDED,       StatusItem::ANTENNA_70CM},
    {58, 5, "PSBand Power  :", "",   CommunicationValue::STATUS_PADDED,       StatusItem::PSBAND_POWER},
    {3,  7, "GB      :",       "",   CommunicationValue::STATUS,              StatusItem::GB},
    {40, 7, "Rudak   :",       "",   CommunicationValue::STATUS,              StatusItem::RUDAK},
    {58, 7, "Mem Err :",       "",   CommunicationValue::MEMORY_ERRORS,       {}},
    {3,  8, "EB      :",       "",   CommunicationValue::STATUS,              StatusItem::EB},
    {40, 8, "S-Xpndr :",       "",   CommunicationValue::STATUS,              StatusItem::S_TRANSPONDER},
    {58, 8, "S-Beacon:",       "",   CommunicationValue::STATUS,              StatusItem::S_BEACON},
};
// clang-format on

// --- Every field of the pages -----------------------------------------------------

// Where a page field's value comes from.
enum class FieldSource : std::uint8_t { CHANNEL, COMMUNICATION };

// One field that a page can show: a row of CHANNEL_CATALOGUE or of
// COMMUNICATION_FIELDS, with what a page row and an export column share.
struct PageField {
  Page page;
  int column, row;
  const char* label;  // as the page shows it, blanks and colon included
  const char* unit;   // "" when the page shows none
  FieldSource source;
  std::size_t index;  // into CHANNEL_CATALOGUE or COMMUNICATION_FIELDS
};

inline constexpr std::size_t PAGE_FIELD_COUNT =
    std::size(CHANNEL_CATALOGUE) + std::size(COMMUNICATION_FIELDS);

// Both tables as one, in reading order: page, row, column. Fields that share
// a place (the Communication page's alternatives) keep their table order.
inline constexpr auto PAGE_FIELDS = [] {
  std::array<PageField, PAGE_FIELD_COUNT> fields{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size(CHANNEL_CATALOGUE); ++i) {
    const ChannelField& f = CHANNEL_CATALOGUE[i];
    fields[n++] = {f.page, f.column, f.row, f.label, f.unit, FieldSource::CHANNEL, i};
  }
  for (std::size_t i = 0; i < std::size(COMMUNICATION_FIELDS); ++i) {
    const CommunicationField& f = COMMUNICATION_FIELDS[i];
    fields[n++] = {Page::COMMUNICATION,        f.column, f.row, f.label, f.unit,
                   FieldSource::COMMUNICATION, i};
  }
  const auto before = [](const PageField& a, const PageField& b) {
    if (a.page != b.page) return a.page < b.page;
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
  };
  for (std::size_t i = 1; i < n; ++i) {  // insertion sort: stable
    for (std::size_t j = i; j > 0 && before(fields[j], fields[j - 1]); --j) {
      const PageField moved = fields[j];
      fields[j] = fields[j - 1];
      fields[j - 1] = moved;
    }
  }
  return fields;
}();

// --- Rules of the tables --------------------------------------------------------

namespace table_rules {

constexpr std::size_t length(const char* text) {
  return std::string_view(text).size();
}

constexpr bool is_numeric_field(const ChannelField& f) {
  return f.conversion == Conversion::TEMPERATURE || f.conversion == Conversion::CURRENT ||
         f.conversion == Conversion::VOLTAGE || f.conversion == Conversion::NOT_AVAILABLE;
}

constexpr bool is_status_byte(std::size_t offset) {
  for (const StatusBit& bit : STATUS_BITS) {
    if (bit.offset == offset) return true;
  }
  for (const ModeLetterStep& step : MODE_LETTER_STEPS) {
    if (step.offset == offset) return true;
  }
  return offset == MEMORY_ERROR_OFFSET;
}

constexpr bool scale_fits(const ChannelField& f) {
  switch (f.conversion) {
    case Conversion::CURRENT:
      return f.scale == CURRENT_SCALE_FULL || f.scale == CURRENT_SCALE_HALF ||
             f.scale == CURRENT_SCALE_FIFTH;
    case Conversion::VOLTAGE:
      // Every row of a linear channel carries the one factor in VOLTAGE_FACTORS.
      if (!is_linear_voltage(f)) return f.scale == 0;
      for (const VoltageFactor& row : VOLTAGE_FACTORS) {
        if (row.channel == f.channel) return f.scale > 0 && row.factor == f.scale;
      }
      return false;
    default:
      return f.scale == 0;
  }
}

// Temperatures and Currents and Voltages: fields at the fixed columns, one
// field to a place, and no gap before a field in its row (the fields of a
// row are printed one after the other from column 3).
constexpr bool fits_grid(const ChannelField& f) {
  if (f.row < FIRST_FIELD_ROW || f.row > LAST_FIELD_ROW) return false;
  bool at_column = false;
  for (int column : FIELD_COLUMNS)
    at_column = at_column || column == f.column;
  if (!at_column) return false;
  int same_place = 0;
  bool left_neighbour = f.column == FIELD_COLUMNS[0];
  for (const ChannelField& other : CHANNEL_CATALOGUE) {
    if (other.page != f.page || other.row != f.row) continue;
    if (other.column == f.column) ++same_place;
    if (other.column == f.column - FIELD_WIDTH) left_neighbour = true;
  }
  return same_place == 1 && left_neighbour;
}

constexpr bool catalogue_holds() {
  for (const ChannelField& f : CHANNEL_CATALOGUE) {
    if (f.channel == NO_CHANNEL) {
      if (f.conversion != Conversion::NOT_AVAILABLE) return false;
    } else if (f.channel < 0 || channel_offset(f) >= zavor::BLOCK_SIZE ||
               is_status_byte(channel_offset(f))) {
      return false;
    }
    if (!scale_fits(f)) return false;
    if (is_numeric_field(f) && length(f.label) > 11) return false;
    if (f.page != Page::COMMUNICATION && (!is_numeric_field(f) || !fits_grid(f))) return false;
  }
  return true;
}
static_assert(catalogue_holds());

constexpr bool status_bits_in_order() {
  for (std::size_t i = 0; i < std::size(STATUS_BITS); ++i) {
    if (static_cast<std::size_t>(STATUS_BITS[i].item) != i) return false;
    if (STATUS_BITS[i].offset < CHANNEL_BASE || STATUS_BITS[i].offset >= zavor::BLOCK_SIZE)
      return false;
  }
  return true;
}
static_assert(status_bits_in_order());

constexpr bool page_frames_in_order() {
  for (std::size_t i = 0; i < std::size(PAGE_FRAMES); ++i) {
    if (static_cast<std::size_t>(PAGE_FRAMES[i].page) != i) return false;
    if (length(PAGE_FRAMES[i].title) > 80) return false;
  }
  return true;
}
static_assert(page_frames_in_order());

// Every reading a mode selects has its field on the Communication page.
constexpr bool readings_have_fields() {
  for (const ModeReadings& mode : MODE_READINGS) {
    for (Conversion reading : {mode.power, mode.agc}) {
      if (reading == Conversion::NOT_AVAILABLE) continue;
      bool found = false;
      for (const ChannelField& f : CHANNEL_CATALOGUE) {
        found = found || (f.page == Page::COMMUNICATION && f.conversion == reading);
      }
      if (!found) return false;
    }
  }
  return true;
}
static_assert(readings_have_fields());

}  // namespace table_rules

}  // namespace telemetry
