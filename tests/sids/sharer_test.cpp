// The sharer against a local server that answers, fails, hangs and drops
// connections as each test scripts it; time-outs and pauses in
// milliseconds, so that every test ends quickly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sids/sids.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Answer;
using testing_support::eventually;
using testing_support::frames_posted;
using testing_support::HttpServer;
using testing_support::TempDir;

const std::chrono::system_clock::time_point RECEIVED =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 25} + 6h + 34min + 35s + 250ms;

sids::Timing quick_timing(std::chrono::milliseconds transfer = 2000ms) {
  sids::Timing timing;
  timing.connect_timeout = transfer;
  timing.transfer_timeout = transfer;
  timing.first_retry = 1ms;
  timing.longest_retry = 8ms;
  return timing;
}

sids::Station station_for(const std::string& url) {
  sids::Station station;
  station.url = url;
  station.callsign = "DL1ABC";
  station.latitude = 50.81;
  station.longitude_east = 8.77;
  station.version = "1.3.27";
  return station;
}

// Frame n: its number in four bytes, most significant first.
std::vector<std::uint8_t> frame(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::string hex(std::uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

std::vector<std::string> hexes(std::initializer_list<std::uint32_t> numbers) {
  std::vector<std::string> result;
  for (std::uint32_t n : numbers)
    result.push_back(hex(n));
  return result;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Submits frames while no server listens, so that they stay in the spool.
void leave_in_spool(const std::string& spool, std::initializer_list<std::uint32_t> numbers,
                    std::uint64_t limit = sids::DEFAULT_SPOOL_LIMIT) {
  testing_support::ClosedPort down;
  sids::Sharer sharer(station_for(down.url()), spool, quick_timing(), limit);
  ASSERT_TRUE(sharer.start()) << sharer.error();
  for (std::uint32_t n : numbers)
    ASSERT_TRUE(sharer.submit(frame(n), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().failing; }));
  EXPECT_NE(sharer.status().last_error.find("connect"), std::string::npos)
      << sharer.status().last_error;
}

// Shares what waits in the spool with a server that takes everything.
// At most most_damaged lines may be found damaged on the way.
std::vector<std::string> drain(const std::string& spool, std::size_t most_damaged = 0) {
  HttpServer up;
  sids::Sharer sharer(station_for(up.url()), spool, quick_timing());
  EXPECT_TRUE(sharer.start()) << sharer.error();
  EXPECT_LE(sharer.status().damaged, most_damaged);
  EXPECT_TRUE(eventually([&] { return sharer.status().waiting == 0; }));
  return frames_posted(up);
}

// The tests' traffic goes to 127.0.0.1 straight, whatever proxy the environment names.
class NoProxy : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("NO_PROXY", "*", 1); }
};
const ::testing::Environment* const NO_PROXY = ::testing::AddGlobalTestEnvironment(new NoProxy);

TEST(Sharer, PostsEachFieldFormEncoded) {
  struct Row {
    const char* callsign;
    std::int64_t norad_id;
    double latitude, longitude_east;
    const char* version;
    std::vector<std::uint8_t> frame;
    std::chrono::system_clock::time_point received;
    const char* body;
  };
  const Row rows[] = {
      {"DL/OE1ABC-2",
       19216,
       50.81,
       8.77,
       "1.3.27",
       {0x00, 0xAB, 0x5F, 0xFF},
       RECEIVED,
       "noradID=19216&source=DL%2FOE1ABC-2&timestamp=2026-12-25T06%3A34%3A35.250Z&frame=00AB5FFF"
       "&locator=longLat&longitude=8.7700E&latitude=50.8100N&version=1.3.27"},
      {"py2xyz",
       26609,
       -23.55,
       -46.63333,
       "2.0~rc1",
       {0x51, 0x0a},
       RECEIVED + 17h + 26min + 750ms,
       "noradID=26609&source=py2xyz&timestamp=2026-12-26T00%3A00%3A36.000Z&frame=510A"
       "&locator=longLat&longitude=46.6333W&latitude=23.5500S&version=2.0~rc1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.callsign);
    TempDir dir(TempDir::Use::STAY);
    HttpServer server;
    sids::Station station = station_for(server.url("/api/telemetry/"));
    station.callsign = row.callsign;
    station.norad_id = row.norad_id;
    station.latitude = row.latitude;
    station.longitude_east = row.longitude_east;
    station.version = row.version;
    sids::Sharer sharer(station, dir.file("received.cap.sids"), quick_timing());
    ASSERT_TRUE(sharer.start()) << sharer.error();
    ASSERT_TRUE(sharer.submit(row.frame, row.received));
    ASSERT_TRUE(eventually([&] { return sharer.status().sent == 1; }));
    const std::vector<testing_support::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/telemetry/");
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, row.body);
  }
}

