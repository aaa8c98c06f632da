// Text message blocks: 8 lines of 64 characters in the message block window.
#include "platform/console.h"
#include "screen/screen.h"
#include "telemetry/telemetry.h"

namespace telemetry {
namespace {

constexpr int TEXT_COLUMN = 3;  // one blank column inside the frame

}  // namespace

void draw_text_block(platform::Console& con, const zavor::Block& block,
                     const screen::KeysPanel& panel) {
  const int column = con.cursor_column();
  const int row = con.cursor_row();
  screen::draw_keys_panel(con, panel);
  screen::draw_message_frame(con);
  for (int line = 0; line < TEXT_LINES; ++line) {
    con.move_cursor(TEXT_COLUMN, line + 2);
    for (int i = 0; i < LINE_LENGTH; ++i) {
      const std::size_t index = static_cast<std::size_t>(line) * LINE_LENGTH + i;
      const std::uint8_t byte = block[index];
      con.put_char(is_shown_as_itself(byte) ? byte : zavor::NON_PRINTABLE_MARK);
    }
  }
  screen::select_data_window(con);
  con.move_cursor(column, row);
}

}  // namespace telemetry
