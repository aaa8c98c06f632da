// zavor-demod on every input an SDR station has: raw samples (audio and
// I/Q, from a file and from standard input), WAV and FLAC on standard
// input, SigMF recordings and audio in UDP datagrams. Each is a modulated
// recording of the sample capture and must give back every block.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using namespace std::chrono_literals;

using testing_support::contents;

struct Signal {
  std::vector<float> samples;  // interleaved for I/Q
  int rate = 0;
  int channels = 1;
};

// The sample capture modulated by zavor-mod, read back.
Signal modulate(const e2e::WorkDir& dir, int rate, bool iq, double carrier_hz) {
  const std::string wav = dir.file("modulated.wav");
  const std::string command = std::string(ZAVOR_MOD_BINARY) + " --rate " + std::to_string(rate) +
                              (iq ? " --iq" : "") + " --carrier " + std::to_string(carrier_hz) +
                              " --ebn0 25 --gap 0.5 " + e2e::examples_dir() + "/sample.cap " + wav +
                              " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  Signal signal;
  if (file == nullptr) return signal;
  signal.rate = info.samplerate;
  signal.channels = info.channels;
  signal.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, signal.samples.data(), info.frames);
  sf_close(file);
  return signal;
}

// The samples as raw bytes of the format.
std::string encode(const Signal& signal, const std::string& format) {
  std::string bytes;
  for (float x : signal.samples) {
    const float clipped = std::clamp(x, -1.0f, 1.0f);
    if (format == "s16le" || format == "cs16le") {
      const auto v = static_cast<std::int16_t>(std::lround(clipped * 32767));
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>((v >> 8) & 0xFF);
    } else if (format == "cu8") {
      bytes += static_cast<char>(std::lround(clipped * 127.0f + 127.5f));
    } else {  // f32le, cf32le
      char raw[4];
      std::memcpy(raw, &x, 4);
      bytes.append(raw, 4);
    }
  }
  return bytes;
}

