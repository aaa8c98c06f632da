// The last words after the full screen: which lines stay, in which colours,
// and how they reach a terminal with and without colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/farewell.h"

namespace {

using platform::Console;
using platform::LastWords;
using platform::TextStyles;

// Sequences that show themselves, for a terminal of 8 colours.
TextStyles visible_styles(int colour_count = 8) {
  TextStyles styles;
  styles.colour_count = colour_count;
  styles.reset = "<0>";
  styles.bold = "<b>";
  styles.blink = "<k>";
  // All sixteen foregrounds are filled even for 8 colours, so a bright colour passed on without
  // being reduced would show up as, say, <f9> instead of <b><f1>.
  for (int i = 0; i < 16; ++i)
    styles.foreground[static_cast<std::size_t>(i)] = "<f" + std::to_string(i) + ">";
  for (int i = 0; i < 8; ++i)
    styles.background[static_cast<std::size_t>(i)] = "<g" + std::to_string(i) + ">";
  return styles;
}

// The console as the program leaves it: a banner line, a warning in light
// red, then the last line in the given colour.
Console console_with(const std::string& last_line, int colour) {
  Console con;
  // The background is set before the clearing so that the whole screen turns blue. The text colour
  // is still the initial light grey, hence <f7> for the banner.
  con.set_background(platform::BLUE);
  con.clear_window();
  con.write("BANNER\r\n");
  con.set_text_colour(platform::LIGHT_RED);
  con.write("Warning\r\n");
  con.set_text_colour(colour);
  con.write(last_line);
  // The colour in force at the end differs from that of the last line, so the expected colours can
  // come only from what was written.
  con.set_text_colour(platform::LIGHT_GREY);
  return con;
}

// The third argument lets the bell through; ColoursFollowTheTerminal passes false for the same
// words and gets no "\a".
std::string shown(const LastWords& words, const TextStyles& styles = visible_styles()) {
  return platform::styled_text(words, styles, true);
}

TEST(LastWords, WhatStaysOnTheTerminal) {
  const std::string time_out = "\aCheck your TNC.\r\n";
  // PC colour 12 is bright red. With 8 colours it comes out as bold plus terminal colour 1, while
  // PC blue, 1, is terminal colour 4.
  const int blinking_red = platform::LIGHT_RED + platform::BLINK;
  const struct {
    const char* name;
    std::string written;  // last on the console
    // Matched against the end of what the console received: if it was the last thing written it
    // takes the colours found there, otherwise it goes out without any sequences.
    std::string farewell;
    // When false, start_up makes no difference: the last case sets start_up and still gets just
    // the farewell, this time with its bell.
    bool shown;
    bool start_up;
    const char* text;
  } cases[] = {
      {"last_line_in_its_colours", time_out, time_out, true, false,
       "<0><b><k><f1><g4>Check your TNC.<0>\n"},
      {"start_up_screen_whole", time_out, time_out, true, true,
       "<0><f7><g4>BANNER<0>\n<0><b><f1><g4>Warning<0>\n<0><b><k><f1><g4>Check your TNC.<0>\n"},
      {"farewell_never_on_the_console_follows_the_screen", "", "Terminated.\r\n", true, true,
       "<0><f7><g4>BANNER<0>\n<0><b><f1><g4>Warning<0>\nTerminated.\n"},
      {"farewell_not_last_on_the_console_is_plain", time_out, "Other\r\n", true, false, "Other\n"},
      {"without_full_screen_the_bell_still_rings", time_out, time_out, false, true,
       "\a<0><b><k><f1><g4>Check your TNC.<0>\n"},
  };
  for (const auto& c : cases) {
    const Console con = console_with(c.written, blinking_red);
    EXPECT_EQ(shown(platform::last_words(con, c.farewell, c.shown, c.start_up)), c.text) << c.name;
  }
}

TEST(LastWords, ColoursFollowTheTerminal) {
  LastWords words;
  // A and B share 0x1E and go out as one run with a single set of sequences. C has 0x07, light
  // grey on black, and needs nothing after the reset. In 0x9C the top bit gives blink and the 12
  // gives foreground 9 of 16.
  words.lines = {{{'A', 0x1E}, {'B', 0x1E}, {'C', 0x07}}, {{'D', 0x9C}}};
  words.bell = true;
  EXPECT_EQ(shown(words, visible_styles(16)), "\a<0><f11><g4>AB<0>C\n<0><k><f9><g4>D<0>\n");
  // Default styles hold no sequences, so the bare text remains, though the bell still sounds.
  EXPECT_EQ(shown(words, TextStyles{}), "\aABC\nD\n");
  EXPECT_EQ(platform::styled_text(words, TextStyles{}, false), "ABC\nD\n");
}

TEST(LastWords, TeletypeKeepsEachGlyphsAttribute) {
  // One attribute belongs to each glyph, none to a control character: a has 0x1C, b 0x1E, X 0x9F.
  // The carriage return puts X over a, and X brings its own attribute. The leading line break
  // leaves no empty line.
  const LastWords words = platform::teletype_words("\r\nab\rX\a\r\n", {0x1C, 0x1E, 0x9F});
  ASSERT_EQ(words.lines.size(), 1u);
  EXPECT_EQ(words.lines[0], (platform::TextLine{{'X', 0x9F}, {'b', 0x1E}}));
  EXPECT_TRUE(words.bell);
}

TEST(ConsoleGlyphs, AttributesOfTheLastGlyphsWritten) {
  Console con;
  con.set_text_colour(platform::YELLOW);
  con.write("ab");
  con.set_text_colour(platform::WHITE);
  con.write("c\r\n");
  con.put_frame_char(5, 5, 'z');  // frames are no writing at the cursor
  // Line controls in the argument are skipped in the comparison; the three glyphs give yellow,
  // yellow, white.
  EXPECT_EQ(con.attributes_of_last_glyphs("\r\nabc\r\n"), (std::vector<std::uint8_t>{14, 14, 15}));
  EXPECT_EQ(con.attributes_of_last_glyphs("c"), std::vector<std::uint8_t>{15});
  // No partial answers: "ab" was written but c came after it, "xabc" asks for more than was
  // written, and line controls alone name no glyph.
  EXPECT_TRUE(con.attributes_of_last_glyphs("ab").empty());
  EXPECT_TRUE(con.attributes_of_last_glyphs("xabc").empty());
  EXPECT_TRUE(con.attributes_of_last_glyphs("\r\n").empty());
  con.reset();
  EXPECT_TRUE(con.attributes_of_last_glyphs("c").empty());
}

}  // namespace
