// The program live against the software controller: a modulated recording
// of the sample capture, demodulated by zavor-demod, shows its pages in
// zavor, and the capture zavor-demod writes equals the original block for
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SoftwareController, ShowsTheRecordedBlocksAndWritesThemBack) {
  e2e::WorkDir dir;
  const std::string capture = e2e::examples_dir() + "/sample.cap";
  const std::string wav = dir.file("pass.wav");
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " + capture + " " +
                               wav + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);

  e2e::BackgroundProcess demodulator(
      ZAVOR_DEMOD_BINARY,
      {"--audio", wav, "--fast", "--rate", "40960", "--out", dir.file("recovered.cap"), "--start",
       "1994-08-21T08:00:00Z", "--path-file", dir.file("demod.path")},
      dir.path(), dir.file("demod.out"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("demod.out"));
  dir.write("ZAVOR.CFG", "; end-to-end test\nSPEED 9600\nDEVICE " + *device + "\n");
  dir.copy_example("zavor.2ln");
  e2e::SessionOptions options;
  options.program = e2e::zavor_binary();
  options.working_directory = dir.path();
  e2e::PtySession session(options);

  EXPECT_TRUE(session.wait_for_text("Temperatures", 30s)) << session.describe();
  // The bulletin of the L block, in the message window.
  session.send("L");
  EXPECT_TRUE(session.wait_for_text("TRANSPONDER SCHEDULE", 20s)) << session.describe();
  session.send_key(e2e::Key::F10);
  EXPECT_EQ(session.wait_for_exit(), 0) << session.describe();

  EXPECT_EQ(contents(dir.file("recovered.cap")), contents(capture));
  const std::string times = contents(dir.file("recovered.cap.times"));
  EXPECT_EQ(times.substr(0, 23), "1994-08-21T08:00:00Z Q\n");
  EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 10);
}

}  // namespace