TEST(Sharer, KeepsAFrameThroughEachKindOfFailureAndTriesAgain) {
  struct Row {
    Answer failure;
    std::chrono::milliseconds transfer_timeout;
    const char* error;
  };
  const Row rows[] = {
      {Answer::FAIL, 5000ms, "HTTP 500 from the server"},
      {Answer::HANG, 300ms, "timed out"},
      {Answer::DROP, 5000ms, "Empty reply"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    TempDir dir(TempDir::Use::STAY);
    HttpServer server({row.failure});
    sids::Sharer sharer(station_for(server.url()), dir.file("received.cap.sids"),
                        quick_timing(row.transfer_timeout));
    ASSERT_TRUE(sharer.start()) << sharer.error();
    ASSERT_TRUE(sharer.submit(frame(1), RECEIVED));
    ASSERT_TRUE(sharer.submit(frame(2), RECEIVED));
    ASSERT_TRUE(eventually([&] { return sharer.status().sent == 2; }));
    EXPECT_EQ(frames_posted(server), hexes({1, 1, 2}));
    const sids::Status status = sharer.status();
    EXPECT_EQ(status.waiting, 0U);
    EXPECT_FALSE(status.failing);
    EXPECT_NE(status.last_error.find(row.error), std::string::npos) << status.last_error;
  }
}

TEST(Sharer, SendsInOrderOnceTheServerAnswersAgain) {
  TempDir dir(TempDir::Use::STAY);
  HttpServer server({Answer::FAIL, Answer::DROP, Answer::FAIL, Answer::FAIL, Answer::FAIL});
  sids::Sharer sharer(station_for(server.url()), dir.file("received.cap.sids"), quick_timing());
  ASSERT_TRUE(sharer.start()) << sharer.error();
  for (std::uint32_t n = 0; n < 20; ++n)
    ASSERT_TRUE(sharer.submit(frame(n), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().sent == 20; }));
  std::vector<std::string> expected(5, hex(0));
  for (std::uint32_t n = 0; n < 20; ++n)
    expected.push_back(hex(n));
  EXPECT_EQ(frames_posted(server), expected);
  EXPECT_EQ(std::filesystem::file_size(dir.file("received.cap.sids")), 0U);
}

TEST(Sharer, WhatWaitsOutlivesTheSharerAndTheNextRunSendsItFirst) {
  TempDir dir(TempDir::Use::STAY);
  const std::string spool = sids::spool_path_for(dir.file("received.cap"));
  leave_in_spool(spool, {1, 2, 3});
  const std::vector<std::string> lines = lines_of(spool);
  ASSERT_EQ(lines.size(), 3U);
  for (const std::string& line : lines)
    EXPECT_EQ(line.substr(0, 2), "- ") << line;

  HttpServer up;
  sids::Sharer sharer(station_for(up.url()), spool, quick_timing());
  ASSERT_TRUE(sharer.start()) << sharer.error();
  EXPECT_EQ(sharer.status().waiting, 3U);
  ASSERT_TRUE(sharer.submit(frame(4), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().sent == 4; }));
  EXPECT_EQ(frames_posted(up), hexes({1, 2, 3, 4}));
  EXPECT_EQ(std::filesystem::file_size(spool), 0U);
}

