// Nothing recorded is lost or misplaced: each row is a way recording or
// decoding has gone wrong (an output written over its input, two writers of
// one capture, a failed write nobody heard of, a time line lost so that the
// later ones belong to the wrong blocks, a times file that is not a file,
// the file-size limit) and the sound behaviour the row holds the programs to.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/config.h"
#include "driver/driver.h"
#include "mod/modulator.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "receiver.h"
#include "signals.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"
#include "support/temp_dir.h"

namespace {

using namespace zavor;
using capture_tests::block_text;
using capture_tests::contents;

// Text shorter than a block leaves the tail zero and longer text is cut. Q1, L1 and M1 are exactly
// one block long, so they pass through whole.
Block block_of(const std::string& text) {
  Block block{};
  std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
  return block;
}

// The first letter of each block is its kind letter, and the fill differs from block to block, so
// comparing a file's whole contents shows which blocks went in and in what order.
const std::string Q1 = block_text("Q  HI, THIS IS AMSAT OSCAR 13  10:00:00  6076", 'q');
const std::string L1 = block_text("L AO-13 SCHEDULE", 'l');
const std::string M1 = block_text("M SATELLITE NEWS", 'm');

// The file-size limit for the rest of a scope (as `ulimit -f` sets it for a
// program); the signal's action is left to the code under test.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
  // the soft one again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  // A copy would put the old limit back when it is destroyed, while the original's scope still
  // counts on the lowered one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

struct ProgramRun {
  int status;
  std::string err;
};

// Runs a program through the shell, ended after 20 s should it hang.
ProgramRun run(const std::string& arguments) {
  // When timeout has to end the program it exits with 124, so a hang shows as a wrong status in
  // the row. Each run overwrites stderr.txt in the current directory.
  const std::string command = "timeout 20 " + arguments + " >/dev/null 2>stderr.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents("stderr.txt")};
}

std::unique_ptr<capture_tests::SignalSource> modulated(const std::vector<std::string>& blocks) {
  // The start time is 1994-08-21T08:00:00Z: 8998 days of 86400 s make 777427200, and eight hours
  // add 28800.
  return capture_tests::modulated(blocks, 777456000.0);
}

// The receiver through the whole signal; what it said goes to messages.
void receive_all(demod_tool::Receiver& receiver) {
  // The callback drops the blocks because the rows judge the files and messages instead. A false
  // from feed ends the loop early, and the row's own checks then show what is missing.
  while (!receiver.done()) {
    if (!receiver.feed(0, [](const Block&, const demod_tool::Passing&) {})) return;
  }
}

// zavor's main loop on scripted blocks, recording to received.cap, with the
// satellite's position in the status field.
class Session {
 public:
  // The recorder opens received.cap by a relative name, so the test's temporary directory must
  // already be the current one when a Session is made.
  Session() {
    fake.clock.utc_base = {1994, 8, 21, 12, 0, 0};
    fake.keys.patience = 0;
    orbit::Site site;
    orbit::set_site_defaults(site);
    // Tracking gives the status field its position text; the warning row later looks for "Az "
    // there.
    program.tracking =
        orbit::make_tracking(config::read_element_file(ZAVOR_EXAMPLES "/zavor.2ln").sets, site);
    program.link.serial_port = platform::open_port(0, 9600, 'N', 8, 1, {}, line.install());
    program.link.modem_mode = MODE_DATA;
    fake.console.set_background(platform::BLUE);
    driver::open_recorder(fake.console, program.recorder, "received.cap");
  }
  void arrive(const std::string& block, std::int32_t after_ms) {
    // The delay counts from the fake clock's present time. Arrivals scripted before a run share
    // one origin, while those added after a run follow on from where it stopped.
    line.arrive(block, fake.clock.now_ms + after_ms);
  }
  // Until the script has run out.
  void run() {
    // Added to, not set, so that a second run on the same Session gets a further 60000. The loop
    // is left through ScriptExhausted; any other exception still reaches the test.
    fake.keys.patience += 60000;
    try {
      driver::main_loop(program);
    } catch (const testing_support::ScriptExhausted&) {
    }
  }

