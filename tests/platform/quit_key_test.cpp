// F10 ends the program in the middle of a wait, wherever it stands among the
// keys typed: on the key decoder and on the test keyboard in virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"

// Must stand before curses.h, which decides by it whether to declare the wide-character functions.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

using platform::SCAN_F1;
using platform::SCAN_F10;

// Empties the decoder. An extended key takes two entries, a 0 and then its scan code.
std::vector<int> remaining(platform::KeyDecoder& decoder) {
  std::vector<int> codes;
  while (decoder.code_waiting())
    codes.push_back(decoder.next_code());
  return codes;
}

TEST(QuitKey, DecoderGivesUpF10AndKeepsTheRestInOrder) {
  const struct {
    const char* name;
    // F10 is typed here as ESC and '0' at the same moment. Its scan code 68 is also the letter D,
    // so a bare D must not pass for it.
    std::vector<char32_t> typed;
    bool quit;
    std::vector<int> left;
  } cases[] = {
      {"f10_behind_keys", {'B', 27, '0', 'C'}, true, {'B', 'C'}},
      {"d_is_no_scan_code", {'D', 'D'}, false, {'D', 'D'}},
      {"esc_alone_is_no_quit", {27, 'x'}, false, {27, 'x'}},
  };
  for (const auto& c : cases) {
    platform::KeyDecoder decoder;
    for (char32_t ch : c.typed)
      decoder.feed_character(ch, 100);
    // Asked before the queue is drained, because draining would hand out the codes of F10 like any
    // others.
    EXPECT_EQ(decoder.take_quit(), c.quit) << c.name;
    EXPECT_EQ(remaining(decoder), c.left) << c.name;
  }
}

TEST(QuitKey, DecoderSeesF10AfterAnotherExtendedKey) {
  platform::KeyDecoder decoder;
  decoder.feed_key(KEY_F(1), 0);
  decoder.feed_character(27, 0);
  decoder.feed_character('0', 10);
  EXPECT_TRUE(decoder.take_quit());
  // The 0 and scan code of F1 stay together; taking out F10 must not split a neighbouring pair.
  EXPECT_EQ(remaining(decoder), (std::vector<int>{0, SCAN_F1}));
}

// Thrown in place of ending the program, so that a test can see where the wait was broken off.
struct Quit {};

class QuitInVirtualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.clock.quit = [] { throw Quit{}; };
  }
  testing_support::FakePlatform fake;
};

TEST_F(QuitInVirtualTime, PauseEndsAtTheF10AndOtherKeysStayQueued) {
  // The clock starts at 1000, so the first pause runs to 2000 with both letters already typed. The
  // second would run to 7000 but stops at 2500.
  fake.keys.press_text("BB", 1200);
  fake.keys.press_f10(2500);
  const std::int32_t start = fake.clock.now_ms;
  fake.clock.pause_ms(1000);  // no F10 yet: the whole pause
  EXPECT_EQ(fake.clock.now_ms, start + 1000);
  EXPECT_THROW(fake.clock.pause_ms(5000), Quit);
  EXPECT_EQ(fake.clock.now_ms, 2500);
  EXPECT_EQ(fake.keys.read_key(), 'B');
  EXPECT_EQ(fake.keys.read_key(), 'B');
  EXPECT_FALSE(fake.keys.key_waiting());
}

TEST_F(QuitInVirtualTime, IdleWaitEndsAtTheF10) {
  fake.keys.press_f10(1015);
  fake.clock.idle(10);
  EXPECT_EQ(fake.clock.now_ms, 1010);
  // This wait would last until 1020; the key at 1015 ends it 5 ms early.
  EXPECT_THROW(fake.clock.idle(10), Quit);
  EXPECT_EQ(fake.clock.now_ms, 1015);
}

TEST_F(QuitInVirtualTime, WithoutAQuitActionF10IsAnOrdinaryKey) {
  // With no action set the pause runs its full length, from 1000 to 2000, and F10 is read as 0 and
  // its scan code.
  fake.clock.quit = nullptr;
  fake.keys.press_f10(1100);
  fake.clock.pause_ms(1000);
  EXPECT_EQ(fake.clock.now_ms, 2000);
  EXPECT_EQ(fake.keys.read_key(), 0);
  EXPECT_EQ(fake.keys.read_key(), SCAN_F10);
}

}  // namespace
