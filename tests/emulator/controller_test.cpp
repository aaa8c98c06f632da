// The emulated controller as a program drives it, on a millisecond clock of
// the test's: blocks given once each leave whole and in order in data mode,
// and the controller counts as done only when the last has left and the
// quiet after it is over, not while a program has yet to ask for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace {

using emulator::Block;
using emulator::Controller;
using emulator::Mode;

constexpr std::int32_t GAP_MS = 100;

Block filled(char c) {
  Block block;
  block.fill(static_cast<std::uint8_t>(c));
  return block;
}

std::string text(const Block& block) {
  return {block.begin(), block.end()};
}

Controller given_once(const std::vector<Block>& blocks, bool gap_to_resync_only = false) {
  emulator::Settings settings;
  settings.repeat = false;
  settings.gap_to_resync_only = gap_to_resync_only;
  settings.rate = 409600;  // a block in 10 ms
  settings.gap_ms = GAP_MS;
  Controller controller(settings, [](const std::string&) {});
  for (const Block& block : blocks)
    controller.add_block(block);
  return controller;
}

// Advances the clock in steps of 1 ms to until_ms, taking what it sends.
std::string run_until(Controller& controller, std::int64_t& now_ms, std::int64_t until_ms) {
  std::string sent;
  for (; now_ms < until_ms; ++now_ms) {
    controller.advance(now_ms);
    sent += controller.output();
    controller.output().clear();
  }
  return sent;
}

TEST(Controller, SendsBlocksGivenOnceWholeAndInOrderThenIsDone) {
  Controller controller = given_once({filled('Q'), filled('L')});
  std::int64_t now = 0;
  // Blocks wait while the program has not asked for data mode.
  EXPECT_EQ(run_until(controller, now, 1000), "");
  EXPECT_FALSE(controller.all_sent(now));

  controller.receive("DSPDATA\rMODEM 44\r", now);
  ASSERT_EQ(controller.mode(), Mode::DATA);
  const std::string sent = run_until(controller, now, now + 2 * GAP_MS + 30);
  EXPECT_EQ(sent, text(filled('Q')) + text(filled('L')));
  EXPECT_EQ(controller.blocks_sent(), 2);
  // The last block has left, the quiet after it has not passed yet.
  EXPECT_FALSE(controller.all_sent(now));
  run_until(controller, now, now + GAP_MS);
  EXPECT_TRUE(controller.all_sent(now));

  // A block that comes later is on its way again.
  controller.add_block(filled('M'));
  EXPECT_FALSE(controller.all_sent(now));
}

// A block of a kind the program knows (its leading text); filled('X') is of none.
Block known(const char* leading) {
  Block block = filled(' ');
  std::copy(leading, leading + std::strlen(leading), block.begin());
  return block;
}

// A line that keeps up: known blocks follow each other at once; the quiet
// gap comes before the first and after a block of no known kind, on which
// the program synchronises again.
TEST(Controller, GapOnlyWhereTheProgramSynchronises) {
  const std::vector<Block> blocks = {known("L "), known("Q  HI,"), filled('X'), known("M ")};
  Controller controller = given_once(blocks, true);
  std::int64_t now = 0;
  controller.receive("DSPDATA\rMODEM\r", now);
  // Quiet first, then the two known blocks and the unknown one back to back
  // (10 ms each), then quiet again until the gap has passed.
  EXPECT_EQ(run_until(controller, now, GAP_MS), "");
  EXPECT_EQ(run_until(controller, now, GAP_MS + 40),
            text(blocks[0]) + text(blocks[1]) + text(blocks[2]));
  EXPECT_EQ(run_until(controller, now, 2 * GAP_MS + 20), "");
  EXPECT_EQ(run_until(controller, now, 2 * GAP_MS + 60), text(blocks[3]));
}

// How long a block takes on the line: its bytes at the rate, 8 or 10 bits
// each (a serial port's start and stop bits); unpaced, only the two passes
// that its pieces of 256 bytes take.
TEST(Controller, ABlockTakesItsBytesAtTheLinesSpeed) {
  const struct {
    std::int32_t rate, bits_per_byte;
    std::int64_t last_byte_ms;  // after the first
  } cases[] = {{9600, 10, 533}, {9600, 8, 426}, {400, 8, 10220}, {0, 10, 1}};
  for (const auto& c : cases) {
    emulator::Settings settings;
    settings.repeat = false;
    settings.rate = c.rate;
    settings.bits_per_byte = c.bits_per_byte;
    settings.gap_ms = GAP_MS;
    Controller controller(settings, [](const std::string&) {});
    controller.add_block(known("Q  HI,"));
    std::int64_t now = 0;
    controller.receive("DSPDATA\rMODEM\r", now);
    run_until(controller, now, GAP_MS);
    std::string sent;
    std::int64_t first = -1, last = -1;
    for (; now < GAP_MS + 20000 && sent.size() < zavor::BLOCK_SIZE; ++now) {
      controller.advance(now);
      if (!controller.output().empty() && first < 0) first = now;
      sent += controller.output();
      controller.output().clear();
      last = now;
    }
    EXPECT_EQ(sent, text(known("Q  HI,"))) << c.rate;
    EXPECT_EQ(last - first, c.last_byte_ms) << c.rate << " " << c.bits_per_byte;
  }
}

TEST(Controller, RepeatedBlocksAreNeverAllSent) {
  emulator::Settings settings;
  settings.blocks = {filled('Q')};
  Controller controller(settings, [](const std::string&) {});
  EXPECT_FALSE(controller.all_sent(1000000));
}

TEST(Controller, WithNoBlocksANewControllerHasSentAll) {
  Controller controller = given_once({});
  EXPECT_TRUE(controller.all_sent(0));
}

}  // namespace
