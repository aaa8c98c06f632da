// The terminal layer on a real pseudo-terminal, through the probe program:
// what a person sees (glyphs, colours, the size notice) and what the
// program reads (key codes), and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "e2e/pty_session.h"
#include "platform/cp437.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;
using e2e::PtySession;
using e2e::SessionOptions;

SessionOptions probe(const std::string& term = "linux") {
  SessionOptions options;
  options.program = e2e::probe_binary();
  options.term = term;
  return options;
}

// The codes the probe has read, as it writes them from row 15 on.
std::string codes_read(const PtySession& session) {
  // The rows are joined without a separator, so a list of codes that runs over the right edge
  // reads on as one string. The key test needs this: its full list is 85 characters, more than 80
  // columns hold.
  std::string text;
  for (int row = 15; row <= 24; ++row)
    text += session.row_text(row);
  // The blank the probe writes after each code cannot be told from the empty cells behind it, so
  // both go. Callers must compare with text that has no blank at its end.
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The parameter is the terminal type given to probe(), so each test of this fixture runs once for
// each type listed in the instantiation below.
class ProbeOnTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeOnTerminal, ShowsEveryCodeAsItsGlyphAndEveryColour) {
  PtySession session(probe(GetParam()));
  ASSERT_TRUE(session.wait_for_text("Keys:")) << session.describe();

  // Control codes among them would move the cursor or scroll: every code
  // sits in its own cell, and the rows around them are unmoved.
  for (int code = 0; code < 256; ++code) {
    // The table has 32 codes to a row and begins at column 1 of row 3. Code 218, for example, is
    // at column 218 % 32 + 1 = 27 and row 218 / 32 + 3 = 9, and code 255 ends the table at column
    // 32 of row 10.
    const int column = code % 32 + 1;
    const int row = code / 32 + 3;
    const auto glyph = platform::utf8_encode(platform::cp437_to_unicode(code));
    EXPECT_EQ(session.cell(column, row).text, glyph) << "code " << code;
  }
  EXPECT_EQ(session.row_text(1).substr(0, 6), "PROBE ");
  EXPECT_EQ(session.cell(1, 1).pc_text_colour(), 14);
  EXPECT_EQ(session.row_text(14).substr(0, 6), "Keys: ");

  // Row 12 holds the colour samples: columns 1 to 16 have the text colours 0 to 15 on background
  // 1, column 17 a blinking one, and columns 20 to 27 the backgrounds 0 to 7.
  for (int colour = 0; colour < 16; ++colour) {
    const e2e::CellLook look = session.cell(colour + 1, 12);
    EXPECT_EQ(look.text, "X");
    EXPECT_EQ(look.pc_text_colour(), colour) << "text colour " << colour;
    EXPECT_EQ(look.pc_background(), 1) << "text colour " << colour;
    EXPECT_FALSE(look.blink) << "text colour " << colour;
  }
  const e2e::CellLook blinking = session.cell(17, 12);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.pc_text_colour(), 12);
  for (int colour = 0; colour < 8; ++colour)
    EXPECT_EQ(session.cell(colour + 20, 12).pc_background(), colour) << "background " << colour;

  session.send("q");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST_P(ProbeOnTerminal, GivesTheTerminalBackAfterTheEnd) {
  SessionOptions options = probe(GetParam());
  options.shown_before = "$ zavor\r\n";
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_text("Keys:")) << session.describe();
  EXPECT_FALSE(session.cooked_mode());
  // This has to be read while the probe runs, because after the end the alternate screen is
  // expected to be off in either case. The last check uses it to decide whether the earlier "$
  // zavor" line must be back or gone.
  const bool alternate = session.alternate_screen();

  session.send("q");
  ASSERT_EQ(session.wait_for_exit(), 0) << session.describe();
  EXPECT_TRUE(session.cooked_mode());
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_FALSE(session.alternate_screen());
  EXPECT_TRUE(session.screen_contains("probe done")) << session.describe();
  EXPECT_FALSE(session.screen_contains("Keys:")) << session.describe();
  // With an alternate screen what was there before comes back; without
  // one the full screen is cleared away.
  EXPECT_EQ(session.screen_contains("$ zavor"), alternate) << session.describe();
}

