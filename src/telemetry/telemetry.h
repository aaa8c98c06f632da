// Telemetry presentation: the channel catalogue and calibrations of the
// telemetry block, the three telemetry pages and the text message blocks.
#pragma once

#include <cstdint>

#include "shared/shared.h"

namespace telemetry {

// --- Calibrations -----------------------------------------------------------
//
// Every conversion is evaluated in double precision and its result (and each
// intermediate that the voltage and B power steps name) is rounded to the
// nearest 32-bit float; the pages format that float. Both the double constants
// and the float rounding decide the shown tenth for some raw bytes.

// Channel n lies at byte CHANNEL_BASE + n of the telemetry block.
inline constexpr std::size_t CHANNEL_BASE = 384;

// Current scales in mA per count; half and fifth are the decimals 24.27 / 2
// and 24.27 / 5, not quotients of the double nearest 24.27.
inline constexpr double CURRENT_SCALE_FULL = 24.27;
inline constexpr double CURRENT_SCALE_HALF = 12.135;
inline constexpr double CURRENT_SCALE_FIFTH = 4.854;

// Linear voltage channels: c = (raw - 10) * factor mV.
struct VoltageFactor {
  int channel;
  double factor;  // mV per count
};
inline constexpr VoltageFactor VOLTAGE_FACTORS[] = {
    {0, 167}, {4, 79.5}, {8, 53.2}, {44, 66.8}, {48, 54}, {56, 78.5}, {60, 45.5},
};

// Shown as the AGC reading when the transponder mode selects none.
inline constexpr float AGC_NOT_AVAILABLE = -999.9f;

float temperature_from_raw(std::uint8_t raw);
// Clamped at 0: raw bytes up to 15 give 0.
float current_from_raw(std::uint8_t raw, double scale);
// Channels 0, 4, 8, 44, 48, 56, 60 (VOLTAGE_FACTORS), 68 (signed) and 69
// (offset form); any other channel gives 0.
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

// --- Pages ------------------------------------------------------------------

// Numeric fields at the cursor: the label left-aligned in 11 characters, the
// value in 6 with one decimal, two blanks.
void print_temperature_field(const char* label, int channel, const zavor::TelemetryBlock& block);
void print_current_field(const char* label, int channel, double scale,
                         const zavor::TelemetryBlock& block);
void print_voltage_field(const char* label, int channel, const zavor::TelemetryBlock& block);

// Each draws the keys panel and its page over the whole data window, and
// leaves the data window selected with the cursor at the column and row it
// had at entry.
void draw_temperatures_page(const zavor::TelemetryBlock& block);
void draw_currents_and_voltages_page(const zavor::TelemetryBlock& block);
void draw_communication_page(const zavor::TelemetryBlock& block);

// The 512 bytes of a text block as 8 lines of 64 characters in the message
// block window, NON_PRINTABLE_MARK for every byte outside 32 to 126; the data
// window selected at the end, cursor as at entry.
void draw_text_block(const zavor::Block& block);

}  // namespace telemetry
