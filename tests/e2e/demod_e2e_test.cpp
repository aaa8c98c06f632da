// The program live against the software controller: a modulated recording
// of the sample capture, demodulated by zavor-demod, shows its pages in
// zavor, and the capture zavor-demod writes equals the original block for
// block. Live input: a device that cannot be opened, and ALSA's null device
// read until a termination signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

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

// zavor-demod with the arguments, standard error to a file; its exit status.
int run_demod(const std::string& arguments, const std::string& errors) {
  const std::string command =
      std::string(ZAVOR_DEMOD_BINARY) + " " + arguments + " >/dev/null 2>" + errors;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool live_input_built(const e2e::WorkDir& dir) {
  EXPECT_EQ(std::system((std::string(ZAVOR_DEMOD_BINARY) + " --help >" + dir.file("help")).c_str()),
            0);
  return contents(dir.file("help")).find("--alsa is not available") == std::string::npos;
}

// Years are four digits, 0001 to 9999, as every time is written and read.
TEST(SoftwareController, StartOutsideTheCalendarsYearsIsRefused) {
  e2e::WorkDir dir;
  for (const char* start : {"0000-12-31T23:59:59Z", "10000-01-01T00:00:00Z"}) {
    const int status =
        run_demod(std::string("--audio none.wav --start ") + start, dir.file("errors"));
    EXPECT_EQ(status, 2) << start;
    EXPECT_NE(contents(dir.file("errors")).find("--start wants a UTC time"), std::string::npos)
        << start;
  }
}

TEST(SoftwareControllerLive, DeviceThatCannotBeOpenedIsNamedWithTheReason) {
  e2e::WorkDir dir;
  const int status = run_demod("--alsa zavor-no-such-pcm", dir.file("errors"));
  const std::string errors = contents(dir.file("errors"));
  if (live_input_built(dir)) {
    EXPECT_EQ(status, 1) << errors;
    EXPECT_NE(errors.find("cannot open ALSA device zavor-no-such-pcm for capture: "),
              std::string::npos)
        << errors;
  } else {
    EXPECT_EQ(status, 2) << errors;
    EXPECT_NE(errors.find("--alsa is not available in this build"), std::string::npos) << errors;
  }
}

TEST(SoftwareControllerLive, NullDeviceRunsUntilTerminatedAndSummarises) {
  e2e::WorkDir dir;
  if (!live_input_built(dir)) GTEST_SKIP() << "built without live input";
  const std::string path_file = dir.file("demod.path"), errors = dir.file("errors");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen(errors.c_str(), "w", stderr);
    execl(ZAVOR_DEMOD_BINARY, ZAVOR_DEMOD_BINARY, "--alsa", "null", "--path-file",
          path_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool ready = e2e::wait_for_first_line(path_file, 5s).has_value();
  int status = 0;
  if (!ready) {
    // The null device may be missing from this system's ALSA configuration.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (contents(errors).find("cannot open ALSA device null") != std::string::npos) {
      GTEST_SKIP() << contents(errors);
    }
    FAIL() << contents(errors);
  }
  // Live input reads what the device holds, a second or so of it.
  std::this_thread::sleep_for(1500ms);
  kill(child, SIGTERM);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string text = contents(errors);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("ALSA null, "), std::string::npos) << text;
  EXPECT_NE(text.find("0 blocks found, 0 CRC failures, 0 overruns\n"), std::string::npos) << text;
}

}  // namespace