TEST(ProbeScreen, LocaleWithoutUtf8GetsAsciiFrames) {
  SessionOptions options = probe();
  options.environment = {"LANG=C"};
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_text("Keys:")) << session.describe();
  struct Row {
    int code;
    const char* shown;
  };
  // Frame corners become plus signs, frame lines a dash or a bar, an accented letter its base
  // letter, and ASCII stays as it is. The cells are those of the glyph table: 0x84 is 132, so
  // column 5 of row 7.
  const Row rows[] = {{0xDA, "+"}, {0xC4, "-"}, {0xB3, "|"}, {0xD9, "+"},
                      {0x01, "?"}, {0x84, "a"}, {0xFE, "#"}, {'A', "A"}};
  for (const Row& row : rows)
    EXPECT_EQ(session.cell(row.code % 32 + 1, row.code / 32 + 3).text, row.shown) << row.code;
  EXPECT_EQ(session.row_text(14).substr(0, 5), "Keys:");
  session.send("q");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ProbeOnTerminal, ::testing::Values("linux", "xterm-256color"));

TEST(ProbeKeys, KeysOfTheLinuxConsoleArriveAsPcCodes) {
  PtySession session(probe());
  ASSERT_TRUE(session.wait_for_text("Keys:"));
  struct Step {
    std::string bytes;
    const char* codes;  // as the probe writes them
  };
  // Keys without a character of their own arrive as two codes, a 0 and then the PC scan code, so
  // F1 gives 0 59. Esc followed by 0 stands for F10 and must give the same pair.
  const Step steps[] = {
      {"aZ5", "97 90 53 "},
      {e2e::key_bytes(Key::ENTER), "13 "},
      {e2e::key_bytes(Key::BACKSPACE), "8 "},
      {e2e::key_bytes(Key::F1), "0 59 "},
      {e2e::key_bytes(Key::F10), "0 68 "},
      {e2e::key_bytes(Key::ESC_0), "0 68 "},
      {e2e::key_bytes(Key::UP) + e2e::key_bytes(Key::DOWN) + e2e::key_bytes(Key::LEFT) +
           e2e::key_bytes(Key::RIGHT),
       "0 72 0 80 0 75 0 77 "},
      {e2e::key_bytes(Key::HOME) + e2e::key_bytes(Key::END) + e2e::key_bytes(Key::PAGE_UP) +
           e2e::key_bytes(Key::PAGE_DOWN) + e2e::key_bytes(Key::INSERT) +
           e2e::key_bytes(Key::DELETE),
       "0 71 0 79 0 73 0 81 0 82 0 83 "},
      {"\xC3\xA9", "130 "},  // é, typed in UTF-8, is code 130 of code page 437
      // Esc alone counts once the wait for a following 0 is over.
      {e2e::key_bytes(Key::ESCAPE), "27 "},
  };
  std::string expected;
  for (const Step& step : steps) {
    session.send(step.bytes);
    // The probe keeps earlier codes on the screen, so the whole list so far is compared, and a
    // lost or extra code shows up at the step that caused it. Waiting at each step also keeps the
    // bytes of one step apart from the next: the lone Esc has been counted before "q" is sent.
    expected += step.codes;
    std::string shown = expected;
    // codes_read() drops the blank at the end, so the expected text must lose its own.
    shown.pop_back();
    EXPECT_TRUE(session.wait_until([&] { return codes_read(session) == shown; }, 5s))
        << "after " << step.codes << "\n"
        << session.describe();
  }
  session.send("q");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST(ProbeScreen, BellAndCursorFollowTheConsole) {
  PtySession session(probe());
  ASSERT_TRUE(session.wait_for_text("Keys:"));
  session.send("x");
  ASSERT_TRUE(session.wait_for_text("120 "));
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(session.cursor_row(), 15);
  // "120 " takes columns 1 to 4 of row 15, which leaves the cursor in column 5.
  EXPECT_EQ(session.cursor_column(), 5);
  session.send("b");
  EXPECT_TRUE(session.wait_until([&] { return session.bells() == 1; }));
  session.send("h");
  EXPECT_TRUE(session.wait_until([&] { return !session.cursor_visible(); }));
  session.send("q");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST(ProbeScreen, SmallTerminalShowsANoticeUntilItIsLargeEnough) {
  SessionOptions options = probe();
  options.columns = 70;
  options.rows = 20;
  PtySession session(options);
  ASSERT_TRUE(session.wait_for_text("needs 80 x 25")) << session.describe();
  EXPECT_FALSE(session.screen_contains("PROBE"));

  // The program goes on meanwhile: a key read now shows once the screen fits.
  session.send("x");
  // The key should be read while the notice is still up. Resizing at once could let it be read
  // only afterwards, and the test would then not show that the program goes on.
  session.settle();
  session.resize(100, 30);
  ASSERT_TRUE(session.wait_for_text("120")) << session.describe();
  EXPECT_TRUE(session.screen_contains("PROBE"));
  EXPECT_FALSE(session.screen_contains("needs 80 x 25"));
  // A larger terminal shows the screen at its top-left.
  EXPECT_EQ(session.row_text(14).substr(0, 5), "Keys:");
  EXPECT_EQ(session.cell(1, 1).pc_background(), 1);
  // Row 26 lies below the 25 rows the program draws, so it must be blank across all 100 columns.
  EXPECT_EQ(session.row_text(26), std::string(100, ' '));

  // One column short brings the notice back although the rows suffice, and exactly 80 x 25 is
  // enough to remove it.
  session.resize(79, 25);
  ASSERT_TRUE(session.wait_for_text("needs 80 x 25")) << session.describe();
  session.resize(80, 25);
  ASSERT_TRUE(session.wait_for_text("PROBE")) << session.describe();
  session.send("q");
  EXPECT_EQ(session.wait_for_exit(), 0);
}

TEST(ProbeEnds, TerminationSignalDuringAPauseEndsInOrder) {
  PtySession session(probe("xterm-256color"));
  ASSERT_TRUE(session.wait_for_text("Keys:"));
  session.send("p");
  // 112 is the code of "p". Seeing it proves that the key has been read before the signal is sent.
  ASSERT_TRUE(session.wait_for_text("112"));
  session.send_signal(SIGTERM);
  ASSERT_EQ(session.wait_for_exit(3s), 128 + SIGTERM) << session.describe();
  EXPECT_TRUE(session.screen_contains("Terminated by signal 15 (SIGTERM).")) << session.describe();
  EXPECT_FALSE(session.alternate_screen());
  EXPECT_TRUE(session.cooked_mode());
}

TEST(ProbeEnds, TerminationSignalEndsWithinASecondWhenTheTerminalDoesNotRead) {
  PtySession session(probe("xterm-256color"));
  ASSERT_TRUE(session.wait_for_text("Keys:"));
  session.send("f");
  // The probe draws without end; unread, its output soon fills the terminal.
  usleep(500000);
  session.send_signal(SIGTERM);
  // The exit has to come while the output is still unread, since a program stuck in writing to the
  // full terminal would otherwise be freed by the test itself. The ordinary wait follows before
  // the output is searched for the last words.
  ASSERT_EQ(session.wait_for_exit_unread(1s), 128 + SIGTERM);
  session.wait_for_exit();
  EXPECT_TRUE(session.cooked_mode());
  EXPECT_NE(session.output().find("Terminated by signal 15 (SIGTERM)."), std::string::npos);
}

TEST(ProbeEnds, TerminationSignalEndsAProgramThatDoesNotComeToAWait) {
  PtySession session(probe("xterm-256color"));
  ASSERT_TRUE(session.wait_for_text("Keys:"));
  session.send("w");
  session.settle(300ms);  // the probe is at work, without a wait for 10 s
  session.send_signal(SIGQUIT);
  // One second is far less than the 10 s of work, so an exit in this time comes from the signal
  // and not from the work being over. The code is 128 + 3 = 131.
  ASSERT_EQ(session.wait_for_exit(1s), 128 + SIGQUIT) << session.describe();
  EXPECT_TRUE(session.cooked_mode());
  EXPECT_FALSE(session.alternate_screen());
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_TRUE(session.screen_contains("Terminated by signal 3 (SIGQUIT).")) << session.describe();
}

TEST(ProbeEnds, CrashAndAbortGiveTheTerminalBack) {
  // Each key gets a fresh session, as the program does not survive it. A failed ASSERT leaves the
  // whole test, so the second key is then not tried.
  for (const char* key : {"#", "&"}) {
    PtySession session(probe("xterm-256color"));
    ASSERT_TRUE(session.wait_for_text("Keys:")) << key;
    session.send(key);
    const std::optional<int> code = session.wait_for_exit();
    ASSERT_TRUE(code.has_value()) << key;
    // Only a code other than 0 is asked for, not a particular one; what matters here is the state
    // of the terminal afterwards.
    EXPECT_NE(*code, 0) << key;
    EXPECT_FALSE(session.alternate_screen()) << key << "\n" << session.describe();
    EXPECT_TRUE(session.cursor_visible()) << key;
    EXPECT_TRUE(session.cooked_mode()) << key;
  }
}

}  // namespace
