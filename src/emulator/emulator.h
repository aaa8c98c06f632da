// The emulated DSP-1232/DSP-2232 that zavor-sim and zavor-demod present:
// the controller's command language as the program uses it and what the
// controller sends in each mode (Controller: pure logic over a millisecond
// clock given by the caller), and the controller's side of a pseudo-terminal
// that carries it (serve_line). The two programs differ only in where their
// blocks come from.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/shared.h"

namespace emulator {

using zavor::Block;

enum class Fault {
  NONE,
  NO_REPLY,     // says nothing at all
  ONE_LINE,     // no echo, and MEM gets one line
  NO_MARKERS,   // MEM lines without "$A3" or "$A2"
  LONG_LINE,    // the MEM reply line is longer than 255 characters
  NEVER_QUIET,  // a byte every 100 ms, whatever it is told
  BAD_BLOCK,    // the second block of data mode begins with no known text
  HANG_UP,      // the line goes away after hang_up_after blocks
};

struct Settings {
  std::vector<Block> blocks;   // sent in turn in data mode, from the first again after the last
  bool repeat = true;          // false: each block once, as add_block brings them
  std::int32_t rate = 400;     // bits per second of the block stream; 0: not paced
  std::int32_t gap_ms = 2500;  // quiet between blocks
  // Bits on the line for each byte: 8, or 10 as a serial port sends them
  // (a start bit, 8 data bits, a stop bit), so that the line runs at the
  // speed the program set its port to.
  std::int32_t bits_per_byte = 8;
  // The quiet gap only where the program needs it to find a block's first
  // byte: before the first block and after one of no known kind, on which it
  // synchronises again. Known blocks follow each other without a pause, so
  // that a fast line keeps up with the air.
  bool gap_to_resync_only = false;
  Fault fault = Fault::NONE;
  int hang_up_after = 0;  // blocks, for Fault::HANG_UP
};

enum class Mode { COMMAND, DATA, MORSE, RTTY };

class Controller {
 public:
  using Log = std::function<void(const std::string&)>;
  Controller(Settings settings, Log log);

  // Bytes from the program, arrived at now_ms.
  void receive(const std::string& bytes, std::int64_t now_ms);
  // The line has been set up by the program (it may talk from now on).
  void line_ready(std::int64_t now_ms);
  // A block from the block source (with repeat false), sent once in turn.
  // Blocks that no program takes are not kept for ever: past
  // MAX_WAITING_BLOCKS the oldest waiting one goes, as a controller with
  // nobody listening would have lost it.
  static constexpr std::size_t MAX_WAITING_BLOCKS = 8192;  // 4 MiB, a day of the beacon
  void add_block(const Block& block) {
    if (settings_.blocks.size() >= MAX_WAITING_BLOCKS)
      settings_.blocks.erase(settings_.blocks.begin());
    settings_.blocks.push_back(block);
  }
  // Moves what is due by now_ms into the output.
  void advance(std::int64_t now_ms);

  // What is to be sent; the caller erases what the line took.
  std::string& output() { return output_; }
  Mode mode() const { return mode_; }
  bool hang_up_due() const { return hang_up_due_; }
  int blocks_sent() const { return blocks_sent_; }
  // Every block it was given has left, and the quiet after the last one is
  // over by now_ms: nothing more is on its way (blocks given once only).
  bool all_sent(std::int64_t now_ms) const;

 private:
  void command_byte(char c, std::int64_t now_ms);
  void run_command(const std::string& line, std::int64_t now_ms);
  void reply(const std::string& text);
  void log_interrupts();
  void start_stream(Mode mode, std::int64_t now_ms);
  void advance_data(std::int64_t now_ms);
  void advance_text(std::int64_t now_ms);
  const Block& next_block();

  Settings settings_;
  Log log_;
  std::string output_;
  Mode mode_ = Mode::COMMAND;
  Mode selected_ = Mode::COMMAND;  // by DSPDATA, MORSE or BAUDOT, started by MODEM
  bool echo_ = false;
  std::string line_;
  int interrupts_ = 0;  // Ctrl-C bytes not yet logged
  bool line_ready_ = false;

  // Data mode.
  Block block_{};
  Block queued_{};
  std::size_t block_sent_ = 0;
  bool in_block_ = false;
  bool gap_pending_ = false;  // the gap starts once the block has left
  std::int64_t block_start_ms_ = 0;
  std::int64_t quiet_until_ms_ = 0;
  std::size_t next_block_ = 0;
  int blocks_sent_ = 0;
  bool hang_up_due_ = false;

  // Morse and RTTY mode, and the never-quiet noise.
  std::int64_t next_char_ms_ = 0;
  std::size_t text_position_ = 0;
  std::int64_t next_noise_ms_ = 0;
};

// --- The line ---

// What the controller received and the line settings, with the time since
// start, to a file (nothing without a path). A file that cannot be written
// ends the program (exit code 1) with a line naming it, after the program.
class Log {
 public:
  Log(const std::string& path, const std::string& program);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  void operator()(const std::string& text);
  std::int64_t elapsed_ms() const;

 private:
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// When the line ends by itself (a termination signal or the controller's
// hang-up ends it always). A program that closes the line and does not end
// it leaves a fresh controller for the next one.
enum class LineEnd {
  PROGRAM_LEAVES,  // when the program closes the line
  SOURCE_DONE,     // once the block source has ended and the program on the line, if any, has
                   // had every block
  STAYS,           // never
};

// The line's name when none is given: in the current directory, beside
// the ZAVOR.CFG that zavor reads there, whose example names it as DEVICE.
// So one directory holds a station's settings and its line, nothing is
// put where other users could put or replace it, and two stations in two
// directories do not meet.
inline constexpr const char* DEFAULT_LINK = "zavor-line";

struct LineOptions {
  std::string path_file;  // written with the device path once the line is ready
  // A stable name for the line: a symbolic link to the device, made once the
  // line is ready and removed when it closes. A name held by a running line
  // or that is anything but a stale link of a line is not replaced: the
  // program ends with a message, or, when the name was not asked for
  // (link_wanted false), goes on without it.
  std::string link;
  bool link_wanted = true;
  const char* program = "zavor-sim";  // for its messages
  LineEnd end = LineEnd::PROGRAM_LEAVES;
};

// What the block source tells the line after each pass.
struct SourceState {
  bool ended = false;     // no more blocks will come
  bool more_now = false;  // more input is at hand: the next pass follows without a wait
};

using MakeController = std::function<std::unique_ptr<Controller>()>;
// Called on every pass with the controller and the time, whoever is or was
// on the line: the block source.
using Feed = std::function<SourceState(Controller&, std::int64_t now_ms)>;

void serve_line(const LineOptions& options, Log& log, const MakeController& make, const Feed& feed);

}  // namespace emulator
