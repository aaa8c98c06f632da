// The program live against the software controller: a modulated recording
// of the sample capture, demodulated by zavor-demod, shows its pages in
// zavor, and the capture zavor-demod writes equals the original block for
// block. How zavor-demod ends: with its input when nothing is on its line,
// once the program on it has had every block, never by itself with --stay;
// a program that opens and closes the line stops nothing. Live input: a
// device that cannot be opened, and ALSA's null device read until a
// termination signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;

using testing_support::contents;

// zavor started in the directory shows the telemetry and, on L, the
// bulletin of the sample's L block; F10 ends it.
void zavor_shows_the_schedule(const std::string& directory) {
  e2e::SessionOptions options;
  options.program = e2e::zavor_binary();
  options.working_directory = directory;
  e2e::PtySession session(options);
  EXPECT_TRUE(session.wait_for_text("Temperatures", 30s)) << session.describe();
  session.send("L");
  EXPECT_TRUE(session.wait_for_text("TRANSPONDER SCHEDULE", 20s)) << session.describe();
  session.send_key(e2e::Key::F10);
  EXPECT_EQ(session.wait_for_exit(), 0) << session.describe();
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
      {"--audio", wav, "--fast", "--stay", "--line-rate", "40960", "--out",
       dir.file("recovered.cap"), "--start", "1994-08-21T08:00:00Z", "--path-file",
       dir.file("demod.path")},
      dir.path(), dir.file("demod.out"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("demod.out"));
  dir.write("ZAVOR.CFG", "; end-to-end test\nSPEED 9600\nDEVICE " + *device + "\n");
  dir.copy_example("zavor.2ln");
  zavor_shows_the_schedule(dir.path());

  EXPECT_EQ(contents(dir.file("recovered.cap")), contents(capture));
  const std::string times = contents(dir.file("recovered.cap.times"));
  EXPECT_EQ(times.substr(0, 23), "1994-08-21T08:00:10Z Q\n");  // its end: 0.5 s + 10.36 s
  EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 10);
}

// The seconds since 1970 of each line of a times file.
std::vector<std::time_t> times_of(const std::string& text) {
  std::vector<std::time_t> seconds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::tm at{};
    if (strptime(line.c_str(), "%Y-%m-%dT%H:%M:%SZ", &at) == nullptr) break;
    seconds.push_back(timegm(&at));
  }
  return seconds;
}

std::string iso_time(std::time_t t) {
  std::tm at{};
  gmtime_r(&t, &at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &at);
  return text;
}

// In real time, with zavor recording what the line brings: zavor's time of
// each block is that of its end on the air, as zavor-demod's own, not of its
// last byte on a slow line (a block takes 4.3 s at 1200 bit/s). What stays
// between them is the demodulator's hold (about a second: its carrier
// search and its second pass look at the signal after the block's end
// before the block is decided).
TEST(SoftwareController, ZavorTimesEachBlockByItsEndOnTheAirAsZavorDemodDoes) {
  e2e::WorkDir dir;
  const std::string sample = contents(e2e::examples_dir() + "/sample.cap");
  const std::string blocks = sample.substr(0, 3 * 512);
  const std::string wav = dir.file("pass.wav");
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) + " --rate 8000 --ebn0 30 --gap 0.5 " +
                               dir.write("sent.cap", blocks) + " " + wav + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  // The recording's first sample at a whole second of the clock, as it
  // starts: its times are then the clock's.
  const auto now = std::chrono::system_clock::now();
  const auto next = std::chrono::ceil<std::chrono::seconds>(now);
  std::this_thread::sleep_until(next);
  const std::time_t start = std::chrono::system_clock::to_time_t(next);
  e2e::BackgroundProcess demodulator(
      ZAVOR_DEMOD_BINARY,
      {"--audio", wav, "--line-rate", "1200", "--out", dir.file("demod.cap"), "--start",
       iso_time(start), "--no-link", "--path-file", dir.file("demod.path")},
      dir.path(), dir.file("demod.out"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("demod.out"));
  dir.write("ZAVOR.CFG", "SPEED 1200\nDEVICE " + *device + "\nCAPTURE zavor.cap\n");
  dir.copy_example("zavor.2ln");
  {
    e2e::SessionOptions options;
    options.program = e2e::zavor_binary();
    options.working_directory = dir.path();
    e2e::PtySession session(options);
    EXPECT_TRUE(session.wait_for_text("TRANSPONDER SCHEDULE", 60s)) << session.describe();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (contents(dir.file("zavor.cap")).size() < blocks.size() &&
           std::chrono::steady_clock::now() < until)
      session.settle(200ms);
    session.send_key(e2e::Key::F10);
    EXPECT_EQ(session.wait_for_exit(), 0) << session.describe();
  }
  EXPECT_EQ(demodulator.wait_for_exit(30s), 0) << contents(dir.file("demod.out"));
  EXPECT_EQ(contents(dir.file("demod.cap")), blocks);
  EXPECT_EQ(contents(dir.file("zavor.cap")), blocks);
  const std::vector<std::time_t> theirs = times_of(contents(dir.file("demod.cap.times")));
  const std::vector<std::time_t> ours = times_of(contents(dir.file("zavor.cap.times")));
  ASSERT_EQ(theirs.size(), 3u) << contents(dir.file("demod.cap.times"));
  ASSERT_EQ(ours.size(), 3u) << contents(dir.file("zavor.cap.times"));
  // The first block ends 0.5 s + 10.36 s into the recording.
  EXPECT_EQ(theirs[0], start + 10);
  // zavor's are later by what the demodulator holds a block back (about
  // 1.5 s) and the whole seconds of both.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(ours[i], theirs[i]) << i;
    EXPECT_LE(ours[i], theirs[i] + 3) << i;
  }
}

