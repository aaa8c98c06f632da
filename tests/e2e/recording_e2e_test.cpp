// Recording end to end: the program live against the simulator with a
// CAPTURE file, what it keeps, and what a kill in the middle leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_session.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using e2e::Key;

constexpr std::size_t BLOCK = 512;

using testing_support::contents;

std::vector<std::string> blocks_of(const std::string& bytes) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + BLOCK <= bytes.size(); at += BLOCK)
    blocks.push_back(bytes.substr(at, BLOCK));
  return blocks;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The kind letters of the sample capture's blocks, in order.
char sample_kind(std::size_t index) {
  return std::string("QLMQYNKQ?Q")[index];
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::sim_binary().empty()) GTEST_SKIP() << "the controller simulator is not built";
    sample = blocks_of(contents(e2e::examples_dir() + "/sample.cap"));
    ASSERT_EQ(sample.size(), 10u);
  }

  // Live against the sample capture; the capture file the program records.
  std::string start(const std::string& rate) {
    e2e::SimulatedRun run;
    run.simulator_options = {
        "--capture", e2e::examples_dir() + "/sample.cap", "--rate", rate, "--gap-ms", "1500"};
    run.configuration += "CAPTURE received.cap\n";
    sim = std::make_unique<e2e::SimulatorSession>(dir, run);
    return dir.file("received.cap");
  }

  // Waits until the capture holds at least the given number of blocks.
  bool recorded(const std::string& path, std::size_t count, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      sim->session().settle(100ms);
      if (contents(path).size() >= count * BLOCK) return true;
    }
    return false;
  }

  e2e::WorkDir dir;
  std::unique_ptr<e2e::SimulatorSession> sim;
  std::vector<std::string> sample;
};

TEST_F(Recording, KeepsEachBlockWholeWithItsTimeInTheOrderSent) {
  const std::string path = start("40960");
  ASSERT_TRUE(sim->ok()) << sim->failure();
  e2e::PtySession& s = sim->session();
  ASSERT_TRUE(recorded(path, 11, 50s)) << s.describe();
  s.send_key(Key::F10);
  ASSERT_EQ(s.wait_for_exit(), 0) << s.describe();

  const std::string bytes = contents(path);
  ASSERT_EQ(bytes.size() % BLOCK, 0u);
  const std::vector<std::string> received = blocks_of(bytes);
  const std::vector<std::string> times = lines_of(contents(path + ".times"));
  ASSERT_EQ(times.size(), received.size());
  // Every block is one of the capture's, and each follows the one before it
  // in the simulator's round (the tenth block is the unrecognised one).
  std::size_t previous = sample.size();
  for (std::size_t i = 0; i < received.size(); ++i) {
    std::size_t index = 0;
    while (index < sample.size() && sample[index] != received[i])
      ++index;
    ASSERT_LT(index, sample.size()) << "block " << i << " is none of the capture's";
    // After the unrecognised block the resynchronisation may let the next
    // one pass while it waits for a quiet line.
    const char kind = sample_kind(index);
    if (previous < sample.size()) {
      const std::size_t next = (previous + 1) % sample.size();
      const bool after_resync = sample_kind(previous) == '?' && index == (next + 1) % sample.size();
      EXPECT_TRUE(index == next || after_resync) << "block " << i << " is " << index;
    }
    previous = index;
    ASSERT_EQ(times[i].size(), 22u) << times[i];
    EXPECT_EQ(times[i][10], 'T');
    EXPECT_EQ(times[i].substr(19), std::string("Z ") + kind) << times[i];
  }
}

TEST_F(Recording, AKillDuringReceptionLeavesOnlyWholeBlocks) {
  const std::string path = start("9600");
  ASSERT_TRUE(sim->ok()) << sim->failure();
  e2e::PtySession& s = sim->session();
  ASSERT_TRUE(recorded(path, 2, 30s)) << s.describe();
  // A block takes about half a second at this rate: stop in the middle of one.
  s.settle(250ms);
  s.send_signal(SIGKILL);
  s.wait_for_exit();
  const std::string bytes = contents(path);
  EXPECT_EQ(bytes.size() % BLOCK, 0u);
  EXPECT_GE(bytes.size(), 2 * BLOCK);
  EXPECT_EQ(lines_of(contents(path + ".times")).size(), bytes.size() / BLOCK);
}

}  // namespace
