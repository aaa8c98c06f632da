// The pieces of the real terminal that need no terminal: the code-page-437
// table, the key decoding and the colour mapping.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/terminal_colours.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

using platform::KeyDecoder;

TEST(Cp437, GlyphsOfTheCodesThatMatter) {
  // One code with both of its translations: the Unicode glyph, and the plain character for
  // terminals that cannot show it.
  struct Row {
    std::uint8_t code;
    char32_t unicode;
    char ascii;
  };
  // The ASCII column is lossy: single and double lines share '|' or '-', and the corners all
  // become '+'. Codes 0x0A and 0x0D are glyphs here, not line controls.
  const Row rows[] = {
      {0x00, U' ', ' '},      {0x01, U'\u263A', '?'}, {0x07, U'\u2022', '*'},
      {0x0A, U'\u25D9', '?'}, {0x0D, U'\u266A', '?'}, {0x1B, U'\u2190', '<'},
      {0x20, U' ', ' '},      {0x41, U'A', 'A'},      {0x7E, U'~', '~'},
      {0x7F, U'\u2302', '?'}, {0x81, U'\u00FC', 'u'}, {0x9E, U'\u20A7', '?'},
      {0xB3, U'\u2502', '|'}, {0xBA, U'\u2551', '|'}, {0xBF, U'\u2510', '+'},
      {0xC0, U'\u2514', '+'}, {0xC4, U'\u2500', '-'}, {0xCD, U'\u2550', '-'},
      {0xD9, U'\u2518', '+'}, {0xDA, U'\u250C', '+'}, {0xDB, U'\u2588', '#'},
      {0xE1, U'\u00DF', 'B'}, {0xF8, U'\u00B0', 'o'}, {0xFE, U'\u25A0', '#'},
      {0xFF, U'\u00A0', ' '},
  };
  for (const Row& row : rows) {
    // Converted to int for the message, since a uint8_t would be streamed as a character.
    EXPECT_EQ(platform::cp437_to_unicode(row.code), row.unicode) << "code " << int(row.code);
    EXPECT_EQ(platform::cp437_to_ascii(row.code), row.ascii) << "code " << int(row.code);
  }
}

TEST(Cp437, EveryCodeIsOneDistinctGlyphAndTypedCharactersFindTheirCode) {
  // Apart from the blank of code 0, the 256 glyphs differ, and each has a
  // printable ASCII stand-in.
  std::set<char32_t> glyphs;
  // Starts at 1 because code 0 shows the same blank as 0x20. The insertion reports false when a
  // glyph has come up before.
  for (int code = 1; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    EXPECT_TRUE(glyphs.insert(platform::cp437_to_unicode(byte)).second) << "code " << code;
    const char ascii = platform::cp437_to_ascii(byte);
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "code " << code;
  }
  // A character typed on a terminal leads back to its code.
  for (int code = 0x20; code < 256; ++code) {
    if (code == 0x7F) continue;  // typed as DEL, the Backspace key
    // The codes below 0x20 stay out of this round trip: their glyphs are symbols, while a typed
    // control character has its own meaning, as the carriage return below shows.
    const char32_t glyph = platform::cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(platform::unicode_to_cp437(glyph), code) << "code " << code;
  }
  // Enter arrives as the control character and must remain 13, although the glyph of code 13 is a
  // musical note.
  EXPECT_EQ(platform::unicode_to_cp437(U'\r'), 13);
  EXPECT_EQ(platform::unicode_to_cp437(U'\u20AC'), -1);  // no euro sign in code page 437
}