  // The order of these members matters: line uses fake's clock and program uses fake's machine, so
  // fake must be built first and destroyed last.
  testing_support::FakePlatform fake;
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program{fake.machine};
};

// --- The rows -------------------------------------------------------------------

void demod_out_adds_to_an_existing_capture() {
  std::ofstream("night.cap", std::ios::binary) << M1;
  std::ofstream("night.cap.times") << "1994-08-21T07:00:00Z M\n";
  std::FILE* messages = std::tmpfile();
  {
    // The inner scope ends the receiver before its message stream is closed and before the files
    // are read back.
    demod_tool::Receiver receiver({.iq = false, .fast = true}, modulated({Q1}), messages);
    ASSERT_TRUE(receiver.record_to("night.cap")) << receiver.error();
    receive_all(receiver);
  }
  std::fclose(messages);
  EXPECT_EQ(contents("night.cap"), M1 + Q1);
  const std::string times = contents("night.cap.times");
  EXPECT_TRUE(times.starts_with("1994-08-21T07:00:00Z M\n")) << times;
  // A time line is 23 bytes: 20 of time, a blank, the letter and the line end. The earlier line
  // and one new one make 46.
  EXPECT_EQ(times.size(), 2 * 23u) << times;
}

void demod_out_onto_its_input_is_refused() {
  std::ofstream("one.cap", std::ios::binary) << Q1;
  ASSERT_EQ(run(std::string(ZAVOR_MOD_BINARY) + " --rate 8000 one.cap pass.wav").status, 0);
  // Here the audio sits under the name that the times file of other.cap would take, so the second
  // case has a clash with the derived name and not with --out itself.
  std::filesystem::copy_file("pass.wav", "other.cap.times");
  const std::string wav = contents("pass.wav");
  const struct {
    const char* audio;
    const char* out;
  } cases[] = {{"pass.wav", "pass.wav"}, {"other.cap.times", "other.cap"}};
  for (const auto& c : cases) {
    const ProgramRun r = run(std::string(ZAVOR_DEMOD_BINARY) + " --fast --audio " + c.audio +
                             " --out " + c.out + " --path-file device.txt");
    EXPECT_EQ(r.status, 1) << c.out << ": " << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    // Comparing the bytes shows that the refusal came before the input was opened for writing and
    // emptied.
    EXPECT_EQ(contents(c.audio), wav) << c.audio;
  }
}

void a_second_writer_of_a_capture_is_refused() {
  capture::Writer first;
  ASSERT_TRUE(first.open("shared.cap")) << first.error();
  // Both writers live in this one process, so the refusal has to hold between two opens of the
  // same process too, not just between programs.
  capture::Writer second;
  EXPECT_FALSE(second.open("shared.cap"));
  EXPECT_EQ(second.error(), "being written by another program");
  // zavor too refuses to start recording into it.
  driver::Recorder recorder;
  platform::Console con;
  try {
    driver::open_recorder(con, recorder, "shared.cap");
    ADD_FAILURE() << "zavor recorded into a capture being written";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(exit.farewell,
              "ERROR: Unable to open capture file shared.cap (being written by another "
              "program)\r\n");
  }
  // The two refused attempts must leave the first writer's hold and its file usable.
  EXPECT_TRUE(first.write(block_of(Q1), {1994, 8, 21, 8, 0, 0}));
  first.close();
  EXPECT_TRUE(second.open("shared.cap")) << "free again once the first has closed it";
}

void demod_says_each_failed_write() {
  char* said = nullptr;
  std::size_t said_size = 0;
  // The stream sets said and said_size when it is flushed or closed, so they are read only after
  // fclose. The buffer is then the caller's to free.
  std::FILE* messages = open_memstream(&said, &said_size);
  int failures = 0;
  {
    demod_tool::Receiver receiver({.iq = false, .fast = true}, modulated({Q1, L1}), messages);
    ASSERT_TRUE(receiver.record_to("full.cap")) << receiver.error();
    // The limit counts for each file by itself. Q1 fills full.cap to exactly 512 bytes and L1
    // finds no room, while the times file stays far below the limit.
    const FileSizeLimit limit(BLOCK_SIZE);  // room for one block
    receive_all(receiver);
    failures = receiver.write_failures();
  }
  std::fclose(messages);
  const std::string text(said, said_size);
  std::free(said);
  EXPECT_EQ(failures, 1);
  EXPECT_NE(text.find("zavor-demod: writing full.cap failed (File too large): the block of "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("2 blocks found, 0 CRC failures, 1 not written to full.cap"),
            std::string::npos)
      << text;
  EXPECT_EQ(contents("full.cap"), Q1);
}

void a_block_whose_line_fails_is_taken_back() {
  // The times file is at the size limit, the capture is not: the block
  // goes in, its line cannot.
  std::string earlier;
  // Lines of 23 bytes are added until 1024 is reached: 44 give 1012, so the loop stops at 45 lines
  // and 1035 bytes. With the limit at that size the times file cannot grow by a byte, yet a
  // 512-byte block still fits into the new capture.
  while (earlier.size() < 1024)
    earlier += "1994-08-21T07:00:00Z ?\n";
  std::ofstream("late.cap.times") << earlier;
  capture::Writer writer;
  ASSERT_TRUE(writer.open("late.cap")) << writer.error();
  {
    const FileSizeLimit limit(earlier.size());
    EXPECT_FALSE(writer.write(block_of(Q1), {1994, 8, 21, 8, 0, 0}));
    EXPECT_EQ(writer.error_path(), "late.cap.times");
  }
  // The same writer goes on once there is room. Had Q1 stayed in the capture, the line written now
  // for L1 would stand one place off from its block.
  EXPECT_TRUE(writer.write(block_of(L1), {1994, 8, 21, 8, 0, 11})) << writer.error();
  writer.close();
  EXPECT_EQ(contents("late.cap"), L1);
  EXPECT_EQ(contents("late.cap.times"), earlier + "1994-08-21T08:00:11Z L\n");
}

// The decoder's report on a capture and times file.
ProgramRun decode(const std::string& capture, const std::string& times,
                  const std::string& options = "") {
  // Both files are written anew on each call, so no case sees the one before. The streams are
  // temporaries, closed at the end of their statements and so complete before the decoder starts.
  std::ofstream("d.cap", std::ios::binary) << capture;
  std::ofstream("d.cap.times") << times;
  return run(std::string(ZAVOR_DECODE) + " " + options + " d.cap");
}

void decode_checks_each_kind_letter() {
  // The capture is Q then L in every case. Lines L, M differ at both blocks, as when the first
  // line was lost; Q, M differ only at block 1; Q, L, M leave one line over. The decoder reports
  // these but still exits with 0.
  const struct {
    const char* times;
    const char* said;  // empty: nothing
  } cases[] = {
      {"1994-08-21T08:00:00Z Q\n1994-08-21T08:00:11Z L\n", ""},
      {"1994-08-21T08:00:11Z L\n1994-08-21T08:00:22Z M\n",
       "d.cap.times: the kind letters of 2 lines are not their blocks' (the first at block 0)"},
      {"1994-08-21T08:00:00Z Q\n1994-08-21T08:00:22Z M\n",
       "d.cap.times: the kind letters of 1 lines are not their blocks' (the first at block 1)"},
      {"1994-08-21T08:00:00Z Q\n1994-08-21T08:00:11Z L\n1994-08-21T08:00:22Z M\n",
       "d.cap.times: 1 lines more than the capture has blocks"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = decode(Q1 + L1, c.times);
    EXPECT_EQ(r.status, 0) << c.times;
    if (std::string(c.said).empty()) {
      EXPECT_EQ(r.err, "") << c.times;
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.times << r.err;
    }
  }
}

void decode_output_onto_an_input_is_refused() {
  const std::string times = "1994-08-21T08:00:00Z Q\n";
  for (const char* output : {"d.cap", "d.cap.times"}) {
    const ProgramRun r = decode(Q1, times, std::string("--csv -o ") + output);
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(contents("d.cap"), Q1) << output;
    EXPECT_EQ(contents("d.cap.times"), times) << output;
  }
}

void decode_reads_only_a_regular_times_file() {
  std::ofstream("d.cap", std::ios::binary) << Q1;
  const struct {
    const char* kind;
    const char* said;
  } cases[] = {{"fifo", "d.cap.times: is a FIFO, not read"},
               {"zero", "d.cap.times: is a device, not read"}};
  for (const auto& c : cases) {
    // The name must be free before mkfifo or the link can be made. For the link of an earlier pass
    // this removes the link itself, not the device.
    std::filesystem::remove("d.cap.times");
    if (std::string(c.kind) == "fifo") {
      // A plain open of a FIFO without a writer would wait, and reading /dev/zero would never come
      // to an end. Either would run into the timeout and give 124 instead of the expected 1.
      ASSERT_EQ(mkfifo("d.cap.times", 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", "d.cap.times");
    }
    const ProgramRun r = run(std::string(ZAVOR_DECODE) + " --csv d.cap");
    EXPECT_EQ(r.status, 1) << c.kind << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

void recording_at_the_file_size_limit_goes_on() {
  Session s;
  s.arrive(Q1, 1000);
  s.arrive(L1, 12000);
  s.arrive(M1, 23000);
  {
    const FileSizeLimit limit(BLOCK_SIZE);  // no signal action set here: the writer's own
    s.run();
  }
  EXPECT_EQ(contents("received.cap"), Q1);
  // One line of 23 bytes, for Q1 alone: the blocks that could not be recorded leave no time line
  // behind.
  EXPECT_EQ(contents("received.cap.times").size(), 23u);
  EXPECT_TRUE(s.program.blocks.block_seen[BLOCK_M]) << "reception went on";
}

void the_recording_warning_is_not_cut() {
  Session s;
  s.arrive(Q1, 1000);
  s.arrive(L1, 12000);
  {
    const FileSizeLimit limit(BLOCK_SIZE);
    s.run();
  }
  const std::string warned = s.fake.console.row_text(25);
  EXPECT_TRUE(warned.starts_with("Warning : Recording failed (File too large)")) << warned;
  // The limit is lifted by now, so this second run has room to record M1, and by its end the
  // warning must have given way.
  s.arrive(M1, 1000);
  s.run();
  const std::string after = s.fake.console.row_text(25);
  EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
  EXPECT_NE(after.find("Az "), std::string::npos) << "the status field is back: " << after;
}

struct Row {
  const char* name;
  // Returns void because the ASSERT macros leave the function they stand in with a plain return.
  void (*check)();
};

// GoogleTest finds this through Row's namespace. Without it a failing row would be printed as the
// raw bytes of its two pointers.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

const Row ROWS[] = {
    {"DemodOutAddsToAnExistingCapture", demod_out_adds_to_an_existing_capture},
    {"DemodOutOntoItsInputIsRefused", demod_out_onto_its_input_is_refused},
    {"ASecondWriterOfACaptureIsRefused", a_second_writer_of_a_capture_is_refused},
    {"DemodSaysEachFailedWrite", demod_says_each_failed_write},
    {"ABlockWhoseLineFailsIsTakenBack", a_block_whose_line_fails_is_taken_back},
    {"DecodeChecksEachKindLetter", decode_checks_each_kind_letter},
    {"DecodeOutputOntoAnInputIsRefused", decode_output_onto_an_input_is_refused},
    {"DecodeReadsOnlyARegularTimesFile", decode_reads_only_a_regular_times_file},
    {"RecordingAtTheFileSizeLimitGoesOn", recording_at_the_file_size_limit_goes_on},
    {"TheRecordingWarningIsNotCut", the_recording_warning_is_not_cut},
};

class Reliability : public ::testing::TestWithParam<Row> {};

TEST_P(Reliability, SoundBehaviour) {
  // Made before the row runs and removed after it, so the relative file names of one row never
  // meet those of another.
  const testing_support::TempDir dir;
  GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Faults, Reliability, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest wants these names unique and made of letters and digits,
                           // which is why the table's names have no blanks.
                           return std::string(info.param.name);
                         });

}  // namespace
