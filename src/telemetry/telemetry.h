// Telemetry presentation: the calibrations of the telemetry block, its
// readings, the three telemetry pages drawn from those readings and the text
// message blocks. The tables behind them are in catalogue.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/console.h"
#include "screen/screen.h"
#include "shared/shared.h"
#include "telemetry/catalogue.h"

namespace telemetry {

// --- Calibrations -----------------------------------------------------------
//
// Every conversion is evaluated in double precision and its result (and each
// intermediate that the voltage and B power steps name) is rounded to the
// nearest 32-bit float; the pages format that float. Both the double constants
// and the float rounding decide the shown tenth for some raw bytes.

float temperature_from_raw(std::uint8_t raw);
// Clamped at 0: raw bytes up to 15 give 0.
float current_from_raw(std::uint8_t raw, double scale);
// The channels of VOLTAGE_FACTORS, SIGNED_VOLTAGE_CHANNEL and
// OFFSET_VOLTAGE_CHANNEL; any other channel gives 0.
float voltage_from_raw(int channel, std::uint8_t raw);
float tx_power_b_from_raw(std::uint8_t raw);  // channel 32, W
float tx_power_l_from_raw(std::uint8_t raw);  // channel 1, W
float agc_b_from_raw(std::uint8_t raw);       // channel 36, dB
float agc_l_from_raw(std::uint8_t raw);       // channel 29, dB

// The two transponder mode letters, e.g. 'L' 'S', 'B' ' ', '-' ' '.
struct ModeLetters {
  char first;
  char second;
  bool operator==(const ModeLetters&) const = default;
};
ModeLetters transponder_mode(const zavor::TelemetryBlock& block);
// Bits 7 to 5 of byte 470: 0 to 7.
unsigned memory_error_count(const zavor::TelemetryBlock& block);
// The row of MODE_READINGS for the first mode letter.
const ModeReadings& readings_for(char first_letter);

// --- Readings -----------------------------------------------------------------

// Everything the three pages show for one telemetry block. The pages draw
// from it and from nothing else, so a page and any export of the same
// readings cannot disagree.
struct TelemetryReadings {
  // One per row of CHANNEL_CATALOGUE, in its order: the row's conversion of
  // its channel byte (0 for the row that reads no channel).
  std::array<float, std::size(CHANNEL_CATALOGUE)> values{};
  // One per StatusItem: whether its bit is set (STATUS_BITS gives the texts).
  std::array<bool, std::size(STATUS_BITS)> status_set{};
  ModeLetters mode{'-', ' '};
  unsigned memory_errors = 0;
  std::array<std::uint8_t, std::size(COMMAND_OFFSETS)> commands{};
  // What the first mode letter selects for the Communication page:
  // NOT_AVAILABLE shows the transponder setting in place of the power and
  // AGC_NOT_AVAILABLE in place of the AGC.
  Conversion power = Conversion::NOT_AVAILABLE;
  Conversion agc = Conversion::NOT_AVAILABLE;
};

TelemetryReadings read_telemetry(const zavor::TelemetryBlock& block);

const char* status_text(const TelemetryReadings& readings, StatusItem item);

// The value of one page field for one block. A number is the reading's
// float; its text is that float with one decimal, as the page shows it
// (without the page's padding). A text is the characters the page shows,
// the command bytes unchanged.
struct FieldValue {
  static constexpr std::size_t MAX_TEXT = 12;

  bool shown = false;     // false: the mode shows another field in its place
  bool numeric = false;   // number holds the value
  bool stand_in = false;  // AGC_NOT_AVAILABLE: shown as a number, yet no measurement
  float number = 0.0f;
  std::array<char, MAX_TEXT> characters{};
  std::size_t length = 0;

  std::string_view text() const { return {characters.data(), length}; }
};

FieldValue field_value(const TelemetryReadings& readings, const PageField& field);

// Calls visit(const PageField&, const FieldValue&) for every field of
// PAGE_FIELDS that the pages show for these readings, in reading order.
template <typename Visit>
void for_each_shown_value(const TelemetryReadings& readings, Visit&& visit) {
  for (const PageField& field : PAGE_FIELDS) {
    const FieldValue value = field_value(readings, field);
    if (value.shown) visit(field, value);
  }
}

// --- Pages ------------------------------------------------------------------

// Each draws the keys panel and its page over the whole data window of the
// console, and leaves the data window selected with the cursor at the
// column and row it had at entry.
void draw_temperatures_page(platform::Console& con, const TelemetryReadings& readings,
                            const screen::KeysPanel& panel);
void draw_currents_and_voltages_page(platform::Console& con, const TelemetryReadings& readings,
                                     const screen::KeysPanel& panel);
void draw_communication_page(platform::Console& con, const TelemetryReadings& readings,
                             const screen::KeysPanel& panel);

// --- Text blocks --------------------------------------------------------------

inline constexpr int TEXT_LINES = 8;
inline constexpr int LINE_LENGTH = 64;
static_assert(TEXT_LINES * LINE_LENGTH == zavor::BLOCK_SIZE);

// Bytes 32 to 126 are shown as themselves, every other byte as
// zavor::NON_PRINTABLE_MARK: CR, LF and BEL would move the cursor or ring
// instead of taking a place.
constexpr bool is_shown_as_itself(std::uint8_t byte) {
  return byte >= 32 && byte <= 126;
}

// The 512 bytes of a text block as 8 lines of 64 characters in the message
// block window; the data window selected at the end, cursor as at entry.
void draw_text_block(platform::Console& con, const zavor::Block& block,
                     const screen::KeysPanel& panel);

}  // namespace telemetry
