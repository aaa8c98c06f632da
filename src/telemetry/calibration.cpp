// Conversions of raw channel bytes and status bits of the telemetry block.
#include "telemetry/telemetry.h"

namespace telemetry {

// Each formula is computed in double and rounded once to float where the
// calibration keeps a float; static_cast<float> rounds to nearest, ties to even.

float temperature_from_raw(std::uint8_t raw) {
  // The subtraction is done in int, so raw values below 120 give negative temperatures.
  return static_cast<float>((raw - 120) / 1.71);
}

float current_from_raw(std::uint8_t raw, double scale) {
  const float current = static_cast<float>((raw - 15) * scale);
  // Counts below 15 would come out negative and are shown as zero.
  return current < 0.0f ? 0.0f : current;
}

float voltage_from_raw(int channel, std::uint8_t raw) {
  float millivolts = 0.0f;
  if (channel == SIGNED_VOLTAGE_CHANNEL) {
    // Reads the byte as two's complement: 200 becomes -56, hence 23500 mV.
    const int s = raw > 127 ? raw - 256 : raw;
    millivolts = static_cast<float>(29100 + 100 * s);
  } else if (channel == OFFSET_VOLTAGE_CHANNEL) {
    // The threshold of this channel is 63, not 127.
    const int s = raw > 63 ? raw - 256 : raw;
    // Raw 63 gives 16240 mV, but 64 wraps to -192 and gives 11140 mV.
    millivolts = static_cast<float>(14980 + 20 * s);
  } else {
    // A channel without a row keeps 0 mV; raw values below 10 give a negative voltage.
    for (const VoltageFactor& row : VOLTAGE_FACTORS) {
      if (row.channel == channel) millivolts = static_cast<float>((raw - 10) * row.factor);
    }
  }
  return static_cast<float>(millivolts / 1000.0);
}

float tx_power_b_from_raw(std::uint8_t raw) {
  const float d = static_cast<float>(287 - raw);
  const float p = static_cast<float>(static_cast<double>(d) * d);
  return static_cast<float>(p / 1796.0);
}

float tx_power_l_from_raw(std::uint8_t raw) {
  const int d = 261 - raw;
  // The product is an exact int; the double divisor keeps the fraction.
  return static_cast<float>(d * d / 724.0);
}

float agc_b_from_raw(std::uint8_t raw) {
  const int d = raw - 71;
  // Squaring makes the curve symmetric about 71: raw 61 and 81 both give 100 / 2465.
  return static_cast<float>(d * d / 2465.0);
}

float agc_l_from_raw(std::uint8_t raw) {
  const int d = raw - 75;
  return static_cast<float>(d * d / 1125.0);
}

ModeLetters transponder_mode(const zavor::TelemetryBlock& block) {
  ModeLetters mode{'-', '-'};
  for (const ModeLetterStep& step : MODE_LETTER_STEPS) {
    const bool set = (block[step.offset] & step.mask) != 0;
    // Later steps overwrite earlier letters, so with both bits active 'L' replaces 'B'.
    if (set != step.when_set) continue;
    (step.letter == Letter::FIRST ? mode.first : mode.second) = step.sets;
  }
  // A lone second letter moves to the front, so readings_for can select by it; with no letters the
  // result is '-' and a blank.
  if (mode.first == '-') {
    mode.first = mode.second;
    mode.second = ' ';
  }
  if (mode.second == '-') mode.second = ' ';
  return mode;
}

unsigned memory_error_count(const zavor::TelemetryBlock& block) {
  return static_cast<unsigned>(block[MEMORY_ERROR_OFFSET] >> MEMORY_ERROR_SHIFT);
}

const ModeReadings& readings_for(char first_letter) {
  for (const ModeReadings& row : MODE_READINGS) {
    if (row.first_letter == first_letter) return row;
  }
  // The fallback is taken by position, so the '-' row must stay last in the table.
  return MODE_READINGS[std::size(MODE_READINGS) - 1];
}

}  // namespace telemetry
