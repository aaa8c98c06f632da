// zavor-bench: the program's own paths and the decoder's throughput.
//   propagate_set                one propagation of the tracked set
//   main_loop_pass/...           one pass of the main loop: the key check and
//                                acquire_byte, with a byte of the capture at
//                                the full 115200 bit/s line and without one
//   complete_block/...           a telemetry block completed and its page drawn
//   decoder_csv, cat             zavor-decode --csv and cat over the sample
//                                capture repeated to about 50 MB
// The line and the calendar clock run in virtual time: each pass with a byte
// moves the clock on by one byte time, so the calendar second changes once
// per 11520 passes, as on a full line. Each figure is also printed as a
// ratio to its baseline from the same run (a pass with a byte against an
// empty pass, the decoder against cat), which holds on a busy machine where
// the times alone do not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/serial_port.h"
#include "platform/terminal.h"

extern char** environ;

namespace {

constexpr std::int64_t LINE_BYTES_PER_SECOND = 115200 / 10;  // 8N1
constexpr std::int64_t BYTE_TIME_NS = 1'000'000'000 / LINE_BYTES_PER_SECOND + 1;
constexpr std::uintmax_t DECODER_INPUT_BYTES = 50u << 20;

std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Virtual time in nanoseconds; the calendar time is read from it as the
// system clock reads its own, through gmtime_r.
class VirtualClock : public platform::Clock {
 public:
  std::int32_t clock_ms() override { return static_cast<std::int32_t>(now_ns / 1'000'000); }
  void pause_ms(std::int32_t ms) override { now_ns += ms * 1'000'000LL; }
  void idle(std::int32_t max_ms) override { now_ns += (max_ms > 0 ? max_ms : 1) * 1'000'000LL; }
  std::int32_t ms_to_next_second() override {
    return static_cast<std::int32_t>(1000 - now_ns / 1'000'000 % 1000);
  }
  platform::CalendarTime utc_now() override {
    const std::time_t seconds = START + static_cast<std::time_t>(now_ns / 1'000'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
  }

  // 2026-12-01T12:00:00Z: within a week of the sample set's epoch.
  static constexpr std::time_t START = 1'796'126'400;
  std::int64_t now_ns = 0;
};

class NoKeys : public platform::Keyboard {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return 0; }
  void wait_for_key() override {}  // no pass waits for a key
};

// The capture's bytes over and over, each arriving at its time on the line
// by line_ns; a silent line has none.
class CaptureLine : public platform::SerialDevice {
 public:
  explicit CaptureLine(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int receive(std::uint8_t* data, int capacity) override {
    if (silent) return 0;
    const std::int64_t due = line_ns / BYTE_TIME_NS - delivered_;
    int count = 0;
    for (; count < capacity && count < due; ++count) {
      data[count] = bytes_[next_];
      next_ = next_ + 1 == bytes_.size() ? 0 : next_ + 1;
    }
    delivered_ += count;
    return count;
  }
  int transmit(const std::uint8_t*, int count) override { return count; }
  int modem_lines() override { return platform::MODEM_CTS | platform::MODEM_DSR; }
  int set_flow_control(bool, bool) override { return 0; }
  void set_rts(bool) override {}

  bool silent = false;
  std::int64_t line_ns = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
  std::int64_t delivered_ = 0;
};

// A program in data mode as start-up leaves it, tracking the sample set,
// its line the capture; its machine is the virtual clock (or the one
// given), no keys and a console of its own.
struct Bench {
  enum class Line { CAPTURE, DEVICE };  // the virtual capture line, or the real device
  explicit Bench(platform::Clock* use_clock = nullptr, Line on = Line::CAPTURE,
                 const std::string& device = {})
      : line(std::make_shared<CaptureLine>(read_bytes(ZAVOR_SAMPLE_CAPTURE))),
        program(platform::Machine{console, use_clock != nullptr ? *use_clock : clock, keys}) {
    orbit::Site site;
    orbit::set_site_defaults(site);
    program.tracking =
        orbit::make_tracking(config::read_element_file(ZAVOR_ELEMENT_FILE).sets, site);
    platform::SerialDeviceOpener capture_line;
    if (on == Line::CAPTURE) {
      capture_line = [this](const platform::LineSettings&) {
        platform::OpenedDevice opened;
        opened.device = line;
        return opened;
      };
    }
    program.link.serial_port = platform::open_port(0, 115200, 'N', 8, 1, device, capture_line);
    program.link.modem_mode = zavor::MODE_DATA;
  }

