// Text message blocks in the message block window.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "shared/shared.h"
#include "support/fake_platform.h"
#include "support/page_cells.h"
#include "telemetry/telemetry.h"

namespace {

// The frame stands at column 13 with one blank column inside it, which puts the text at 15.
constexpr int TEXT_LEFT = 15;  // screen column of the text's column 1
constexpr char MARK = static_cast<char>(zavor::NON_PRINTABLE_MARK);

class TextBlockTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  const screen::KeysPanel panel = testing_support::data_mode_panel();
  void SetUp() override {
    fake.console.set_background(platform::BLUE);
    fake.console.set_text_colour(platform::LIGHT_GREY);
  }
};

TEST_F(TextBlockTest, PrintableBlockFillsEightLinesInsideTheFrame) {
  zavor::Block block;
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::uint8_t>(32 + i % 95);
  block[0] = 'L';
  block[1] = ' ';
  telemetry::draw_text_block(fake.console, block, panel);

  for (int line = 0; line < 8; ++line) {
    std::string expected;
    for (int i = 0; i < 64; ++i)
      expected += static_cast<char>(block[line * 64 + i]);
    // Row 1 is the frame's top edge, so the lines take rows 2 to 9.
    const int row = line + 2;
    EXPECT_EQ(fake.console.text_at(TEXT_LEFT, row, 64), expected) << "line " << line + 1;
    // One blank column between the frame and the text on either side.
    EXPECT_EQ(fake.console.text_at(13, row, 2), "\xB3 ") << "line " << line + 1;
    // The text's 64 columns end at 78, leaving 79 blank and 80 for the frame.
    EXPECT_EQ(fake.console.text_at(79, row, 2), " \xB3") << "line " << line + 1;
    for (int column = 13; column <= 80; ++column) {
      // Background 1 (blue) in the high half, text colour 7 (light grey) in the low half, as
      // SetUp() chose them.
      EXPECT_EQ(fake.console.cell(column, row).attr, 0x17)
          << "column " << column << ", row " << row;
    }
  }
  EXPECT_EQ(fake.console.text_at(TEXT_LEFT, 2, 2), "L ");
  // The 13 letters are centred in 68 columns: (68 - 13) / 2 = 27.
  EXPECT_EQ(fake.console.text_at(13, 1, 68).substr(27, 13), "Message Block");
  EXPECT_EQ(fake.console.text_at(1, 1, 12), "\xDAValid keys\xBF");
  EXPECT_EQ(fake.console.text_at(2, 2, 10), "Communic. ");
}

TEST_F(TextBlockTest, BytesOutsidePrintableRangeShowTheMarkInTheirPlace) {
  zavor::Block block;
  block.fill('.');
  // Line 1: CR and LF among text; line 2: BEL, NUL and the range 127 to 255.
  const std::string line1 = "N ab\r\ncd";
  for (std::size_t i = 0; i < line1.size(); ++i)
    block[i] = static_cast<std::uint8_t>(line1[i]);
  // Both edges of the printable range, 32 and 126, with their neighbours 31 and 127 outside it.
  const std::uint8_t line2[] = {7, 0, 31, 32, 126, 127, 128, 200, 254, 255};
  for (std::size_t i = 0; i < sizeof line2; ++i)
    block[64 + i] = line2[i];
  block[511] = 13;
  telemetry::draw_text_block(fake.console, block, panel);

  EXPECT_EQ(fake.console.text_at(TEXT_LEFT, 2, 64),
            "N ab" + std::string(2, MARK) + "cd" + std::string(56, '.'));
  EXPECT_EQ(fake.console.text_at(TEXT_LEFT, 3, 64),
            std::string(3, MARK) + " ~" + std::string(5, MARK) + std::string(54, '.'));
  EXPECT_EQ(fake.console.text_at(TEXT_LEFT, 9, 64), std::string(63, '.') + MARK);
  for (int row = 4; row <= 8; ++row) {
    EXPECT_EQ(fake.console.text_at(TEXT_LEFT, row, 64), std::string(64, '.')) << "row " << row;
  }
  EXPECT_EQ(fake.console.bell_count(), 0);
}

}  // namespace