std::string write_sound(const e2e::WorkDir& dir, const Signal& signal, const std::string& name,
                        int format) {
  SF_INFO info{};
  info.samplerate = signal.rate;
  info.channels = signal.channels;
  info.format = format;
  const std::string path = dir.file(name);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return path;
  sf_writef_float(file, signal.samples.data(),
                  static_cast<sf_count_t>(signal.samples.size()) / signal.channels);
  sf_close(file);
  return path;
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first time line of a stream read from before on: its first block's
// end, 10.86 s after the clock's time at its first sample (a pipe gives the
// samples faster than real time).
void zavor_time_check(const std::string& times, std::time_t before) {
  ASSERT_GE(times.size(), 23u);
  std::tm at{};
  ASSERT_NE(strptime(times.substr(0, 20).c_str(), "%Y-%m-%dT%H:%M:%SZ", &at), nullptr) << times;
  const std::time_t first = timegm(&at);
  EXPECT_GE(first, before) << times;
  EXPECT_LE(first, std::time(nullptr) + 11) << times;
}

TEST(SoftwareControllerInputs, EveryKindGivesEveryBlock) {
  struct Case {
    const char* name;
    int rate;
    bool iq;
    double carrier_hz;
    // The input made from the signal, and how zavor-demod is to read it:
    // the words after the program's name, with a shell's redirections.
    std::function<std::string(const e2e::WorkDir&, const Signal&)> input;
  };
  auto raw = [](const char* format, const char* how) {
    return [format, how](const e2e::WorkDir& dir, const Signal& signal) {
      const std::string file = dir.write(std::string("input.") + format, encode(signal, format));
      const std::string words =
          std::string("--raw ") + format + " --rate " + std::to_string(signal.rate) + " ";
      const std::string way = how;
      if (way == "pipe") return "cat " + file + " | DEMOD " + words + "-";
      if (way == "redirect") return "DEMOD " + words + "- < " + file;
      return "DEMOD " + words + file;
    };
  };
  const Case cases[] = {
      {"raw s16le audio from a file", 8000, false, 1300, raw("s16le", "file")},
      {"raw f32le audio through a pipe", 8000, false, 2100, raw("f32le", "pipe")},
      {"raw cu8 I/Q, the carrier 15 kHz off centre", 48000, true, 15000, raw("cu8", "file")},
      {"raw cs16le I/Q on standard input", 48000, true, -6000, raw("cs16le", "redirect")},
      {"raw cf32le I/Q through a pipe", 8000, true, 900, raw("cf32le", "pipe")},
      {"WAV through a pipe", 8000, false, 1500,
       [](const e2e::WorkDir& dir, const Signal& signal) {
         return "cat " + write_sound(dir, signal, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16) +
                " | DEMOD --audio -";
       }},
      {"FLAC through a pipe", 8000, false, 1500,
       [](const e2e::WorkDir& dir, const Signal& signal) {
         return "cat " + write_sound(dir, signal, "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16) +
                " | DEMOD --audio -";
       }},
  };
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir dir;
    const Signal signal = modulate(dir, c.rate, c.iq, c.carrier_hz);
    ASSERT_FALSE(signal.samples.empty());
    std::string command = c.input(dir, signal);
    command.replace(command.find("DEMOD"), 5, ZAVOR_DEMOD_BINARY);
    command += " --fast --out " + dir.file("recovered.cap") + " >/dev/null 2>" + dir.file("errors");
    EXPECT_EQ(exit_code(std::system(command.c_str())), 0) << contents(dir.file("errors"));
    EXPECT_EQ(contents(dir.file("recovered.cap")), blocks) << contents(dir.file("errors"));
  }
}

// A SigMF recording says its own format, rate and start: the blocks' times
// come from its metadata, whichever of its names is given.
TEST(SoftwareControllerInputs, SigmfRecordingIsTimedByItsMetadata) {
  e2e::WorkDir dir;
  const Signal signal = modulate(dir, 48000, true, -11000);
  dir.write("pass.sigmf-data", encode(signal, "cf32le"));
  dir.write("pass.sigmf-meta", R"({"global": {"core:datatype": "cf32_le", "core:sample_rate": 48000,
      "core:version": "1.0.0"},
    "captures": [{"core:sample_start": 0, "core:datetime": "1994-08-21T08:00:00.250Z"}],
    "annotations": []})");
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  for (const char* name : {"pass", "pass.sigmf-meta", "pass.sigmf-data"}) {
    SCOPED_TRACE(name);
    std::remove(dir.file("recovered.cap").c_str());
    std::remove(dir.file("recovered.cap.times").c_str());
    const std::string command = std::string(ZAVOR_DEMOD_BINARY) + " --sigmf " + dir.file(name) +
                                " --fast --out " + dir.file("recovered.cap") + " >/dev/null 2>" +
                                dir.file("errors");
    EXPECT_EQ(exit_code(std::system(command.c_str())), 0) << contents(dir.file("errors"));
    EXPECT_EQ(contents(dir.file("recovered.cap")), blocks) << contents(dir.file("errors"));
    // The first block's sync begins half a second in; it ends 10.36 s later.
    EXPECT_EQ(contents(dir.file("recovered.cap.times")).substr(0, 23), "1994-08-21T08:00:11Z Q\n");
  }
}

