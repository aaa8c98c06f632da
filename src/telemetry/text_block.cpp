// Text message blocks: 8 lines of 64 characters in the message block window.
#include "platform/console.h"
#include "screen/screen.h"
#include "telemetry/telemetry.h"

namespace telemetry {
namespace {

constexpr int TEXT_LINES = 8;
constexpr int LINE_LENGTH = 64;
constexpr int TEXT_COLUMN = 3;  // one blank column inside the frame
static_assert(TEXT_LINES * LINE_LENGTH == zavor::BLOCK_SIZE);

}  // namespace

void draw_text_block(const zavor::Block& block) {
  auto& con = platform::console();
  const int column = con.cursor_column();
  const int row = con.cursor_row();
  screen::draw_keys_panel();
  screen::draw_message_frame();
  for (int line = 0; line < TEXT_LINES; ++line) {
    con.move_cursor(TEXT_COLUMN, line + 2);
    for (int i = 0; i < LINE_LENGTH; ++i) {
      const std::uint8_t byte = block[static_cast<std::size_t>(line * LINE_LENGTH + i)];
      // CR, LF and BEL would move the cursor or ring instead of taking a place.
      con.put_char(byte >= 32 && byte <= 126 ? byte : zavor::NON_PRINTABLE_MARK);
    }
  }
  screen::select_data_window();
  con.move_cursor(column, row);
}

}  // namespace telemetry
