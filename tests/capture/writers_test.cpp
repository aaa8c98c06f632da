// zavor's recorder and zavor-demod's receiver write a capture through the
// same writer: for the same blocks at the same times both give the same
// capture and times file, also for blocks whose first letter is a kind's but
// whose leading text is none.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "driver/driver.h"
#include "mod/modulator.h"
#include "platform/console.h"
#include "receiver.h"
#include "signals.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"
#include "support/temp_dir.h"

namespace {

using namespace zavor;
using capture_tests::block_text;
using capture_tests::contents;
using capture_tests::modulated;

TEST(Writers, RecorderAndReceiverWriteTheSameCaptureAndTimes) {
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  fake.clock.utc_base = {2026, 12, 23, 10, 0, 0};
  const std::int64_t start = calendar_seconds(fake.clock.utc_base);
  const std::vector<std::string> blocks = {
      block_text("Q  HI, THIS IS AMSAT OSCAR 13", 'q'),
      block_text("QX", 'x'),
      block_text("LX", 'x'),
      block_text("K orbit", 'o'),
      block_text("L AO-13 SCHEDULE", 'l'),
  };

  // zavor-demod's receiver on the blocks' signal.
  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  demod_tool::Receiver receiver({.iq = false, .fast = true},
                                modulated(blocks, static_cast<double>(start)), messages);
  ASSERT_TRUE(receiver.record_to("demod.cap")) << receiver.error();
  std::vector<Block> handed_on;
  while (!receiver.done()) {
    ASSERT_TRUE(receiver.feed(
        0, [&](const Block& block, const demod_tool::Passing&) { handed_on.push_back(block); }));
  }
  std::fclose(messages);
  ASSERT_EQ(handed_on.size(), blocks.size());
  const std::string demod_times = contents("demod.cap.times");

  // zavor's recorder on the same blocks, each in one piece as zavor-demod's
  // line passes it, its last byte the block's time on the line at 9600
  // bit/s (533 ms) after the start of the second the receiver gave it.
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};
  program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
  program.link.modem_mode = MODE_DATA;
  fake.console.set_background(platform::BLUE);
  driver::open_recorder(fake.console, program.recorder, "zavor.cap");
  const std::int32_t t0 = fake.clock.now_ms;
  std::istringstream lines(demod_times);
  std::string text;
  for (const std::string& block : blocks) {
    ASSERT_TRUE(std::getline(lines, text));
    const std::optional<capture::BlockTime> time = capture::parse_time_line(text);
    ASSERT_TRUE(time) << text;
    line.arrive(block, t0 + static_cast<std::int32_t>((time->unix_seconds - start) * 1000) + 700);
  }
  fake.keys.patience = 60000;
  try {
    driver::main_loop(program);
  } catch (const testing_support::ScriptExhausted&) {
  }

  std::string letters;
  for (std::size_t at = 21; at < demod_times.size(); at += 23)
    letters += demod_times[at];
  EXPECT_EQ(letters, "Q???L");
  EXPECT_EQ(contents("zavor.cap.times"), demod_times);
  EXPECT_EQ(contents("zavor.cap"), contents("demod.cap"));
  std::string all;
  for (const std::string& block : blocks)
    all += block;
  EXPECT_EQ(contents("demod.cap"), all);
}

}  // namespace
