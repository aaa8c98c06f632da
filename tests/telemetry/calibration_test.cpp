// The calibrations against values worked out by hand from the formulas: the
// shown tenth is what matters, and the rows are the raw bytes where a
// single-precision constant, a skipped rounding to float, a wrong tie rule or
// a wrong threshold would show another digit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "telemetry/telemetry.h"

namespace {

using namespace telemetry;

// Widening a float to double is exact, so the only rounding to a tenth is the one printf makes on
// the stored float.
std::string shown(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

// The conversions run while the table is built, so value already holds the result; name only
// labels a failure.
struct ConversionCase {
  const char* name;
  float value;
  const char* shown;
};

TEST(Calibration, ShownValuesAtTheEdges) {
  // The current rows fit 24.27 per count above 15 at full scale: raw 255 is 240 * 24.27 = 5824.8,
  // and raw 16 is 24.27, shown as 24.3. Half and fifth scale divide that step by 2 and 5. For
  // channel 68, raw 128 stands for -128 and raw 255 for -1, hence 16.3 and 29.0 around the 29.1 of
  // raw 0. For channel 69 the wrap makes raw 64 count as -192, so the value drops from 16.2 to
  // 11.1 between raw 63 and 64.
  const ConversionCase cases[] = {
      {"temperature raw 119", temperature_from_raw(119), "-0.6"},
      {"temperature raw 120", temperature_from_raw(120), "0.0"},
      {"temperature raw 121", temperature_from_raw(121), "0.6"},
      {"temperature raw 0", temperature_from_raw(0), "-70.2"},
      {"temperature raw 255", temperature_from_raw(255), "78.9"},

      // Clamp at zero, and the first count above it.
      {"current full raw 0", current_from_raw(0, CURRENT_SCALE_FULL), "0.0"},
      {"current half raw 14", current_from_raw(14, CURRENT_SCALE_HALF), "0.0"},
      {"current fifth raw 15", current_from_raw(15, CURRENT_SCALE_FIFTH), "0.0"},
      {"current full raw 16", current_from_raw(16, CURRENT_SCALE_FULL), "24.3"},
      {"current half raw 16", current_from_raw(16, CURRENT_SCALE_HALF), "12.1"},
      {"current fifth raw 16", current_from_raw(16, CURRENT_SCALE_FIFTH), "4.9"},
      {"current full raw 255", current_from_raw(255, CURRENT_SCALE_FULL), "5824.8"},
      {"current half raw 255", current_from_raw(255, CURRENT_SCALE_HALF), "2912.4"},
      {"current fifth raw 255", current_from_raw(255, CURRENT_SCALE_FIFTH), "1165.0"},
      // 364.05 becomes the float 364.0499878: a result kept in double shows 364.1.
      {"current full raw 30", current_from_raw(30, CURRENT_SCALE_FULL), "364.0"},
      {"current fifth raw 90", current_from_raw(90, CURRENT_SCALE_FIFTH), "364.0"},
      {"current fifth raw 40", current_from_raw(40, CURRENT_SCALE_FIFTH), "121.3"},
      // The float 121.3499985; with single-precision scales it is 121.35001.
      {"current full raw 20", current_from_raw(20, CURRENT_SCALE_FULL), "121.3"},
      {"current half raw 25", current_from_raw(25, CURRENT_SCALE_HALF), "121.3"},
      // Exact ties go to the even tenth.
      {"current full raw 90", current_from_raw(90, CURRENT_SCALE_FULL), "1820.2"},
      {"current full raw 40", current_from_raw(40, CURRENT_SCALE_FULL), "606.8"},
      {"tx power L raw 80", tx_power_l_from_raw(80), "45.2"},
      {"voltage 48 raw 135", voltage_from_raw(48, 135), "6.8"},

      // Below the offset of 10 counts: negative, no clamp, the sign kept.
      {"voltage 0 raw 0", voltage_from_raw(0, 0), "-1.7"},
      {"voltage 4 raw 0", voltage_from_raw(4, 0), "-0.8"},
      {"voltage 60 raw 9", voltage_from_raw(60, 9), "-0.0"},
      {"voltage 0 raw 10", voltage_from_raw(0, 10), "0.0"},
      // A result kept in double shows 8.3 and 8.0.
      {"voltage 0 raw 60", voltage_from_raw(0, 60), "8.4"},
      {"voltage 4 raw 110", voltage_from_raw(4, 110), "7.9"},
      {"voltage 8 raw 198", voltage_from_raw(8, 198), "10.0"},
      {"voltage 44 raw 135", voltage_from_raw(44, 135), "8.4"},
      {"voltage 56 raw 188", voltage_from_raw(56, 188), "14.0"},
      // Channel 68 is a signed byte; channel 69 wraps above 63.
      {"voltage 68 raw 0", voltage_from_raw(68, 0), "29.1"},
      {"voltage 68 raw 127", voltage_from_raw(68, 127), "41.8"},
      {"voltage 68 raw 128", voltage_from_raw(68, 128), "16.3"},
      {"voltage 68 raw 255", voltage_from_raw(68, 255), "29.0"},
      {"voltage 69 raw 63", voltage_from_raw(69, 63), "16.2"},
      {"voltage 69 raw 64", voltage_from_raw(69, 64), "11.1"},
      {"voltage 69 raw 0", voltage_from_raw(69, 0), "15.0"},
      {"voltage 69 raw 255", voltage_from_raw(69, 255), "15.0"},
      {"voltage 69 raw 127", voltage_from_raw(69, 127), "12.4"},
      {"voltage of a channel without calibration", voltage_from_raw(5, 200), "0.0"},

      {"tx power B raw 0", tx_power_b_from_raw(0), "45.9"},
      {"tx power B raw 255", tx_power_b_from_raw(255), "0.6"},
      {"tx power L raw 0", tx_power_l_from_raw(0), "94.1"},
      {"tx power L raw 255", tx_power_l_from_raw(255), "0.0"},
      {"AGC B raw 0", agc_b_from_raw(0), "2.0"},
      {"AGC B raw 71", agc_b_from_raw(71), "0.0"},
      {"AGC B raw 252", agc_b_from_raw(252), "13.3"},
      {"AGC B raw 253", agc_b_from_raw(253), "13.4"},
      {"AGC B raw 255", agc_b_from_raw(255), "13.7"},
      {"AGC L raw 0", agc_l_from_raw(0), "5.0"},
      {"AGC L raw 75", agc_l_from_raw(75), "0.0"},
      {"AGC L raw 255", agc_l_from_raw(255), "28.8"},
      {"AGC not available", AGC_NOT_AVAILABLE, "-999.9"},
  };
  // EXPECT lets the remaining rows run after a mismatch. The left side is a std::string, so the
  // text is compared and not the pointers.
  for (const ConversionCase& c : cases)
    EXPECT_EQ(shown(c.value), c.shown) << c.name;
}

// Compares for exact equality on purpose: a tolerance would hide the last-bit differences that
// change a shown tenth.
TEST(Calibration, ResultsAreTheNearestFloats) {
  // The stored floats themselves, where the shown digit hinges on them.
  EXPECT_EQ(current_from_raw(30, CURRENT_SCALE_FULL), 364.05f);
  // Compared as doubles, because the float nearest to 364.05 lies just below it, at 364.0499878.
  // That is why the table expects 364.0 and not 364.1.
  EXPECT_LT(static_cast<double>(current_from_raw(30, CURRENT_SCALE_FULL)), 364.05);
  EXPECT_EQ(current_from_raw(20, CURRENT_SCALE_FULL), 121.35f);
  // The same with 121.35, whose nearest float is 121.3499985 and shows as 121.3.
  EXPECT_LT(static_cast<double>(current_from_raw(20, CURRENT_SCALE_FULL)), 121.35);
  // 1820.25 is exact in binary, a true tie between 1820.2 and 1820.3, and the even digit wins.
  EXPECT_EQ(current_from_raw(90, CURRENT_SCALE_FULL), 1820.25f);
  // Raw 9 is one count below the offset of 10, so this is a single negative step; it rounds to
  // zero but keeps its sign, which the table shows as "-0.0".
  EXPECT_EQ(voltage_from_raw(60, 9), -0.0455f);
  // The marker is far below the AGC results in the table, which run from 0.0 to 28.8.
  EXPECT_EQ(AGC_NOT_AVAILABLE, -999.9f);
}

struct ModeCase {
  const char* name;
  // In the order of the columns below; the numbers are the indexes of these bytes in the telemetry
  // block.
  std::uint8_t byte_451, byte_478, byte_482;
  ModeLetters expected;
};

// The rows pin down one bit per source: 0x10 of byte 451 is the S beacon, 0x80 of byte 478 turns B
// off when set, and in byte 482 0x10 is J, 0x40 the S transponder and 0x80 L. L wins over J and J
// over B for the first letter; S comes second, or first when none of them is on, and a dash means
// no mode. So 0xD0 in byte 482 sets L, S and J together and gives L, S.
TEST(Calibration, TransponderModeLetters) {
  const ModeCase cases[] = {
      {"no mode bit", 0x00, 0x80, 0x00, {'-', ' '}},
      {"other bits of the bytes do not count", 0xEF, 0xFF, 0x2F, {'-', ' '}},
      {"PSBand on: B", 0x00, 0x00, 0x00, {'B', ' '}},
      {"B with other bits of byte 478", 0x00, 0x7F, 0x00, {'B', ' '}},
      {"J overrides B", 0x00, 0x00, 0x10, {'J', ' '}},
      {"L overrides J and B, S transponder", 0x00, 0x00, 0xD0, {'L', 'S'}},
      {"L alone", 0x00, 0x80, 0x80, {'L', ' '}},
      {"B with the S transponder", 0x00, 0x00, 0x40, {'B', 'S'}},
      {"J with the S beacon", 0x10, 0x80, 0x10, {'J', 'S'}},
      {"S beacon alone moves S first", 0x10, 0x80, 0x00, {'S', ' '}},
      {"S transponder alone moves S first", 0x00, 0x80, 0x40, {'S', ' '}},
  };
  for (const ModeCase& c : cases) {
    // Starts from zeros, which by itself means B, because B is on while its bit is clear. A case
    // that wants no B must set 0x80 in byte 478.
    zavor::TelemetryBlock block{};
    block[451] = c.byte_451;
    block[478] = c.byte_478;
    block[482] = c.byte_482;
    const ModeLetters mode = transponder_mode(block);
    // Joined into one string so that a failure prints both letters.
    EXPECT_EQ(std::string({mode.first, mode.second}),
              std::string({c.expected.first, c.expected.second}))
        << c.name;
  }
}

// 0xA0 is 1010 0000 in binary, so its top three bits are 101, a count of 5. 0x1F fills the five
// low bits and must still give 0, and 0x20 is the lowest bit that counts.
TEST(Calibration, MemoryErrorCountIsTheTopThreeBits) {
  const struct {
    std::uint8_t byte_470;
    unsigned count;
  } cases[] = {{0xFF, 7}, {0x1F, 0}, {0x20, 1}, {0xA0, 5}, {0x00, 0}};
  for (const auto& c : cases) {
    zavor::TelemetryBlock block{};
    block[470] = c.byte_470;
    // Converted to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(memory_error_count(block), c.count) << "byte 470 = " << int{c.byte_470};
  }
}

}  // namespace
