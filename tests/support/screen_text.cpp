/*
 * Copies console cells as text, turning box-drawing codes into ASCII so expectations are readable.
 */
#include "support/screen_text.h"

#include <cstdint>

#include "platform/console.h"

namespace testing_support {

std::string framed(const platform::Console& con, int column, int row, int count) {
  std::string text = con.text_at(column, row, count);
  for (char& c : text) {
    // Where char is signed, 0xDA would be negative and match no case without the cast.
    switch (static_cast<std::uint8_t>(c)) {
      case 0xDA:
      case 0xBF:
      case 0xC0:
      case 0xD9:
        c = '+';
        break;
      case 0xC4:
        c = '-';
        break;
      case 0xB3:
        c = '|';
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace testing_support