  // One pass of the main loop's inner loop, then the line's time moves on
  // by one byte; a full block starts over, as complete_block would.
  void pass() {
    const std::size_t before = program.blocks.block_fill;
    if (!keys.key_waiting()) driver::acquire_byte(program);
    if (program.blocks.block_fill != before) ++bytes;
    clock.now_ns += BYTE_TIME_NS;
    line->line_ns += BYTE_TIME_NS;
    if (program.blocks.block_fill == zavor::BLOCK_SIZE) program.blocks.block_fill = 0;
  }

  VirtualClock clock;
  std::uint64_t bytes = 0;  // passes that took a byte
  NoKeys keys;
  std::shared_ptr<CaptureLine> line;
  platform::Console console;
  driver::Program program;
};

void propagate_set(benchmark::State& state) {
  Bench bench;
  const orbit::Tracking& tracking = bench.program.tracking;
  const orbit::ElementSet& set =
      tracking.element_sets.at(static_cast<std::size_t>(tracking.selected_set));
  double day = orbit::day_number(bench.clock.utc_now(), &set);
  for (auto _ : state) {
    benchmark::DoNotOptimize(propagate_set(set, tracking.observer, tracking.sidereal, day));
    day += 1.0 / 86400.0;
  }
}

void count_bytes(benchmark::State& state, const Bench& bench) {
  state.counters["bytes_per_pass"] =
      static_cast<double>(bench.bytes) / static_cast<double>(state.iterations());
}

void pass_with_byte(benchmark::State& state) {
  Bench bench;
  for (auto _ : state)
    bench.pass();
  state.counters["virtual_s"] = static_cast<double>(bench.clock.now_ns / 1'000'000'000);
  count_bytes(state, bench);
}

// The same with the system's calendar clock, read as the real program reads
// it (the line still runs in virtual time).
void pass_with_byte_system_clock(benchmark::State& state) {
  platform::RealClock system_clock;
  Bench bench(&system_clock);
  for (auto _ : state)
    bench.pass();
  count_bytes(state, bench);
}

// The same on the serial layer's real device, a pseudo-terminal that the
// capture is written into a piece at a time: what reading the line costs
// the pass beside the program's own work.
void pass_with_byte_pty(benchmark::State& state) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  {
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
  }
  Bench bench(nullptr, Bench::Line::DEVICE, ptsname(master));
  if (bench.program.link.serial_port.status != 0) {
    state.SkipWithError("the pseudo-terminal did not open as a serial port");
    close(master);
    return;
  }
  const std::vector<std::uint8_t> capture = read_bytes(ZAVOR_SAMPLE_CAPTURE);
  constexpr std::size_t PIECE = 256;
  std::size_t at = 0;
  std::size_t passes = 0;
  for (auto _ : state) {
    if (passes++ % PIECE == 0) {
      const ssize_t written = write(master, capture.data() + at, PIECE);
      if (written > 0) at = (at + static_cast<std::size_t>(written)) % (capture.size() - PIECE);
    }
    bench.pass();
  }
  count_bytes(state, bench);
  bench.program.link.serial_port = {};
  close(master);
}

// The line has nothing: the pass finds the buffer empty and rests until the
// next second, which in virtual time costs nothing; so every such pass
// computes the position of a new second, as the one wake-up a second of an
// idle line does.
void empty_pass(benchmark::State& state) {
  Bench bench;
  bench.line->silent = true;
  for (auto _ : state)
    bench.pass();
}

void complete_block(benchmark::State& state) {
  Bench bench;
  const std::vector<std::uint8_t> capture = read_bytes(ZAVOR_SAMPLE_CAPTURE);
  zavor::Block telemetry;
  std::copy_n(capture.begin(), telemetry.size(), telemetry.begin());
  if (zavor::classify_block(telemetry) != zavor::BLOCK_Q) {
    state.SkipWithError("the sample capture does not start with a telemetry block");
    return;
  }
  zavor::BlockStore& blocks = bench.program.blocks;
  for (auto _ : state) {
    blocks.incoming_block = telemetry;
    blocks.block_fill = zavor::BLOCK_SIZE;
    driver::complete_block(bench.program);
  }
}

// --- The decoder beside cat ----------------------------------------------------

bool run_quietly(std::vector<std::string> arguments);

// The sample capture repeated to about DECODER_INPUT_BYTES, in a directory
// of its own that goes with the object; written when first asked for, and
// read once so that it lies in the page cache before either run is timed.
class LargeCapture {
 public:
  LargeCapture() = default;
  void prepare() {
    if (prepared_) return;
    prepared_ = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "zavor-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    path_ = directory_ + "/repeated.cap";
    const std::vector<std::uint8_t> sample = read_bytes(ZAVOR_SAMPLE_CAPTURE);
    std::ofstream out(path_, std::ios::binary);
    for (std::uintmax_t written = 0; !sample.empty() && written < DECODER_INPUT_BYTES;
         written += sample.size())
      out.write(reinterpret_cast<const char*>(sample.data()),
                static_cast<std::streamsize>(sample.size()));
    out.close();
    run_quietly({"cat", path_});
  }
  ~LargeCapture() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  LargeCapture(const LargeCapture&) = delete;
  LargeCapture& operator=(const LargeCapture&) = delete;

