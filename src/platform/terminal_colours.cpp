#include "platform/terminal_colours.h"

namespace platform {
namespace {

// PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey)
// as terminal colours; PC colours 8-15 are the bright kinds of the same.
constexpr int PC_TO_TERMINAL[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int foreground_count(int colour_count) {
  return colour_count >= 16 ? 16 : 8;
}

}  // namespace

TerminalColours terminal_colours(std::uint8_t attribute, int colour_count) {
  TerminalColours colours;
  const int text = attribute & 0x0F;
  const bool bright = text >= 8;
  colours.foreground = PC_TO_TERMINAL[text & 0x07];
  if (bright && colour_count >= 16) {
    colours.foreground += 8;
  } else {
    colours.bold = bright;
  }
  colours.background = PC_TO_TERMINAL[(attribute >> 4) & 0x07];
  colours.blink = (attribute & 0x80) != 0;
  return colours;
}

int colour_pair(const TerminalColours& colours, int colour_count) {
  const int n = foreground_count(colour_count);
  return colours.background * n + (n - 1 - colours.foreground);
}

int default_pair_foreground(int colour_count) {
  return foreground_count(colour_count) - 1;
}

}  // namespace platform
