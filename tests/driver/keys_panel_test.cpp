// The keys panel as the program's state makes it: walked from the key
// command table, drawn on the grid.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "platform/console.h"
#include "support/fake_platform.h"
#include "support/screen_text.h"

namespace {

using testing_support::framed;
using namespace zavor;

// One program state and the panel it must give: which block kinds have been seen, the modem mode
// and the radio port. Each string in rows is twelve characters long, as the panel spans screen
// columns 1 to 12.
struct PanelCase {
  const char* name;
  bool q_seen, l_seen, m_seen, n_seen;
  ModemMode mode;
  std::int16_t dsp;
  const char* rows[10];  // columns 1-12 of screen rows 1-10
};

// The telemetry rows need both a Q block and data mode: the third case has seen Q but is in
// MODE_RTTY, so they are blank. The text row joins the letters seen, L and N giving L/N text. With
// dsp 2 the B/W/R row goes and F10 stays.
const PanelCase panel_cases[] = {
    {"first_block_nothing_seen",
     false,
     false,
     false,
     false,
     MODE_DATA,
     1,
     {"+Valid keys+", "|          |", "|          |", "|          |", "|          |",
      "|          |", "|          |", "|B/W/R     |", "|F10 Quit  |", "+----------+"}},
    {"telemetry_and_texts_in_data_mode",
     true,
     true,
     false,
     true,
     MODE_DATA,
     1,
     {"+Valid keys+", "|Communic. |", "|NaVigat.  |", "|Power     |", "|Temps     |",
      "|L/N text  |", "|          |", "|B/W/R     |", "|F10 Quit  |", "+----------+"}},
    {"telemetry_rows_gone_outside_data_mode",
     true,
     false,
     true,
     false,
     MODE_RTTY,
     1,
     {"+Valid keys+", "|          |", "|          |", "|          |", "|          |",
      "|M text    |", "|          |", "|B/W/R     |", "|F10 Quit  |", "+----------+"}},
    {"second_radio_port_has_no_mode_keys",
     false,
     true,
     true,
     true,
     MODE_DATA,
     2,
     {"+Valid keys+", "|          |", "|          |", "|          |", "|          |",
      "|L/M/N text|", "|          |", "|          |", "|F10 Quit  |", "+----------+"}},
};

// GoogleTest finds this by argument lookup and prints the name in a failure instead of the
// struct's bytes.
void PrintTo(const PanelCase& c, std::ostream* os) {
  *os << c.name;
}

class KeysPanelTest : public ::testing::TestWithParam<PanelCase> {
 protected:
  testing_support::FakePlatform fake;
  // Must follow fake: members are built in order of declaration, and this one takes fake.machine.
  driver::Program program{fake.machine};
  void SetUp() override { fake.console.set_background(platform::BLUE); }
};

TEST_P(KeysPanelTest, ShowsRowsForState) {
  const PanelCase& c = GetParam();
  auto& seen = program.blocks.block_seen;
  seen[BLOCK_Q] = c.q_seen;
  seen[BLOCK_L] = c.l_seen;
  seen[BLOCK_M] = c.m_seen;
  seen[BLOCK_N] = c.n_seen;
  program.link.modem_mode = c.mode;
  program.settings.dsp_port = c.dsp;
  // Leftovers in the panel must go.
  fake.console.write("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  screen::draw_keys_panel(fake.console, driver::keys_panel(program));
  for (int row = 1; row <= 10; ++row)
    EXPECT_EQ(framed(fake.console, 1, row, 12), c.rows[row - 1]) << row;
  EXPECT_EQ(fake.console.window_left(), 1);
  EXPECT_EQ(fake.console.window_bottom(), 11);
  EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, KeysPanelTest, ::testing::ValuesIn(panel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test on the parameterised fixture: no case is set here, so GetParam must not be called.
TEST_F(KeysPanelTest, LettersAreYellow) {
  program.blocks.block_seen[BLOCK_Q] = true;
  program.blocks.block_seen[BLOCK_L] = true;
  program.blocks.block_seen[BLOCK_M] = true;
  program.link.modem_mode = MODE_DATA;
  screen::draw_keys_panel(fake.console, driver::keys_panel(program));
  // The high four bits are the blue background, the low four the text colour: 0x1E is 1 and 14,
  // yellow on blue.
  constexpr std::uint8_t GREY = 0x17, WHITE = 0x1F, YELLOW = 0x1E;
  // Row 6 reads L/M text here, so columns 2 and 4 are yellow and the slash between them grey. In
  // NaVigat. the key letter is the V in column 4.
  struct {
    int column, row;
    std::uint8_t attr;
  } const cells[] = {
      {2, 2, YELLOW}, {3, 2, GREY},   {2, 3, GREY},   {4, 3, YELLOW}, {5, 3, GREY},
      {2, 4, YELLOW}, {2, 5, YELLOW}, {2, 6, YELLOW}, {3, 6, GREY},   {4, 6, YELLOW},
      {5, 6, GREY},   {2, 8, YELLOW}, {3, 8, GREY},   {4, 8, YELLOW}, {6, 8, YELLOW},
      {2, 9, YELLOW}, {4, 9, YELLOW}, {5, 9, GREY},   {2, 1, WHITE},  {1, 1, GREY},
  };
  for (const auto& cell : cells) {
    EXPECT_EQ(fake.console.cell(cell.column, cell.row).attr, cell.attr)
        << cell.column << "," << cell.row;
  }
}

}  // namespace