// As a new user runs it: zavor-demod started in the directory of the
// example configuration, whose DEVICE names the line's default link, and
// zavor there, with no device path copied by hand; the line at its default
// rate, quiet only where zavor synchronises.
TEST(SoftwareController, TheExampleConfigurationFindsTheLineByItsLink) {
  e2e::WorkDir dir;
  const std::string wav = dir.file("pass.wav");
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " +
                               e2e::examples_dir() + "/sample.cap " + wav + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  dir.copy_example("ZAVOR.CFG");
  dir.copy_example("zavor.2ln");
  {
    e2e::BackgroundProcess demodulator(
        ZAVOR_DEMOD_BINARY, {"--fast", "--stay", "--path-file", dir.file("demod.path"), wav},
        dir.path(), dir.file("demod.out"));
    ASSERT_TRUE(e2e::wait_for_first_line(dir.file("demod.path")).has_value())
        << contents(dir.file("demod.out"));
    zavor_shows_the_schedule(dir.path());
  }
  // The link went with the line.
  struct stat link {};
  EXPECT_NE(lstat(dir.file("zavor-line").c_str(), &link), 0);
}

// The sample capture three times over (30 blocks, about five minutes of
// signal at 8 kHz) as a recording; gives the blocks.
std::string long_recording(const e2e::WorkDir& dir, const std::string& wav) {
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  const std::string capture = dir.write("three.cap", blocks + blocks + blocks);
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " + capture + " " +
                               wav + " 2>/dev/null";
  EXPECT_EQ(std::system(modulate.c_str()), 0);
  return blocks + blocks + blocks;
}