// A recording's file was last changed when the recording ended: its first
// sample came its length before. Standard input has no such time: the
// clock's at its first sample.
TEST(SoftwareControllerTimes, FileEndsAtItsModificationTimeAndAStreamStartsNow) {
  e2e::WorkDir dir;
  const Signal signal = modulate(dir, 8000, false, 1300);
  const std::string wav = write_sound(dir, signal, "pass.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // 1994-08-21T08:00:00Z at the first sample.
  const double length = static_cast<double>(signal.samples.size()) / signal.rate;
  const double end = 777456000 + length;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(end);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((end - std::floor(end)) * 1e9);
  ASSERT_EQ(utimensat(AT_FDCWD, wav.c_str(), times, 0), 0);
  const std::string out = dir.file("recovered.cap"), errors = dir.file("errors");
  std::string command = std::string(ZAVOR_DEMOD_BINARY) + " --fast --out " + out + " " + wav +
                        " >/dev/null 2>" + errors;
  ASSERT_EQ(exit_code(std::system(command.c_str())), 0) << contents(errors);
  // The first block's sync begins half a second in; it ends 10.36 s later.
  EXPECT_EQ(contents(out + ".times").substr(0, 23), "1994-08-21T08:00:10Z Q\n");

  std::remove(out.c_str());
  std::remove((out + ".times").c_str());
  const std::time_t before = std::time(nullptr);
  command = "cat " + wav + " | " + ZAVOR_DEMOD_BINARY + " --out " + out +
            " --audio - >/dev/null 2>" + errors;
  ASSERT_EQ(exit_code(std::system(command.c_str())), 0) << contents(errors);
  zavor_time_check(contents(out + ".times"), before);
}

// Audio in UDP datagrams of 16-bit samples, as gqrx sends it; a pause in
// the stream longer than the loss allowance is counted as an overrun.
TEST(SoftwareControllerInputs, UdpAudioGivesEveryBlockAndCountsAGap) {
  e2e::WorkDir dir;
  const Signal signal = modulate(dir, 8000, false, 1700);
  const std::string bytes = encode(signal, "s16le");
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  // A free port: the one the system gives a socket bound to port 0.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    socklen_t size = sizeof to;
    getsockname(probe, reinterpret_cast<sockaddr*>(&to), &size);
    close(probe);
  }
  const std::string port = std::to_string(ntohs(to.sin_port));
  const std::string where = "127.0.0.1:" + port, out = dir.file("recovered.cap"),
                    path_file = dir.file("demod.path"), errors = dir.file("errors");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen(errors.c_str(), "w", stderr);
    execl(ZAVOR_DEMOD_BINARY, ZAVOR_DEMOD_BINARY, "--udp", where.c_str(), "--rate", "8000", "--out",
          out.c_str(), "--path-file", path_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (!e2e::wait_for_first_line(path_file).has_value()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << contents(errors);
  }
  // Datagrams of 1024 bytes, faster than real time (13 times) but slow
  // enough for the receiving socket's buffer, even for a sanitizer's build
  // on a loaded machine (at 32 times it lost a block or two there); then a
  // pause and a last second, which finds the clock ahead of the samples.
  auto send_bytes = [&](const std::string& data) {
    for (std::size_t at = 0; at < data.size(); at += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, data.size() - at);
      sendto(sender, data.data() + at, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(5ms);
    }
  };
  send_bytes(bytes);
  std::this_thread::sleep_for(1500ms);
  send_bytes(std::string(16000, '\0'));
  const std::string blocks = contents(e2e::examples_dir() + "/sample.cap");
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (contents(dir.file("recovered.cap")).size() < blocks.size() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  close(sender);
  // Live input runs until a termination signal, then sums up.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(exit_code(status), 0) << contents(errors);
  EXPECT_EQ(contents(out), blocks) << contents(errors);
  const std::string text = contents(errors);
  EXPECT_NE(text.find("zavor-demod: 10 blocks found, "), std::string::npos) << text;
  EXPECT_NE(text.find(" CRC failures, 1 overruns\n"), std::string::npos) << text;
}

// How zavor-demod ends on a bad start: wrong usage is exit code 2 with the
// usage; an input or output it cannot use is exit code 1 with one line that
// names the file and says why.
TEST(SoftwareControllerExit, UsageErrorsAreTwoAndInputOrOutputErrorsOneLine) {
  e2e::WorkDir dir;
  Signal silence;
  silence.rate = 8000;
  silence.samples.assign(8000, 0.0f);
  write_sound(dir, silence, "quiet.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal stereo = silence;
  stereo.channels = 2;
  write_sound(dir, stereo, "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Signal fast = silence;
  fast.rate = 384000;
  write_sound(dir, fast, "fast.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  dir.write("notes.txt", "not a recording\n");
  dir.write("broken.sigmf-meta", "{\"global\": {\"core:datatype\": ");
  dir.write("broken.sigmf-data", "");
  dir.write("wide.sigmf-meta",
            R"({"global": {"core:datatype": "ci32_le", "core:sample_rate": 48000}})");
  dir.write("wide.sigmf-data", "");
  dir.write("late.sigmf-meta", R"({"global": {"core:datatype": "cf32_le",
      "core:sample_rate": 48000}, "captures": [{"core:datetime": "yesterday"}]})");
  dir.write("late.sigmf-data", "");
  struct Case {
    const char* arguments;
    int code;
    const char* message;  // the one line (code 1), or the first (code 2)
  };
  const Case cases[] = {
      {"nosuch.wav", 1, "zavor-demod: nosuch.wav: No such file or directory"},
      {"--audio nosuch.wav --fast", 1, "zavor-demod: nosuch.wav: No such file or directory"},
      {"notes.txt", 1, "zavor-demod: notes.txt: not a WAV or FLAC recording"},
      {"stereo.wav", 1, "zavor-demod: stereo.wav: 2 channels; audio must be mono"},
      {"--iq quiet.wav", 1, "zavor-demod: quiet.wav: not a stereo recording"},
      {"fast.wav", 1, "zavor-demod: fast.wav: a sample rate of 384000 Hz"},
      {"--raw s16le --rate 8000 nosuch.raw", 1,
       "zavor-demod: nosuch.raw: No such file or directory"},
      {"--sigmf broken", 1, "zavor-demod: broken.sigmf-meta: not SigMF metadata"},
      {"--sigmf wide.sigmf-data", 1, "zavor-demod: wide.sigmf-meta: core:datatype ci32_le"},
      {"--sigmf late", 1, "zavor-demod: late.sigmf-meta: core:datetime is not a UTC time"},
      {"--sigmf nosuch", 1, "zavor-demod: nosuch.sigmf-meta: No such file or directory"},
      {"quiet.wav --out no/such/dir.cap", 1, "zavor-demod: no/such/dir.cap"},
      {"quiet.wav --log no/such/dir.log", 1, "zavor-demod: no/such/dir.log: No such file"},
      {"", 2, "zavor-demod: wants one input"},
      {"--bogus", 2, "zavor-demod: unknown option --bogus"},
      {"quiet.wav notes.txt", 2, "zavor-demod: one input only"},
      {"--raw s16le quiet.wav", 2, "zavor-demod: --raw wants the sample rate"},
      {"--raw s24be --rate 8000", 2, "zavor-demod: --raw wants one of"},
      {"--rate 8000 quiet.wav", 2, "zavor-demod: --rate is for --raw and --udp"},
      {"--udp 70000", 2, "zavor-demod: --udp wants [ADDRESS:]PORT"},
      {"--udp 7355 --start 1994-08-21T08:00:00Z", 2, "zavor-demod: --start is for recordings"},
      {"--start yesterday quiet.wav", 2, "zavor-demod: --start wants a UTC time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string command = "cd " + dir.path() + " && " + ZAVOR_DEMOD_BINARY + " " +
                                c.arguments + " </dev/null >/dev/null 2>errors";
    EXPECT_EQ(exit_code(std::system(command.c_str())), c.code);
    const std::string errors = contents(dir.file("errors"));
    EXPECT_EQ(errors.rfind(c.message, 0), 0u) << errors;
    const auto lines = std::count(errors.begin(), errors.end(), '\n');
    if (c.code == 1) {
      EXPECT_EQ(lines, 1) << errors;
    } else {
      EXPECT_NE(errors.find("\nusage: zavor-demod "), std::string::npos) << errors;
    }
  }
}

}  // namespace
