// PC text attributes in the colours of a terminal. Terminal colours count
// as the terminal library does (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white, and 8-15 their bright kinds).
#pragma once

#include <cstdint>

namespace platform {

struct TerminalColours {
  int foreground = 7;
  int background = 0;
  bool bold = false;  // bright text on a terminal of 8 colours
  bool blink = false;
  bool operator==(const TerminalColours&) const = default;
};

// The colours for a PC attribute byte (bits 0-3 text colour, 4-6
// background, 7 blink) on a terminal of colour_count colours: with 16 or
// more the bright text colours are their own colours, with fewer the dark
// ones in bold.
TerminalColours terminal_colours(std::uint8_t attribute, int colour_count);

// A colour pair number for the colours, 0 to 8 * n - 1 with n = 8 or 16
// foreground colours: light grey (or white) on black is pair 0, the
// terminal's default pair, so that 8 x 8 pairs fit the 64 of a Linux console.
int colour_pair(const TerminalColours& colours, int colour_count);
// The foreground of pair 0: the colour that the default pair must be given.
int default_pair_foreground(int colour_count);

}  // namespace platform