  const std::string& path() const { return path_; }
  std::uintmax_t size() const {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path_, error);
    return error ? 0 : bytes;
  }

 private:
  bool prepared_ = false;
  std::string directory_;
  std::string path_;
};

// Runs the command with its output and errors to /dev/null; true when it
// ended with 0.
bool run_quietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_over_capture(benchmark::State& state, LargeCapture& capture,
                      const std::vector<std::string>& command) {
  capture.prepare();
  if (capture.size() == 0) {
    state.SkipWithError("the large capture could not be written");
    return;
  }
  std::vector<std::string> arguments = command;
  arguments.push_back(capture.path());
  for (auto _ : state) {
    if (!run_quietly(arguments)) {
      state.SkipWithError(("failed: " + command.front()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * capture.size()));
}

// --- Ratios to the baselines -------------------------------------------------------

// The console report, and afterwards each figure against its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios(std::uintmax_t decoder_bytes) const {
    std::printf("\nAgainst the baselines of this run:\n");
    const auto ratio = [&](const char* name, const char* baseline, const char* meaning) {
      const auto a = seconds_.find(name), b = seconds_.find(baseline);
      if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
      std::printf("  %-36s %8.2f x %s  (%s)\n", name, a->second / b->second, baseline, meaning);
    };
    ratio("main_loop_pass/with_byte", "propagate_set", "time per pass");
    ratio("main_loop_pass/with_byte_system_clock", "propagate_set", "time per pass");
    ratio("main_loop_pass/with_byte_pty", "propagate_set", "time per pass");
    ratio("complete_block/temperatures_page", "main_loop_pass/with_byte", "time per call");
    const auto decoder = seconds_.find("decoder_csv"), cat = seconds_.find("cat");
    if (decoder != seconds_.end() && cat != seconds_.end() && decoder->second > 0) {
      const double mb = static_cast<double>(decoder_bytes) / 1e6;
      std::printf("  %-36s %8.1f MB/s, cat %.1f MB/s: %.3f of cat's rate\n", "decoder_csv",
                  mb / decoder->second, mb / cat->second, cat->second / decoder->second);
    }
    const auto pass = seconds_.find("main_loop_pass/with_byte");
    if (pass != seconds_.end()) {
      std::printf("  a full 115200 bit/s line (%lld bytes/s) takes %.3f %% of a core in passes\n",
                  static_cast<long long>(LINE_BYTES_PER_SECOND),
                  pass->second * LINE_BYTES_PER_SECOND * 100.0);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  LargeCapture capture;

  benchmark::RegisterBenchmark("propagate_set", propagate_set);
  benchmark::RegisterBenchmark("main_loop_pass/empty", empty_pass);
  benchmark::RegisterBenchmark("main_loop_pass/with_byte", pass_with_byte);
  benchmark::RegisterBenchmark("main_loop_pass/with_byte_system_clock",
                               pass_with_byte_system_clock);
  benchmark::RegisterBenchmark("main_loop_pass/with_byte_pty", pass_with_byte_pty);
  benchmark::RegisterBenchmark("complete_block/temperatures_page", complete_block)
      ->Unit(benchmark::kMicrosecond);
  for (const auto& [name, command] :
       {std::pair<const char*, std::vector<std::string>>{"decoder_csv", {ZAVOR_DECODE, "--csv"}},
        {"cat", {"cat"}}}) {
    benchmark::RegisterBenchmark(name,
                                 [&capture, command = command](benchmark::State& state) {
                                   run_over_capture(state, capture, command);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(capture.size());
  benchmark::Shutdown();
  return 0;
}