// A sender in a child process is killed while it submits and posts; the
// next sender finds every frame the child had taken, in order. Only the one
// in flight at the kill may go twice.
TEST(Sharer, AKillLosesNoFrame) {
  constexpr std::uint32_t FRAMES = 300;
  TempDir dir(TempDir::Use::STAY);
  const std::string spool = dir.file("received.cap.sids");
  // Its thread starts after the fork: a child forked beside other threads
  // may find a lock held for ever.
  HttpServer server({}, Answer::OK, HttpServer::Start::LATER);
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(acks[0]);
    sids::Sharer sharer(station_for(server.url()), spool, quick_timing());
    if (!sharer.start()) ::_exit(2);
    for (std::uint32_t n = 0; n < FRAMES; ++n) {
      if (!sharer.submit(frame(n), RECEIVED)) ::_exit(3);
      if (::write(acks[1], &n, sizeof n) != sizeof n) ::_exit(4);
    }
    for (;;) {
      ::pause();
    }
  }
  ::close(acks[1]);
  server.start();
  const bool posting = server.wait_for_requests(20);
  ::kill(child, SIGKILL);
  int child_status = 0;
  ::waitpid(child, &child_status, 0);
  ASSERT_TRUE(posting);
  ASSERT_TRUE(WIFSIGNALED(child_status)) << "the child ended by itself: " << child_status;
  std::uint32_t taken = 0;
  for (std::uint32_t n = 0; ::read(acks[0], &n, sizeof n) == sizeof n;)
    taken = n + 1;
  ::close(acks[0]);
  const std::vector<std::string> before_kill = frames_posted(server);

  std::vector<std::string> posted = before_kill;
  // A kill inside a write can tear the line being added (whose submit had
  // not returned): it is cut away.
  for (const std::string& hex_text : drain(spool, 1))
    posted.push_back(hex_text);
  const std::size_t seam = before_kill.size();
  if (seam > 0 && seam < posted.size() && posted[seam] == posted[seam - 1]) {
    posted.erase(posted.begin() + static_cast<std::ptrdiff_t>(seam));
  }
  ASSERT_GE(posted.size(), taken);
  for (std::size_t n = 0; n < posted.size(); ++n) {
    ASSERT_EQ(posted[n], hex(static_cast<std::uint32_t>(n))) << "at " << n;
  }
}

TEST(Sharer, StopEndsAPostTheServerNeverAnswers) {
  TempDir dir(TempDir::Use::STAY);
  HttpServer server({}, Answer::HANG);
  // Time-outs of an hour: only stop() can end the post.
  sids::Sharer sharer(station_for(server.url()), dir.file("received.cap.sids"), quick_timing(1h));
  ASSERT_TRUE(sharer.start()) << sharer.error();
  ASSERT_TRUE(sharer.submit(frame(1), RECEIVED));
  ASSERT_TRUE(server.wait_for_requests(1));
  // The post hangs, and the caller goes on.
  ASSERT_TRUE(sharer.submit(frame(2), RECEIVED));
  sharer.stop();
  // stop() has returned and the client left the connection; the server never gave up.
  EXPECT_TRUE(server.wait_for_hang_ups(1));
  EXPECT_EQ(sharer.status().waiting, 2U);
  EXPECT_EQ(lines_of(dir.file("received.cap.sids")).size(), 2U);
  EXPECT_FALSE(sharer.submit(frame(3), RECEIVED));
}