TEST(Cp437, FileNamesInUtf8BecomeConsoleText) {
  const struct {
    const char* utf8;
    // The expected "Stra\xE1" and "e" are separate literals because a hex escape takes in every
    // hex digit that follows, and e is one.
    const char* cp437;
  } cases[] = {
      {"capture.bin", "capture.bin"},
      {"caf\u00E9.cap", "caf\x82.cap"},
      {"Stra\u00DFe",
       "Stra\xE1"
       "e"},
      {"\x7F", "?"},
      {"a\rb\x01", "a?b?"},
      {"\u20AC", "?"},            // no euro sign in code page 437
      {"\xFF\xC3", "??"},         // not UTF-8, cut short
      {"\xC3\xA9\xA9", "\x82?"},  // a stray continuation byte
  };
  // Each malformed byte gives one question mark, and so does each control character. A valid
  // sequence shrinks to one byte: C3 A9 becomes 0x82, and the second A9, left without a lead byte,
  // becomes '?'.
  for (const auto& c : cases)
    EXPECT_EQ(platform::utf8_to_cp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Cp437, FarewellTextKeepsLineControlsAndMapsTheRest) {
  // Unlike a file name, a farewell text may hold line breaks and a bell, which pass through
  // unchanged. Another low code, such as 0x01, still becomes its glyph.
  EXPECT_EQ(platform::cp437_to_utf8("\r\n73 fm NOCALL\r\n"), "\r\n73 fm NOCALL\r\n");
  EXPECT_EQ(platform::cp437_to_utf8("\xDA\xC4\xBF \xFE\x01\a"),
            "\u250C\u2500\u2510 \u25A0\u263A\a");
}

TEST(Cp437, FarewellLinesAreWhatATeletypeLeaves) {
  // A carriage return goes back to column one and later glyphs replace earlier ones, so "YY\rZ"
  // leaves "ZY". A line feed keeps the column, so the cd of "ab\ncd" is indented by two. Blank
  // lines at the start vanish, and each remaining line ends in "\n".
  const struct {
    const char* text;
    const char* lines;
  } cases[] = {
      {"\r\n73 fm NOCALL\r\n", "73 fm NOCALL\n"},
      {"\aCheck your TNC. Program timed out in routine Sync\r\n",
       "Check your TNC. Program timed out in routine Sync\n"},
      {"No valid reply received from DSP-2232\r\nYY\rZ\r\n",
       "No valid reply received from DSP-2232\nZY\n"},
      {"%s not found.\n\r", "%s not found.\n"},
      {"ab\ncd", "ab\n  cd\n"},
      {"\xFE\x0D\x01", "\u263A\n"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::teletype_lines(c.text), c.lines) << c.text;
}

// Feeds of a key decoder: characters and terminal keys at given times.
struct Input {
  enum Kind { CHARACTER, KEY, TIME } kind;
  // A Unicode character or a curses key number, as kind tells. The two ranges overlap, so the
  // number alone would not do. It is unused for TIME.
  int value;
  std::int32_t at_ms;
};

Input ch(char32_t c, std::int32_t at = 0) {
  return {Input::CHARACTER, static_cast<int>(c), at};
}
Input key(int k, std::int32_t at = 0) {
  return {Input::KEY, k, at};
}
Input time_passes(std::int32_t at) {
  return {Input::TIME, 0, at};
}

struct DecoderCase {
  const char* name;
  std::vector<Input> inputs;
  std::vector<int> codes;
};

// Plays the inputs into a new decoder and collects the codes. No time passes after the last input,
// so an ESC still waiting for its window is not in the result.
std::vector<int> decode(const std::vector<Input>& inputs) {
  KeyDecoder decoder;
  std::vector<int> codes;
  for (const Input& input : inputs) {
    switch (input.kind) {
      case Input::CHARACTER:
        decoder.feed_character(static_cast<char32_t>(input.value), input.at_ms);
        break;
      case Input::KEY:
        decoder.feed_key(input.value, input.at_ms);
        break;
      case Input::TIME:
        decoder.advance(input.at_ms);
        break;
    }
    // Drained after each input, so codes are collected as soon as the decoder releases them.
    while (decoder.code_waiting())
      codes.push_back(decoder.next_code());
  }
  return codes;
}

TEST(KeyDecoder, TurnsTerminalInputIntoPcCodes) {
  using namespace platform;
  // The window is open at its end: '0' after window - 1 ms still makes F10, while after exactly
  // window ms it is a key of its own. The case with two ESCs also needs a window longer than its
  // gap of 50 ms.
  const std::int32_t window = ESCAPE_WINDOW_MS;
  // A typed NUL is dropped, because followed by '0' it would read as an extended key. In
  // "esc_esc_0" the second ESC releases the first and starts a new window, so the '0' joins the
  // second. Ctrl-C releases a waiting ESC too but adds no code.
  const DecoderCase cases[] = {
      {"letters_and_digits", {ch('f'), ch('F'), ch('0')}, {'f', 'F', '0'}},
      {"enter_as_cr", {ch('\r')}, {13}},
      {"keypad_enter", {key(KEY_ENTER)}, {13}},
      {"delete_is_backspace", {ch(127)}, {8}},
      {"backspace_key", {key(KEY_BACKSPACE)}, {8}},
      {"ctrl_h", {ch(8)}, {8}},
      {"f1", {key(KEY_F(1))}, {0, SCAN_F1}},
      {"f10", {key(KEY_F(10))}, {0, SCAN_F10}},
      {"arrows",
       {key(KEY_UP), key(KEY_DOWN), key(KEY_LEFT), key(KEY_RIGHT)},
       {0, SCAN_UP, 0, SCAN_DOWN, 0, SCAN_LEFT, 0, SCAN_RIGHT}},
      {"navigation",
       {key(KEY_HOME), key(KEY_END), key(KEY_PPAGE), key(KEY_NPAGE), key(KEY_IC), key(KEY_DC)},
       {0, SCAN_HOME, 0, SCAN_END, 0, SCAN_PAGE_UP, 0, SCAN_PAGE_DOWN, 0, SCAN_INSERT, 0,
        SCAN_DELETE}},
      {"keys_without_pc_code_dropped", {key(KEY_F(11)), key(KEY_MOUSE), ch('x')}, {'x'}},
      {"accented_letter_by_code_page", {ch(U'\u00E4')}, {0x84}},
      {"character_outside_code_page_dropped", {ch(U'\u20AC'), ch('y')}, {'y'}},
      {"nul_cannot_forge_extended_key", {ch(0), ch('0')}, {'0'}},
      {"esc_0_is_f10", {ch(27, 100), ch('0', 100)}, {0, SCAN_F10}},
      {"esc_then_0_typed_slowly", {ch(27, 100), ch('0', 100 + window - 1)}, {0, SCAN_F10}},
      {"esc_waits_for_its_window", {ch(27, 100), time_passes(100 + window - 1)}, {}},
      {"lone_esc_after_window", {ch(27, 100), time_passes(100 + window)}, {27}},
      {"0_after_window_is_esc_and_0", {ch(27, 100), ch('0', 100 + window)}, {27, '0'}},
      {"esc_then_letter", {ch(27, 100), ch('t', 150)}, {27, 't'}},
      {"esc_then_function_key", {ch(27, 100), key(KEY_F(10), 150)}, {27, 0, SCAN_F10}},
      {"esc_esc_0", {ch(27, 100), ch(27, 150), ch('0', 200)}, {27, 0, SCAN_F10}},
      {"ctrl_c_is_no_key", {ch('a'), ch(3), ch('b')}, {'a', 'b'}},
      {"esc_then_ctrl_c_leaves_esc", {ch(27, 100), ch(3, 150)}, {27}},
  };
  for (const DecoderCase& c : cases)
    EXPECT_EQ(decode(c.inputs), c.codes) << c.name;
}

// Ctrl-C asks for the program's end, once for each time it is typed, and
// leaves the keys around it as they were.
TEST(KeyDecoder, CtrlCAsksToStop) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.take_interrupt());
  decoder.feed_character('t', 0);
  decoder.feed_character(3, 10);
  // Taking the request also clears it, so the second call returns false. The t typed before it is
  // still queued, and Ctrl-C itself left no code behind.
  EXPECT_TRUE(decoder.take_interrupt());
  EXPECT_FALSE(decoder.take_interrupt());
  ASSERT_TRUE(decoder.code_waiting());
  EXPECT_EQ(decoder.next_code(), 't');
  EXPECT_FALSE(decoder.code_waiting());
}

