// zavor-demod sharing the blocks of a modulated recording with a local
// server: every good block posted once and in order; a server that is down
// or fails keeps the frames in the spool for the next run; a kill with a
// post in flight loses nothing. zavor live against the simulator posts its
// blocks and ends at once with a post hanging. All traffic goes to
// 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_session.h"
#include "e2e/sim_session.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Answer;
using testing_support::field_values;
using testing_support::HttpServer;

using testing_support::contents;

// The sample capture's ten blocks in hex, as they are posted.
std::vector<std::string> sample_frames() {
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + 512 <= blocks.size(); at += 512)
    frames.push_back(testing_support::frame_hex(blocks.substr(at, 512)));
  return frames;
}

std::size_t lines_in(const std::string& path) {
  const std::string text = contents(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "*", 1);  // to 127.0.0.1 straight, whatever the environment says
    wav = dir.file("pass.wav");
    const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                                 " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " +
                                 e2e::examples_dir() + "/sample.cap " + wav + " 2>/dev/null";
    ASSERT_EQ(std::system(modulate.c_str()), 0);
    frames = sample_frames();
    ASSERT_EQ(frames.size(), 10u);
    // The station's place, where zavor reads it.
    dir.write("ZAVOR.CFG", "; the station\nLATITUDE -33.9\nLONGITUDE 18.5\n");
  }

  // zavor-demod on the recording as received at the time, sharing with the
  // address; its standard error in errors.
  std::unique_ptr<e2e::BackgroundProcess> demodulate(const std::string& url,
                                                     const std::string& start,
                                                     std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--audio", wav, "--fast",     "--start", start,
                                       "--sids",  url, "--callsign", "DL1ABC"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<e2e::BackgroundProcess>(ZAVOR_DEMOD_BINARY, arguments, dir.path(),
                                                    errors());
  }
  // One run to its end: its exit code.
  std::optional<int> run(const std::string& url, const std::string& start,
                         std::vector<std::string> more = {}) {
    return demodulate(url, start, std::move(more))->wait_for_exit(30s);
  }
  std::string errors() const { return dir.file("errors"); }

  e2e::WorkDir dir;
  std::string wav;
  std::vector<std::string> frames;
};

TEST_F(Sharing, EveryGoodBlockIsPostedOnceInOrderWithThePlaceOfTheConfiguration) {
  HttpServer server;
  EXPECT_EQ(run(server.url(), "2026-12-25T07:00:00Z", {"--out", dir.file("pass.cap")}), 0)
      << contents(errors());
  const std::vector<testing_support::Request> requests = server.requests();
  EXPECT_EQ(field_values(requests, "frame"), frames);
  const std::vector<std::string> times = field_values(requests, "timestamp");
  ASSERT_EQ(times.size(), 10u);
  EXPECT_EQ(times[0].substr(0, 17), "2026-12-25T07:00:");
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(field_values(requests, "latitude")[0], "33.9000S");
  EXPECT_EQ(field_values(requests, "longitude")[0], "18.5000E");
  EXPECT_EQ(field_values(requests, "source")[0], "DL1ABC");
  EXPECT_EQ(field_values(requests, "noradID")[0], "19216");
  EXPECT_NE(contents(errors()).find("zavor-demod: SiDS: 0 waiting, 10 sent\n"), std::string::npos)
      << contents(errors());
  // The spool is beside the capture, and empty: everything was shared.
  EXPECT_EQ(contents(dir.file("pass.cap.sids")), "");
}

// With coded frames between the blocks and deep fades: each good block and
// each decoded frame is posted as it came off the air; a half bulletin,
// made here from a frame, is not.
TEST_F(Sharing, CodedFramesArePostedAndHalfBulletinsNot) {
  const std::string faded = dir.file("faded.wav");
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 8000 --carrier 1300 --fec --ebn0 22 --fade 20 " +
                               e2e::examples_dir() + "/sample.cap " + faded + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  wav = faded;
  HttpServer server;
  EXPECT_EQ(run(server.url(), "2026-12-25T07:00:00Z", {"--out", dir.file("faded.cap")}), 0)
      << contents(errors());
  const std::vector<std::string> posted = field_values(server.requests(), "frame");
  const std::string said = contents(errors());
  ASSERT_NE(said.find("half bulletin passed on"), std::string::npos) << said;
  std::size_t coded = 0;
  for (const std::string& frame : posted) {
    if (frame.size() == 512) ++coded;
    ASSERT_TRUE(frame.size() == 512 || frame.size() == 1024) << frame.size();
    // A half bulletin's second half is 256 blanks: "20" over and over.
    if (frame.size() == 1024) {
      EXPECT_NE(frame.find_first_not_of("20", 512), std::string::npos) << "a half bulletin posted";
    }
  }
  EXPECT_GT(coded, 0u) << said;
}