TEST(Sharer, AFullSpoolRefusesNewFramesAndSaysSo) {
  TempDir dir(TempDir::Use::STAY);
  leave_in_spool(dir.file("probe"), {0});
  const std::uint64_t line = std::filesystem::file_size(dir.file("probe"));
  const std::uint64_t limit = 4 * line;
  const std::string spool = dir.file("received.cap.sids");
  {
    HttpServer down({}, Answer::FAIL);
    sids::Sharer sharer(station_for(down.url()), spool, quick_timing(), limit);
    ASSERT_TRUE(sharer.start()) << sharer.error();
    for (std::uint32_t n = 1; n <= 4; ++n)
      ASSERT_TRUE(sharer.submit(frame(n), RECEIVED));
    EXPECT_FALSE(sharer.submit(frame(5), RECEIVED));
    const sids::Status status = sharer.status();
    EXPECT_EQ(status.waiting, 4U);
    EXPECT_EQ(status.refused, 1U);
    EXPECT_NE(
        sids::status_line(status).find("1 not kept (the spool is full with 4 frames waiting)"),
        std::string::npos)
        << sids::status_line(status);
  }
  {
    // Two go, then the server is down again: the two shared lines are
    // dropped from the file and two new frames fit in.
    HttpServer half({Answer::OK, Answer::OK}, Answer::FAIL);
    sids::Sharer sharer(station_for(half.url()), spool, quick_timing(), limit);
    ASSERT_TRUE(sharer.start()) << sharer.error();
    ASSERT_TRUE(eventually([&] { return sharer.status().sent == 2; }));
    EXPECT_TRUE(sharer.submit(frame(6), RECEIVED));
    EXPECT_TRUE(sharer.submit(frame(7), RECEIVED));
    EXPECT_FALSE(sharer.submit(frame(8), RECEIVED));
  }
  EXPECT_EQ(lines_of(spool).size(), 4U);
  EXPECT_EQ(drain(spool), hexes({3, 4, 6, 7}));
}

TEST(Sharer, SkipsADamagedLineAndCutsATornEnd) {
  TempDir dir(TempDir::Use::STAY);
  const std::string spool = dir.file("received.cap.sids");
  leave_in_spool(spool, {1, 2, 3});
  std::vector<std::string> lines = lines_of(spool);
  ASSERT_EQ(lines.size(), 3U);
  const std::size_t at = lines[1].find(hex(2));
  ASSERT_NE(at, std::string::npos);
  lines[1][at + 7] = '9';  // a frame the line's CRC does not match
  {
    std::ofstream out(spool, std::ios::trunc);
    for (const std::string& text : lines)
      out << text << '\n';
    out << lines[2].substr(0, 20);  // a line a kill cut short
  }
  HttpServer up;
  sids::Sharer sharer(station_for(up.url()), spool, quick_timing());
  ASSERT_TRUE(sharer.start()) << sharer.error();
  EXPECT_EQ(sharer.status().damaged, 2U);
  EXPECT_EQ(sharer.status().waiting, 2U);
  ASSERT_TRUE(sharer.submit(frame(4), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().sent == 3; }));
  EXPECT_EQ(frames_posted(up), hexes({1, 3, 4}));
}

TEST(Sharer, OneSpoolServesOneProgramAtATime) {
  TempDir dir(TempDir::Use::STAY);
  HttpServer server({}, Answer::FAIL);
  const std::string spool = dir.file("received.cap.sids");
  sids::Sharer first(station_for(server.url()), spool, quick_timing());
  ASSERT_TRUE(first.start()) << first.error();
  sids::Sharer second(station_for(server.url()), spool, quick_timing());
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.error().find("in use by another program"), std::string::npos) << second.error();
}

TEST(Sharer, CredentialsStayOffTheStatusAndTheShownAddress) {
  TempDir dir(TempDir::Use::STAY);
  HttpServer server({}, Answer::FAIL);  // its answer repeats the request's target
  const std::string url =
      "http://zavor:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/x?key=t0ken";
  EXPECT_EQ(sids::shown_url(url), server.url("/x"));
  sids::Sharer sharer(station_for(url), dir.file("received.cap.sids"), quick_timing());
  ASSERT_TRUE(sharer.start()) << sharer.error();
  ASSERT_TRUE(sharer.submit(frame(1), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().failing; }));
  const std::string line = sids::status_line(sharer.status());
  EXPECT_NE(line.find("HTTP 500 from the server: failed /x?"), std::string::npos) << line;
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(line.find("t0ken"), std::string::npos) << line;
}

