// The last words: what the program leaves on the ordinary terminal once the
// full screen is gone, with the colours the console gave it, written through
// the terminal's own capabilities (plain text where it has no colours).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace platform {

using TextLine = std::vector<Cell>;

struct LastWords {
  std::vector<TextLine> lines;  // code-page-437 glyphs with their PC attributes
  bool bell = false;            // a BEL among them that has not sounded yet
};

// The lines a code-page-437 text leaves on a teletype: CR goes back to the
// line's start and overwrites, LF goes down a line in the same column, BEL
// rings; empty lines at either end are left out. attributes holds one PC
// attribute per glyph (CR, LF and BEL are none); without them the text is
// ordinary light grey on black.
LastWords teletype_words(std::string_view text, const std::vector<std::uint8_t>& attributes = {});

// The rows of the console that hold more than blanks, top to bottom, each
// without its trailing blanks.
std::vector<TextLine> console_lines(const Console& console);

// What stays on the terminal after the full screen: the farewell, in the
// colours it was written in on the console; with whole_screen (an end during
// start-up) every line of the console, and the farewell after them when it
// never reached the console. A bell of the farewell has sounded already when
// the console was on the screen.
LastWords last_words(const Console& console, const std::string& farewell, bool console_shown,
                     bool whole_screen);

// The escape sequences of a terminal for the colours of text, as its
// description gives them; colour_count 0 is a terminal without colours.
struct TextStyles {
  int colour_count = 0;  // 16, 8 or 0
  std::string reset;
  std::string bold;
  std::string blink;
  std::array<std::string, 16> foreground{};
  std::array<std::string, 8> background{};
};

// The lines as UTF-8, each ended by a line feed; every run of cells in one
// attribute other than light grey on black starts with its styles and the
// line ends with the reset. A bell goes first when ring is set.
std::string styled_text(const LastWords& words, const TextStyles& styles, bool ring);

// A text of code-page-437 bytes as UTF-8 for an ordinary terminal; CR, LF,
// BEL and TAB stay control characters.
std::string cp437_to_utf8(const std::string& text);
// The teletype lines of a text, plain, as UTF-8 with a line end after each.
std::string teletype_lines(const std::string& text);

}  // namespace platform
