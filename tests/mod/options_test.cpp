// zavor-mod as a program: every bad option or file is told in one clear
// message with the exit code its manual gives, and nothing is written; the
// output is within full scale, 16-bit on request, and made in bounded
// memory whatever the length.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

using testing_support::contents;

// The result of one run of the program. code is its exit status, or -1 when the process started by
// std::system did not end by exiting.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// zavor-mod with the arguments, in the directory.
Outcome run_mod(const TempDir& dir, const std::string& arguments) {
  // The shell splits the arguments at blanks, so a case can be written as one string, but a name
  // holding blanks or shell characters would need its own quotes. After the cd, names such as
  // in.cap are relative to the directory and come back in the messages exactly as the cases give
  // them. The two redirections replace the files of the run before.
  const std::string command = "cd " + dir.path() + " && " + ZAVOR_MOD_BINARY + " " + arguments +
                              " >" + dir.file("stdout") + " 2>" + dir.file("stderr");
  const int status = std::system(command.c_str());
  // std::system returns once the command has ended, so both output files are complete when they
  // are read here.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(dir.file("stdout")),
          contents(dir.file("stderr"))};
}

// A capture of two blocks, and one too short to hold any.
void write_inputs(const TempDir& dir) {
  // 1024 bytes make two blocks of 512.
  std::string blocks(1024, '\0');
  // The product is cut to one byte, so the pattern runs through the 256 byte values and repeats
  // every 256 bytes; the two blocks are therefore equal.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = static_cast<char>(i * 7);
  dir.write("in.cap", blocks);
  dir.write("short.cap", blocks.substr(0, 100));
}

// One command line that has to fail. The message is compared as the start of standard error, so a
// case may leave out what follows it.
struct BadCase {
  const char* arguments;
  int code;
  const char* message;  // after "zavor-mod: "
};