TEST(Sharer, BadFramesAndTimesAreRefused) {
  TempDir dir(TempDir::Use::STAY);
  HttpServer server;
  sids::Sharer sharer(station_for(server.url()), dir.file("received.cap.sids"), quick_timing());
  EXPECT_FALSE(sharer.submit(frame(1), RECEIVED));  // not started
  ASSERT_TRUE(sharer.start()) << sharer.error();
  EXPECT_FALSE(sharer.submit({}, RECEIVED));
  EXPECT_FALSE(sharer.submit(std::vector<std::uint8_t>(sids::MAX_FRAME_SIZE + 1), RECEIVED));
  EXPECT_FALSE(sharer.submit(frame(1), std::chrono::system_clock::time_point{} - 1s));
  EXPECT_TRUE(sharer.submit(std::vector<std::uint8_t>(sids::MAX_FRAME_SIZE, 0xA5), RECEIVED));
  ASSERT_TRUE(eventually([&] { return sharer.status().sent == 1; }));
  EXPECT_EQ(sharer.status().refused, 4U);
  std::string longest;
  for (std::size_t i = 0; i < sids::MAX_FRAME_SIZE; ++i)
    longest += "A5";
  EXPECT_TRUE(frames_posted(server)[0] == longest);
}

TEST(Station, SettingsAreChecked) {
  struct Row {
    const char* name;
    std::function<void(sids::Station&)> change;
    const char* problem;  // empty: fine
  };
  const Row rows[] = {
      {"as given", [](sids::Station&) {}, ""},
      {"https, upper case",
       [](sids::Station& s) { s.url = "HTTPS://db.example.org/api/telemetry/"; }, ""},
      {"portable call", [](sids::Station& s) { s.callsign = "DL/OE1ABC-2"; }, ""},
      {"other scheme", [](sids::Station& s) { s.url = "ftp://example.org/x"; },
       "http:// or https://"},
      {"no scheme", [](sids::Station& s) { s.url = "example.org/x"; }, "http:// or https://"},
      {"no host", [](sids::Station& s) { s.url = "http://"; }, "not a valid URL"},
      {"bad port", [](sids::Station& s) { s.url = "http://example.org:99999/x"; },
       "not a valid URL"},
      {"space", [](sids::Station& s) { s.url = "http://example.org/a b"; }, "not a valid URL"},
      {"no call", [](sids::Station& s) { s.callsign = ""; }, "callsign is needed"},
      {"call with space", [](sids::Station& s) { s.callsign = "DL1 ABC"; }, "letters, digits"},
      {"call with ;", [](sids::Station& s) { s.callsign = "DL1ABC;x"; }, "letters, digits"},
      {"long call", [](sids::Station& s) { s.callsign = std::string(33, 'A'); }, "too long"},
      {"norad 0", [](sids::Station& s) { s.norad_id = 0; }, "NORAD"},
      {"latitude 90.5", [](sids::Station& s) { s.latitude = 90.5; }, "latitude"},
      {"latitude NaN", [](sids::Station& s) { s.latitude = std::nan(""); }, "latitude"},
      {"longitude -180.01", [](sids::Station& s) { s.longitude_east = -180.01; }, "longitude"},
      {"no version", [](sids::Station& s) { s.version = ""; }, "version"},
      {"version with space", [](sids::Station& s) { s.version = "1 2"; }, "version"},
  };
  for (const Row& row : rows) {
    sids::Station station = station_for("http://zavor:s3cret@example.org/telemetry");
    row.change(station);
    const std::string problem = sids::check_station(station);
    if (*row.problem == '\0') {
      EXPECT_EQ(problem, "") << row.name;
    } else {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << row.name << ": " << problem;
    }
    EXPECT_EQ(problem.find("s3cret"), std::string::npos) << row.name;
  }
}

TEST(Station, RetriesWaitLongerEachTimeUpToTheLongestPause) {
  struct Row {
    std::chrono::milliseconds first;
    int failures;
    std::chrono::milliseconds delay;
  };
  const Row rows[] = {
      {5s, 1, 5s},         {5s, 2, 10s},        {5s, 3, 20s},    {5s, 7, 300s},
      {5s, 1000000, 300s}, {0ms, 1000000, 0ms}, {400s, 1, 300s},
  };
  for (const Row& row : rows) {
    sids::Timing timing;
    timing.first_retry = row.first;
    timing.longest_retry = 300s;
    EXPECT_EQ(sids::retry_delay(timing, row.failures), row.delay)
        << row.first.count() << " ms, " << row.failures << " failures";
  }
}

}  // namespace
