// The readings of a block against the pages drawn from them: every field a
// page shows holds, in its cells, the reading formatted, for blocks that run
// every channel through all its raw bytes and for the sample capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/fake_platform.h"
#include "support/page_cells.h"
#include "telemetry/telemetry.h"

namespace {

using namespace telemetry;
using testing_support::drawn_value;
using testing_support::trimmed;

std::string printf_one_decimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

class ReadingsTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  const screen::KeysPanel panel = testing_support::data_mode_panel();

  // Draws each page from the block's readings and checks every field of it;
  // gives the number of fields checked.
  int expect_pages_show_readings(const zavor::TelemetryBlock& block, const std::string& name) {
    const TelemetryReadings readings = read_telemetry(block);
    int checked = 0;
    for (Page page : {Page::TEMPERATURES, Page::CURRENTS_AND_VOLTAGES, Page::COMMUNICATION}) {
      bool drawn = false;
      for (const PageField& field : PAGE_FIELDS) {
        if (field.page != page) continue;
        if (!drawn) testing_support::draw_page_of(fake.console, field, readings, panel);
        drawn = true;
        const FieldValue value = field_value(readings, field);
        if (!value.shown) continue;
        const std::string where = name + ", " + field.label;
        EXPECT_EQ(drawn_value(fake.console, field), trimmed(value.text())) << where;
        if (value.numeric && field.source == FieldSource::CHANNEL) {
          EXPECT_EQ(std::string(value.text()), printf_one_decimal(value.number)) << where;
          EXPECT_EQ(value.number, readings.values[field.index]) << where;
        }
        ++checked;
      }
    }
    return checked;
  }
};

// Exactly one field of each place shows: the Communication page's power
// place has three candidates and its AGC place three.
void expect_one_field_per_place(const TelemetryReadings& readings, const std::string& name) {
  for (const PageField& field : PAGE_FIELDS) {
    int shown = 0;
    for (const PageField& other : PAGE_FIELDS) {
      if (other.page == field.page && other.column == field.column && other.row == field.row)
        shown += field_value(readings, other).shown ? 1 : 0;
    }
    EXPECT_EQ(shown, 1) << name << ", " << field.label;
  }
}

// Every byte of the block set to one value: each channel runs through all its
// raw bytes, and the status bytes with them through every transponder mode.
TEST_F(ReadingsTest, EveryFieldOfEveryPageShowsItsReadingForEveryRawByte) {
  int checked = 0;
  for (int raw = 0; raw <= 255; ++raw) {
    zavor::TelemetryBlock block;
    block.fill(static_cast<std::uint8_t>(raw));
    const std::string name = "raw " + std::to_string(raw);
    checked += expect_pages_show_readings(block, name);
    expect_one_field_per_place(read_telemetry(block), name);
  }
  // Each block shows every field but the four power and AGC alternatives
  // that its mode leaves out.
  EXPECT_EQ(checked, 256 * static_cast<int>(PAGE_FIELD_COUNT - 4));
}

TEST_F(ReadingsTest, SampleCapturePagesShowTheirReadings) {
  std::ifstream file(ZAVOR_SAMPLE_CAPTURE, std::ios::binary);
  ASSERT_TRUE(file) << ZAVOR_SAMPLE_CAPTURE;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_EQ(bytes.size() % zavor::BLOCK_SIZE, 0u);
  int telemetry_blocks = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += zavor::BLOCK_SIZE) {
    if (std::string_view(&bytes[offset], 6) != "Q  HI,") continue;
    zavor::TelemetryBlock block;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), block.size(), block.begin());
    const std::string name = "block at " + std::to_string(offset);
    EXPECT_EQ(expect_pages_show_readings(block, name), static_cast<int>(PAGE_FIELD_COUNT - 4))
        << name;
    expect_one_field_per_place(read_telemetry(block), name);
    ++telemetry_blocks;
  }
  EXPECT_EQ(telemetry_blocks, 4);
}

// A few readings of the sample's first Q block, worked out by hand, so that
// the comparison above cannot pass on two equally wrong sides.
TEST_F(ReadingsTest, SampleValuesWorkedOutByHand) {
  zavor::TelemetryBlock block{};
  block[384 + 34] = 148;  // Panel 1: (148 - 120) / 1.71
  block[384 + 7] = 38;    // 14V-st current: 23 * 24.27
  block[384 + 68] = 19;   // BCR-sin: 29100 + 1900 mV
  block[478] = 0x10;      // mode B
  block[384 + 32] = 55;   // Tx-PwrB: 232 * 232 / 1796
  block[384 + 36] = 157;  // Rx-AGC B: 86 * 86 / 2465
  const TelemetryReadings readings = read_telemetry(block);
  const struct {
    Page page;
    const char* label;
    const char* text;
  } cases[] = {
      {Page::TEMPERATURES, "Panel 1", "16.4"},
      {Page::CURRENTS_AND_VOLTAGES, "14V-st", "558.2"},
      {Page::CURRENTS_AND_VOLTAGES, "BCR-sin", "31.0"},
      {Page::COMMUNICATION, "Tx-PwrB W :", "30.0"},
      {Page::COMMUNICATION, "Mode    :", "B "},
      {Page::COMMUNICATION, "Rx-AGC dB :", "3.0"},
  };
  for (const auto& c : cases) {
    bool found = false;
    for (const PageField& field : PAGE_FIELDS) {
      if (field.page != c.page || std::string_view(field.label) != c.label) continue;
      const FieldValue value = field_value(readings, field);
      if (!value.shown) continue;
      EXPECT_EQ(value.text(), c.text) << c.label;
      found = true;
      break;
    }
    EXPECT_TRUE(found) << c.label;
  }
}

TEST(Catalogue, VoltageFactorsComeFromTheCatalogue) {
  const VoltageFactor expected[] = {{0, 167}, {4, 79.5},  {8, 53.2}, {44, 66.8},
                                    {48, 54}, {56, 78.5}, {60, 45.5}};
  ASSERT_EQ(VOLTAGE_FACTORS.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(VOLTAGE_FACTORS[i].channel, expected[i].channel) << i;
    EXPECT_EQ(VOLTAGE_FACTORS[i].factor, expected[i].factor) << i;
  }
}

TEST(Catalogue, PageFieldsHoldEveryRowOnceInReadingOrder) {
  std::vector<int> channel_rows(std::size(CHANNEL_CATALOGUE));
  std::vector<int> communication_rows(std::size(COMMUNICATION_FIELDS));
  for (std::size_t i = 0; i < PAGE_FIELDS.size(); ++i) {
    const PageField& f = PAGE_FIELDS[i];
    ++(f.source == FieldSource::CHANNEL ? channel_rows : communication_rows)[f.index];
    if (i == 0) continue;
    const PageField& p = PAGE_FIELDS[i - 1];
    EXPECT_LE(std::tuple(p.page, p.row, p.column), std::tuple(f.page, f.row, f.column)) << i;
  }
  for (int count : channel_rows)
    EXPECT_EQ(count, 1);
  for (int count : communication_rows)
    EXPECT_EQ(count, 1);
}

}  // namespace