// A value can pass the range of its option and still fail a later check. --carrier 30000 lies
// within -96000 to 96000 but above the 24000 Hz limit, and 1500 with an offset of -2000 gives
// -500, below 0. With --iq the lower limit is -24000, so that case needs -30000 to fail. /dev/full
// is the Linux device that opens normally and refuses each write for lack of space, which reaches
// the write error without filling a disk.
constexpr BadCase BAD_CASES[] = {
    // Wrong usage: the message and the usage, exit 2.
    {"--bogus in.cap out.wav", 2, "unknown option --bogus"},
    {"-x in.cap out.wav", 2, "unknown option -x"},
    {"in.cap", 2, "wants a capture file and a WAV file"},
    {"in.cap out.wav --ebn0", 2, "--ebn0 wants a value"},
    {"--ebn0 nan in.cap out.wav", 2, "--ebn0 wants a number from -10 to 100"},
    {"--ebn0 12dB in.cap out.wav", 2, "--ebn0 wants a number from -10 to 100"},
    {"--carrier nan in.cap out.wav", 2, "--carrier wants a number from -96000 to 96000"},
    {"--carrier inf in.cap out.wav", 2, "--carrier wants a number from -96000 to 96000"},
    {"--ppm -1e6 in.cap out.wav", 2, "--ppm wants a number from -10000 to 10000"},
    {"--gap 1e9 in.cap out.wav", 2, "--gap wants a number from 0 to 3600"},
    {"--gap -1 in.cap out.wav", 2, "--gap wants a number from 0 to 3600"},
    {"--drift 1e300 in.cap out.wav", 2, "--drift wants a number from -100 to 100"},
    {"--rate 1000 in.cap out.wav", 2, "--rate wants a number from 8000 to 192000"},
    {"--rate 44100.5 in.cap out.wav", 2, "--rate wants a whole number"},
    {"--seed -1 in.cap out.wav", 2, "--seed wants a whole number of 0 or more"},
    {"--seed 1.5 in.cap out.wav", 2, "--seed wants a whole number of 0 or more"},
    {"--carrier 30000 in.cap out.wav", 2,
     "the carrier (--carrier plus --offset) wants to be within 0 to 24000 Hz"},
    {"--carrier 1500 --offset -2000 in.cap out.wav", 2,
     "the carrier (--carrier plus --offset) wants to be within 0 to 24000 Hz"},
    {"--iq --carrier -30000 in.cap out.wav", 2,
     "the carrier (--carrier plus --offset) wants to be within -24000 to 24000 Hz"},
    {"--format s24 in.cap out.wav", 2, "--format wants f32 or s16"},
    {"--chips triangle in.cap out.wav", 2,
     "--chips wants square, raised-cosine[=ROLL_OFF] or gaussian[=BT]"},
    {"--chips raised-cosine=1.5 in.cap out.wav", 2,
     "--chips raised-cosine wants a number from 0 to 1"},
    {"--chips square=1 in.cap out.wav", 2, "--chips square takes no value"},
    {"--passband 300 in.cap out.wav", 2, "--passband wants LOW-HIGH in Hz, e.g. 300-2800"},
    {"--passband 2800-300 in.cap out.wav", 2,
     "--passband wants LOW below HIGH, and HIGH below half the sample rate"},
    {"--passband 300-nan in.cap out.wav", 2, "--passband wants a number from 10 to 96000"},
    {"--via-rate 48000 in.cap out.wav", 2, "--via-rate wants a whole number below the sample rate"},
    {"--phase-noise 90 in.cap out.wav", 2, "--phase-noise wants a number from 0 to 30"},
    {"--fade 50 in.cap out.wav", 2, "--fade wants a number from 0 to 40"},
    {"--fade-period 0 in.cap out.wav", 2, "--fade-period wants a number from 0.2 to 60"},
    {"--wow 50 in.cap out.wav", 2, "--wow wants a number from 0 to 5"},
    {"--hum 1000 in.cap out.wav", 2, "--hum wants a number from 40 to 70"},
    {"--iq --hum 50 in.cap out.wav", 2,
     "--passband, --via-rate, --hum and --clip are for audio, not with --iq"},
    // Files: one line naming the file and the reason, exit 1.
    {"nosuch.cap out.wav", 1, "nosuch.cap: No such file or directory"},
    {". out.wav", 1, ".: not a regular file"},
    {"short.cap out.wav", 1, "short.cap: holds no whole 512-byte block"},
    {"in.cap in.cap", 1, "in.cap: is the input"},
    {"in.cap nodir/out.wav", 1, "nodir/out.wav: No such file or directory"},
    {"in.cap /dev/full", 1, "/dev/full: cannot write: No space left on device"},
};

TEST(ModOptions, BadOptionsAndFilesAreToldWithTheirExitCodeAndNothingIsWritten) {
  TempDir dir(TempDir::Use::STAY);
  write_inputs(dir);
  // Kept from before the first run, to show that no case changes the capture, above all the one
  // that names it as input and output.
  const std::string input = contents(dir.file("in.cap"));
  for (const BadCase& c : BAD_CASES) {
    const Outcome r = run_mod(dir, c.arguments);
    EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.err;
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(r.err.rfind(std::string("zavor-mod: ") + c.message, 0), 0u) << c.arguments << "\n"
                                                                          << r.err;
    // Exit code 2 brings the usage text after the message; a file error has to stay a single line.
    if (c.code == 2) {
      EXPECT_NE(r.err.find("usage: zavor-mod"), std::string::npos) << c.arguments;
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.arguments << "\n" << r.err;
    }
    EXPECT_TRUE(r.out.empty()) << c.arguments;
    // The directory is shared by the cases, so an out.wav left by one would make the later ones
    // fail too; the first case reported is the one to look at.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav"))) << c.arguments;
    EXPECT_EQ(contents(dir.file("in.cap")), input) << c.arguments;
  }
}