TEST(TerminalColours, PcAttributesOnTerminalsOf16And8Colours) {
  using platform::TerminalColours;
  // The four values of a result are foreground, background, bold and blink. PC colours count blue
  // as 1 and red as 4, terminals the other way round, so 0x14, red on blue, becomes {1, 4}.
  // Yellow, 14, is bright brown: 3 + 8 = 11 with 16 colours, or 3 with bold with 8.
  struct Row {
    const char* name;
    std::uint8_t attribute;
    TerminalColours on16;
    TerminalColours on8;
  };
  // Terminal colours: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 6 cyan, 7 white.
  const Row rows[] = {
      {"light_grey_on_blue", 0x17, {7, 4, false, false}, {7, 4, false, false}},
      {"yellow_on_blue", 0x1E, {11, 4, false, false}, {3, 4, true, false}},
      {"white_on_blue", 0x1F, {15, 4, false, false}, {7, 4, true, false}},
      {"red_on_blue", 0x14, {1, 4, false, false}, {1, 4, false, false}},
      {"light_red_on_blue", 0x1C, {9, 4, false, false}, {1, 4, true, false}},
      {"blinking_light_red", 0x9C, {9, 4, false, true}, {1, 4, true, true}},
      {"cyan_on_brown", 0x63, {6, 3, false, false}, {6, 3, false, false}},
      {"black_on_light_grey", 0x70, {0, 7, false, false}, {0, 7, false, false}},
  };
  for (const Row& row : rows) {
    // A terminal of 256 colours is expected to use the same numbers as one of 16.
    EXPECT_EQ(platform::terminal_colours(row.attribute, 256), row.on16) << row.name;
    EXPECT_EQ(platform::terminal_colours(row.attribute, 8), row.on8) << row.name;
  }
}

TEST(TerminalColours, PairsAreDistinctAndFitTheTerminal) {
  for (int colours : {8, 16}) {
    // One slot for each foreground with each of the 8 backgrounds: 64 pairs for 8 colours, 128 for
    // 16.
    std::vector<bool> used(static_cast<std::size_t>(colours * 8), false);
    // Stops at 127 because bit 7 is blink, which would repeat the same colours.
    for (int attribute = 0; attribute < 128; ++attribute) {
      const auto shown = platform::terminal_colours(static_cast<std::uint8_t>(attribute), colours);
      // With 8 colours this leaves 64 attributes for the 64 pairs; with 16 no attribute is bold,
      // and all 128 are checked.
      if (shown.bold) continue;  // the same pair as the dark colour
      const int pair = platform::colour_pair(shown, colours);
      // The range is asserted, not merely expected, because the pair is used as an index right
      // after.
      ASSERT_GE(pair, 0);
      ASSERT_LT(pair, colours * 8) << attribute;
      EXPECT_FALSE(used[static_cast<std::size_t>(pair)]) << "attribute " << attribute;
      used[static_cast<std::size_t>(pair)] = true;
    }
    // Curses keeps pair 0 for the terminal's default colours, so the default foreground on black
    // has to land on that number.
    const platform::TerminalColours default_pair{platform::default_pair_foreground(colours), 0};
    EXPECT_EQ(platform::colour_pair(default_pair, colours), 0) << colours;
  }
}

}  // namespace
