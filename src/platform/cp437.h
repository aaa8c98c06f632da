// Code page 437, the PC's character set, as Unicode: every one of the 256
// codes is a glyph, the control codes 1-31 and 127 included, so that no byte
// of received data ever reaches a terminal as a control character.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The glyph of a code; code 0 is a blank.
char32_t cp437_to_unicode(std::uint8_t code);
// The code whose glyph is the character, for a key typed on a terminal:
// ASCII gives itself (control codes included), other characters the code
// from 128 up that shows them; -1 when code page 437 has no such character.
int unicode_to_cp437(char32_t ch);
// A plain ASCII stand-in for terminals that cannot show Unicode: frames as
// + - |, letters without their accents, '?' where nothing is close.
char cp437_to_ascii(std::uint8_t code);

// A UTF-8 text (a file name, a system message) for the console: every
// character as its code-page-437 code, '?' for a control character, for
// one that code page 437 lacks and for a byte that is not UTF-8.
std::string utf8_to_cp437(const std::string& text);

// UTF-8 of one character.
std::string utf8_encode(char32_t ch);

}  // namespace platform