TEST(ModOptions, HelpAndVersionAnswerOnStandardOutput) {
  TempDir dir(TempDir::Use::STAY);
  const Outcome version = run_mod(dir, "--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("zavor-mod ", 0), 0u) << version.out;
  // One newline means that the version is a single line.
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  const Outcome help = run_mod(dir, "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: zavor-mod", 0), 0u);
  EXPECT_TRUE(help.err.empty());
}

struct Wav {
  SF_INFO info{};
  std::vector<float> samples;
};

// A file that cannot be opened gives format 0 and no samples, which the format checks of the
// callers then report.
Wav read_wav(const std::string& path) {
  Wav wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  if (file == nullptr) return wav;
  // Samples of several channels are interleaved, so the count is frames times channels, and
  // sf_read_float takes that count of single items.
  wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
  // libsndfile scales 16-bit samples to -1 to 1 when reading them as float, so both output formats
  // can be compared directly.
  sf_read_float(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
  sf_close(file);
  return wav;
}

// The largest magnitude, or 0 without samples, which fails the lower bound in the test below.
float peak(const std::vector<float>& samples) {
  float p = 0;
  for (float x : samples)
    p = std::max(p, std::abs(x));
  return p;
}

TEST(ModOutput, StaysWithinFullScaleAsFloatAndAs16Bits) {
  TempDir dir(TempDir::Use::STAY);
  write_inputs(dir);
  const Outcome f32 = run_mod(dir, "--ebn0 12 --gap 0.5 in.cap f32.wav");
  ASSERT_EQ(f32.code, 0) << f32.err;
  const Wav floats = read_wav(dir.file("f32.wav"));
  EXPECT_EQ(floats.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_LE(peak(floats.samples), 1.0F);
  EXPECT_GT(peak(floats.samples), 0.5F);  // scaled to fit, not far down
  EXPECT_EQ(f32.err.find("limited"), std::string::npos) << f32.err;

  // Apart from the format the options match the first run. The comparison below relies on both
  // runs making the same noise without a --seed.
  const Outcome s16 = run_mod(dir, "--ebn0 12 --gap 0.5 --format s16 in.cap s16.wav");
  ASSERT_EQ(s16.code, 0) << s16.err;
  const Wav shorts = read_wav(dir.file("s16.wav"));
  EXPECT_EQ(shorts.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Has to stop the test on a mismatch, since the loop below indexes both vectors with one
  // counter.
  ASSERT_EQ(shorts.samples.size(), floats.samples.size());
  // The same signal to within 16 bits' step.
  float worst = 0;
  for (std::size_t i = 0; i < shorts.samples.size(); ++i)
    worst = std::max(worst, std::abs(shorts.samples[i] - floats.samples[i]));
  // Two steps of 16 bits, about 0.00006, leave room for rounding.
  EXPECT_LT(worst, 2.0F / 32768);
}

TEST(ModOutput, LongGapIsWrittenInBoundedMemory) {
  TempDir dir(TempDir::Use::STAY);
  write_inputs(dir);
  // 20 minutes of gaps at 8 kHz: 38 MB of samples as floats, 19 MB as written.
  const pid_t child = fork();
  // Started by fork and exec and not through run_mod, so that wait4 reports the memory of this one
  // process, with no shell in between.
  if (child == 0) {
    const std::string out = dir.file("long.wav"), in = dir.file("in.cap");
    execl(ZAVOR_MOD_BINARY, ZAVOR_MOD_BINARY, "--rate", "8000", "--gap", "400", "--format", "s16",
          in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves out the exit handlers and buffers copied from
    // the test process, and 127 then fails the check for code 0.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // 1200 s of gaps at 8000 samples a second and 2 bytes each are 19.2 million bytes.
  EXPECT_GT(std::filesystem::file_size(dir.file("long.wav")), 19'000'000u);
  // Linux gives ru_maxrss in kB, so the limit is 16 MB, less than the file itself: output gathered
  // in memory before writing would exceed it.
  EXPECT_LT(usage.ru_maxrss, 16 * 1024) << "kB";
}

}  // namespace