// Down (nothing listens), then failing (a 500 to the first post), then up:
// the frames of both earlier runs come first, in order, each taken once.
TEST_F(Sharing, FramesWaitWhileTheServerIsDownAndGoWhenItAnswers) {
  {
    testing_support::ClosedPort down;
    EXPECT_EQ(run(down.url(), "2026-12-25T07:00:00Z"), 0) << contents(errors());
    EXPECT_NE(contents(errors()).find("SiDS: 10 waiting, 0 sent; not shared: "), std::string::npos)
        << contents(errors());
  }
  HttpServer server({Answer::FAIL});
  EXPECT_EQ(run(server.url(), "2026-12-25T08:00:00Z"), 0) << contents(errors());
  EXPECT_NE(contents(errors()).find("SiDS: 20 waiting, 0 sent; not shared: HTTP 500"),
            std::string::npos)
      << contents(errors());
  EXPECT_EQ(lines_in(dir.file("zavor-demod.sids")), 20u);

  EXPECT_EQ(run(server.url(), "2026-12-25T09:00:00Z"), 0) << contents(errors());
  const std::vector<testing_support::Request> requests = server.requests();
  std::vector<std::string> expected = frames;
  for (int run = 0; run < 2; ++run)
    expected.insert(expected.end(), frames.begin(), frames.end());
  EXPECT_EQ(field_values(requests, "frame", 1), expected) << "after the one that failed";
  const std::vector<std::string> times = field_values(requests, "timestamp", 1);
  ASSERT_EQ(times.size(), 30u);
  EXPECT_EQ(times[0].substr(0, 13), "2026-12-25T07");
  EXPECT_EQ(times[10].substr(0, 13), "2026-12-25T08");
  EXPECT_EQ(times[20].substr(0, 13), "2026-12-25T09");
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

// Killed while a post hangs, with every frame of the run in the spool: the
// next run posts them all before its own.
TEST_F(Sharing, AKillLosesNothing) {
  {
    HttpServer hanging({}, Answer::HANG);
    std::unique_ptr<e2e::BackgroundProcess> first =
        demodulate(hanging.url(), "2026-12-25T07:00:00Z", {"--stay"});
    ASSERT_TRUE(hanging.wait_for_requests(1)) << contents(errors());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (lines_in(dir.file("zavor-demod.sids")) < 10 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(lines_in(dir.file("zavor-demod.sids")), 10u) << contents(errors());
    first->send_signal(SIGKILL);
    EXPECT_EQ(first->wait_for_exit(10s), 128 + SIGKILL);
  }
  HttpServer server;
  EXPECT_EQ(run(server.url(), "2026-12-25T08:00:00Z"), 0) << contents(errors());
  std::vector<std::string> expected = frames;
  expected.insert(expected.end(), frames.begin(), frames.end());
  EXPECT_EQ(field_values(server.requests(), "frame"), expected);
  EXPECT_NE(contents(errors()).find("SiDS: 0 waiting, 20 sent\n"), std::string::npos)
      << contents(errors());
}

// A setting that cannot be used: the usage, exit code 2, nothing read.
TEST_F(Sharing, ABadSettingEndsWithTheUsage) {
  std::filesystem::remove(dir.file("ZAVOR.CFG"));
  HttpServer server;
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } rows[] = {
      {{"--sids", server.url(), "--latitude", "1", "--longitude", "2"},
       "zavor-demod: a callsign is needed to share frames\n"},
      {{"--sids", "ftp://example.org/", "--callsign", "DL1ABC", "--latitude", "1", "--longitude",
        "2"},
       "zavor-demod: the SiDS address must begin with http:// or https://\n"},
      {{"--sids", server.url(), "--callsign", "DL1ABC"},
       "zavor-demod: --sids wants the station's place: --latitude and --longitude, or ZAVOR.CFG "
       "here with LATITUDE and LONGITUDE\n"},
      {{"--sids", server.url(), "--callsign", "DL1ABC", "--latitude", "91", "--longitude", "2"},
       "zavor-demod: --latitude wants -90 to 90 degrees, north positive\n"},
      {{"--sids", server.url(), "--callsign", "DL1ABC", "--norad", "13x"},
       "zavor-demod: --norad wants a catalogue number of 1 to 999999999\n"},
      {{"--callsign", "DL1ABC"},
       "zavor-demod: --callsign, --norad, --latitude and --longitude are for --sids\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> arguments{"--audio", wav};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    e2e::BackgroundProcess demodulator(ZAVOR_DEMOD_BINARY, arguments, dir.path(), errors());
    EXPECT_EQ(demodulator.wait_for_exit(10s), 2);
    const std::string said = contents(errors());
    EXPECT_EQ(said.rfind(row.message, 0), 0u) << said;
    EXPECT_NE(said.find("\n  --sids URL "), std::string::npos) << "the usage follows";
  }
  EXPECT_TRUE(server.requests().empty());
}

// A spool that would be the recording itself is refused: the input is never
// written to.
TEST_F(Sharing, ASpoolThatIsTheInputIsRefused) {
  const std::string input = dir.copy(wav, "pass.cap.sids");
  HttpServer server;
  const std::optional<int> code =
      e2e::BackgroundProcess(ZAVOR_DEMOD_BINARY,
                             {"--audio", input, "--out", dir.file("pass.cap"), "--sids",
                              server.url(), "--callsign", "DL1ABC"},
                             dir.path(), errors())
          .wait_for_exit(10s);
  EXPECT_EQ(code, 1);
  EXPECT_NE(contents(errors()).find("pass.cap.sids is the input "), std::string::npos)
      << contents(errors());
  EXPECT_EQ(contents(input), contents(wav));
}

// The server never answers the post of the first block: F10 and SIGTERM end
// the program in order all the same, well before the post's own time-out
// (10 s), and the frame in flight waits in the spool.
TEST(LiveSharing, PostsTheBlocksAndEndsAtOnceWhileAPostHangs) {
  if (e2e::sim_binary().empty()) GTEST_SKIP() << "the controller simulator is not built";
  ::setenv("NO_PROXY", "*", 1);
  const std::vector<std::string> frames = sample_frames();
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "F10");
    e2e::WorkDir dir;
    HttpServer server({}, Answer::HANG);
    e2e::SimulatedRun run;
    run.simulator_options = {
        "--capture", e2e::examples_dir() + "/sample.cap", "--rate", "40960", "--gap-ms", "1500"};
    run.configuration += "SIDS " + server.url() + "\nCALLSIGN DL1ABC\n";
    e2e::SimulatorSession sim(dir, run);
    ASSERT_TRUE(sim.ok()) << sim.failure();
    e2e::PtySession& session = sim.session();
    ASSERT_TRUE(session.wait_until([&] { return !server.requests().empty(); }, 30s))
        << session.describe();
    const std::vector<testing_support::Request> requests = server.requests();
    const std::vector<std::string> posted = field_values(requests, "frame");
    EXPECT_NE(std::find(frames.begin(), frames.end(), posted[0]), frames.end());
    EXPECT_EQ(field_values(requests, "source")[0], "DL1ABC");
    if (by_signal) {
      session.send_signal(SIGTERM);
      EXPECT_EQ(session.wait_for_exit(5s), 128 + SIGTERM) << session.describe();
    } else {
      session.send_key(e2e::Key::F10);
      EXPECT_EQ(session.wait_for_exit(5s), 0) << session.describe();
    }
    const std::string spool = contents(dir.file("zavor.sids"));
    EXPECT_NE(spool.find("- 19216 "), std::string::npos) << "the frame in flight waits: " << spool;
  }
}

}  // namespace