// Waits until the file holds so many bytes.
bool wait_for_size(const std::string& path, std::size_t size, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (contents(path).size() < size) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SoftwareControllerLine, AProgramThatOpensAndClosesTheLineLeavesDemodulationGoing) {
  e2e::WorkDir dir;
  const std::string wav = dir.file("long.wav");
  const std::string blocks = long_recording(dir, wav);
  e2e::BackgroundProcess demodulator(ZAVOR_DEMOD_BINARY,
                                     {"--audio", wav, "--fast", "--out", dir.file("recovered.cap"),
                                      "--path-file", dir.file("demod.path")},
                                     dir.path(), dir.file("demod.out"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("demod.out"));
  // A program that looks at the line and goes, setting nothing.
  const int line = open(device->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0);
  close(line);

  EXPECT_TRUE(wait_for_size(dir.file("recovered.cap"), blocks.size(), 20s))
      << contents(dir.file("recovered.cap")).size() << " bytes; "
      << contents(dir.file("demod.out"));
  EXPECT_EQ(contents(dir.file("recovered.cap")), blocks);
}

// zavor-demod in the background, standard error to a file, killed at the end
// if it still runs.
class Demodulator {
 public:
  Demodulator(const std::vector<std::string>& arguments, const std::string& errors) {
    std::vector<std::string> words{ZAVOR_DEMOD_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen(errors.c_str(), "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Demodulator() {
    if (status_.has_value() || child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  Demodulator(const Demodulator&) = delete;
  Demodulator& operator=(const Demodulator&) = delete;

  // Its exit code once it has ended by itself, or nothing within the time.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_.has_value() && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) == child_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }
  void terminate() const { kill(child_, SIGTERM); }

 private:
  pid_t child_ = -1;
  std::optional<int> status_;
};

// A program on zavor-demod's line, as zavor sets it up: raw, then data mode.
class LineClient {
 public:
  explicit LineClient(const std::string& device)
      : fd_(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    termios raw{};
    if (fd_ < 0 || tcgetattr(fd_, &raw) != 0) return;
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
    const std::string data_mode = "DSPDATA\rMODEM\r";
    ok_ = write(fd_, data_mode.data(), data_mode.size()) == static_cast<ssize_t>(data_mode.size());
  }
  ~LineClient() {
    if (fd_ >= 0) close(fd_);
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  bool ok() const { return ok_; }

  // Reads until so many bytes have come or the line is closed or the time
  // is over; gives what came.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char bytes[4096];
      const ssize_t n = read(fd_, bytes, std::min(sizeof bytes, count - got.size()));
      if (n <= 0) break;
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// A mono 16-bit WAV file of silence.
std::string silent_wav(const e2e::WorkDir& dir, int sample_rate, int seconds) {
  const auto data_bytes = static_cast<std::uint32_t>(sample_rate * seconds * 2);
  std::string wav = "RIFF";
  auto put = [&wav](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      wav += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(36 + data_bytes, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // one channel
  put(static_cast<std::uint32_t>(sample_rate), 4);
  put(static_cast<std::uint32_t>(sample_rate * 2), 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(data_bytes, 4);
  wav += std::string(data_bytes, '\0');
  return dir.write("silence.wav", wav);
}

// Whether the text holds the summary of so many blocks found (CRC failures
// of false syncs in the fill between blocks aside).
bool has_summary(const std::string& text, std::size_t blocks) {
  return text.find("\nzavor-demod: " + std::to_string(blocks) + " blocks found, ") !=
         std::string::npos;
}

// Nothing on the line: the capture is written and the program ends right
// after its summary, whether it paces the recording or not.
TEST(SoftwareControllerEnd, WithNothingOnTheLineEndsWithItsInput) {
  struct Case {
    const char* name;
    bool fast;
    bool silence;  // a second of silence in place of the ten blocks
  };
  for (const Case& c : {Case{"fast", true, false}, Case{"real time", false, true}}) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir dir;
    std::string wav = dir.file("pass.wav"), blocks;
    if (c.silence) {
      wav = silent_wav(dir, 8000, 1);
    } else {
      blocks = contents(e2e::examples_dir() + "/sample.cap");
      const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                                   " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " +
                                   e2e::examples_dir() + "/sample.cap " + wav + " 2>/dev/null";
      ASSERT_EQ(std::system(modulate.c_str()), 0);
    }
    std::vector<std::string> arguments{"--audio", wav, "--out", dir.file("recovered.cap")};
    if (c.fast) arguments.emplace_back("--fast");
    Demodulator demodulator(arguments, dir.file("errors"));
    EXPECT_EQ(demodulator.wait_for_exit(20s), 0) << contents(dir.file("errors"));
    const std::string errors = contents(dir.file("errors"));
    EXPECT_TRUE(has_summary(errors, blocks.size() / 512)) << errors;
    EXPECT_EQ(contents(dir.file("recovered.cap")), blocks);
  }
}

// With coded frames between the blocks: every decoded frame goes to
// CAPTURE.fec, and where a bulletin's block was lost, its coded frame's half
// takes its place in the capture, marked "half"; a frame whose block
// arrived passes nothing more.
TEST(SoftwareControllerEnd, CodedFramesToTheFecFileAndAHalfBulletin) {
  e2e::WorkDir dir;
  std::string bulletin(512, 'b'), telemetry(512, 't');
  bulletin.replace(0, 9, "M MESSAGE");
  telemetry.replace(0, 8, "Q  HI, 1");
  const std::string cap = dir.write("sent.cap", bulletin + telemetry);
  const std::string wav = dir.file("pass.wav");
  // The first block is lost under a mute; its coded frame comes after it.
  const std::string modulate =
      std::string(ZAVOR_MOD_BINARY) +
      " --rate 8000 --ebn0 30 --fec --gap 1 --mute-at 0.9 --mute-for 10.7 " + cap + " " + wav +
      " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  Demodulator demodulator(
      {"--audio", wav, "--fast", "--start", "2024-05-01T12:00:00Z", "--out", dir.file("got.cap")},
      dir.file("errors"));
  EXPECT_EQ(demodulator.wait_for_exit(30s), 0) << contents(dir.file("errors"));
  const std::string errors = contents(dir.file("errors"));
  EXPECT_NE(errors.find("FEC ok, 0 bytes corrected, half bulletin passed on\n"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("2 coded frames decoded (1 confirm their blocks, 1 half bulletins), 0 FEC "
                        "failures\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(contents(dir.file("got.cap.fec")), bulletin.substr(0, 256) + telemetry.substr(0, 256));
  EXPECT_EQ(contents(dir.file("got.cap.fec.times")),
            "2024-05-01T12:00:25Z M\n2024-05-01T12:00:50Z Q\n");
  EXPECT_EQ(contents(dir.file("got.cap")),
            bulletin.substr(0, 256) + std::string(256, ' ') + telemetry);
  EXPECT_EQ(contents(dir.file("got.cap.times")),
            "2024-05-01T12:00:25Z M half\n2024-05-01T12:00:36Z Q\n");
}

// The blocks of the kinds zavor knows by their leading text, as the line
// carries them with --fast: a block of no known kind would cost zavor two
// seconds to synchronise again.
std::string known_kinds(const std::string& blocks) {
  static const char* const LEADS[] = {"Q  HI,", "Y  HI,", "L ", "N ", "M ", "K Whole"};
  std::string known;
  for (std::size_t at = 0; at + 512 <= blocks.size(); at += 512) {
    const std::string block = blocks.substr(at, 512);
    if (std::any_of(std::begin(LEADS), std::end(LEADS),
                    [&](const char* lead) { return block.rfind(lead, 0) == 0; })) {
      known += block;
    }
  }
  return known;
}

// A program on the line gets every block passed to it (with --fast those of
// known kinds), then the line closes and the program ends.
TEST(SoftwareControllerEnd, WithAProgramOnTheLineEndsOnceItHasHadEveryBlock) {
  e2e::WorkDir dir;
  const std::string wav = dir.file("long.wav");
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  const std::string capture = dir.write("three.cap", blocks + blocks + blocks);
  // At 48 kHz the demodulation takes long enough for the client to be on the
  // line before it ends.
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 48000 --carrier 1300 --ebn0 30 --gap 0.5 " + capture + " " +
                               wav + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  Demodulator demodulator({"--audio", wav, "--fast", "--line-rate", "409600", "--gap-ms", "100",
                           "--path-file", dir.file("demod.path")},
                          dir.file("errors"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("errors"));
  const LineClient client(*device);
  ASSERT_TRUE(client.ok());

  const std::string passed = known_kinds(blocks + blocks + blocks);
  ASSERT_EQ(passed.size(), 27u * 512);
  EXPECT_EQ(client.read_bytes(passed.size(), 20s), passed) << contents(dir.file("errors"));
  EXPECT_EQ(demodulator.wait_for_exit(10s), 0) << contents(dir.file("errors"));
  EXPECT_TRUE(has_summary(contents(dir.file("errors")), 30)) << contents(dir.file("errors"));
  EXPECT_EQ(client.read_bytes(1, 1s), "");  // nothing more, the line is closed
}

// --stay: the line outlives the input, and a program that comes later gets
// the blocks; a termination signal ends it.
TEST(SoftwareControllerEnd, StayKeepsTheLineOpenAfterTheInput) {
  e2e::WorkDir dir;
  const std::string wav = dir.file("pass.wav");
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  const std::string modulate = std::string(ZAVOR_MOD_BINARY) +
                               " --rate 8000 --carrier 1300 --ebn0 30 --gap 0.5 " +
                               e2e::examples_dir() + "/sample.cap " + wav + " 2>/dev/null";
  ASSERT_EQ(std::system(modulate.c_str()), 0);
  Demodulator demodulator({"--audio", wav, "--fast", "--stay", "--line-rate", "409600", "--gap-ms",
                           "100", "--path-file", dir.file("demod.path")},
                          dir.file("errors"));
  const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("demod.path"));
  ASSERT_TRUE(device.has_value()) << contents(dir.file("errors"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (contents(dir.file("errors")).find(" blocks found, ") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(has_summary(contents(dir.file("errors")), 10)) << contents(dir.file("errors"));

  const LineClient client(*device);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client.read_bytes(known_kinds(blocks).size(), 20s), known_kinds(blocks));
  EXPECT_FALSE(demodulator.wait_for_exit(500ms).has_value());
  demodulator.terminate();
  EXPECT_EQ(demodulator.wait_for_exit(10s), 0);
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
