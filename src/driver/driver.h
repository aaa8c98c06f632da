// The program driver: start-up, options and configuration, the main loop
// with its keyboard commands, block gathering and capture replay.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/config.h"
#include "modem/modem.h"
#include "orbit/orbit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/record_file.h"
#include "screen/screen.h"
#include "shared/shared.h"
#include "sids/sids.h"
#include "version/version.h"

namespace driver {

inline constexpr const char* VERSION_TEXT = "ZAVOR - " ZAVOR_RELEASE_TEXT " - Date 21-Aug-94";
inline constexpr double ELEMENT_AGE_LIMIT_DAYS = 60.0;
// A clock further before the tracked set's epoch is warned of.
inline constexpr double CLOCK_BEFORE_EPOCH_LIMIT_DAYS = 365.0;
// An extended key arrives as 0 and then its scan code.
inline constexpr int EXTENDED_KEY = 0;
inline constexpr int F10_SCAN_CODE = platform::SCAN_F10;
inline constexpr const char* FAREWELL_TEXT = "73 fm NOCALL";

// Where the frames wait to be shared when no CAPTURE names a spool beside
// it: the working directory, where ZAVOR.CFG is read.
inline constexpr const char* SPOOL_FILE_NAME = "zavor.sids";

// Live blocks shared with a telemetry server (SIDS key).
struct Sharing {
  std::unique_ptr<sids::Sharer> sharer;  // none: not shared
  bool warned = false;                   // the failure going on has been said
};

// The capture file and its times file that live blocks are added to.
struct Recorder {
  capture::Writer writer;
  bool failed = false;  // a write failed: warned once, recording goes on trying
};

// A live block's 512 bytes at the beacon's 400 bit/s: how long a controller
// that passes the bytes on as they come off the air takes over a block.
inline constexpr std::int32_t AIR_BLOCK_MS = zavor::BLOCK_SIZE * 8 * 1000 / 400;

// What the replay knows of its capture beyond the block being shown: how
// many whole blocks the file holds, and the time of each from its times
// file (NO_TIME where that has no good line).
struct ReplayIndex {
  static constexpr std::int64_t NO_TIME = INT64_MIN;
  // The replay's offset is a 32-bit file position: blocks past it cannot be
  // reached and are not counted.
  static constexpr std::uint64_t MAX_BLOCKS = (std::uint64_t{INT32_MAX} + 1) / zavor::BLOCK_SIZE;
  std::uint64_t blocks = 0;
  std::vector<std::int64_t> times;  // seconds since 1970, one per block from the first
  std::uint64_t times_for = 0;      // the count of blocks the times were read for
};

// Everything the program keeps for the run, one of each, and the machine it
// runs on; the driver owns it and hands each part to what reads or writes it.
struct Program {
  explicit Program(const platform::Machine& program_machine) : machine(program_machine) {}

  platform::Machine machine;
  zavor::Settings settings;
  zavor::Replay replay;
  zavor::BlockStore blocks;
  zavor::View view;
  modem::Link link{machine.clock};
  orbit::Tracking tracking;
  Sharing sharing;
  // A warning of recording or sharing holds the bottom line (the status
  // field waits) until the next block begins.
  bool warning_shown = false;
  Recorder recorder;
  // The millisecond clock when the live block being gathered began to
  // arrive, for the time it was received on the air.
  std::int32_t block_begun_ms = 0;
  ReplayIndex replay_index;
  // The program's calendar clock less the system's, in seconds (CLOCK key).
  std::int64_t clock_offset_s = 0;
  // The status field's text, computed once for each second of the calendar
  // clock (the position cannot change in between).
  screen::StatusText status;
  std::optional<zavor::CalendarTime> status_time;  // the second it is for
  // What the last pass left in the status field: an unchanged text over an
  // unchanged screen is not written again.
  screen::StatusFieldShown status_shown;
  // Set as the main loop begins. A fatal end before it leaves the whole
  // start-up screen on the ordinary terminal, as the banner and the reports
  // before the last line explain it; after it only the last words.
  bool start_up_done = false;
};

// The program's calendar clock: the system's UTC time, moved by CLOCK.
zavor::CalendarTime calendar_now(const Program& program);

// --help or --version as the whole first argument: prints the usage or the
// version text and gives true; the program then ends with 0.
bool print_help_or_version(int argc, char** argv, std::FILE* out);

// The whole program from its command line: start-up, then the main loop.
// Ends only through platform::end_program.
[[noreturn]] void run(Program& program, int argc, char** argv);

// Start-up steps; start_up runs them all, up to the main loop.
void start_up(Program& program, int argc, char** argv);
void parse_options(platform::Console& con, zavor::Settings& settings, zavor::Replay& replay,
                   int argc, char** argv);
void open_replay_file(platform::Console& con, zavor::Replay& replay, const char* path);
void show_banner(platform::Console& con);
// Reads the configuration file into the settings and the site; a file that
// is missing or not a regular file ends the program, a cut one is said on
// standard output.
void read_configuration(const platform::Machine& machine, zavor::Settings& settings,
                        orbit::Site& site, const char* path = config::CONFIG_FILE_NAME);
// Opens the capture file of the CAPTURE key and its times file; a file
// that cannot be opened ends the program.
void open_recorder(platform::Console& con, Recorder& recorder, const std::string& capture_path);
// With SIDS set and no replay: checks the station (the site's place, the
// CALLSIGN and NORAD keys), opens the spool (CAPTURE.sids with CAPTURE,
// else SPOOL_FILE_NAME) and starts the sender. What is wrong is said on the
// start-up screen, and the program goes on without sharing.
void start_sharing(platform::Console& con, Program& program, const orbit::Site& site);
// The bytes of a block on the line at its settings: a start bit, the data
// bits, the parity bit if any and the stop bits each, at the line's speed.
std::int32_t block_transfer_ms(const zavor::Settings& settings);
// When the live block just completed ended on the air, by the calendar
// clock. Its last byte came a moment ago; a controller that holds a block
// until it has it whole passes it on in one piece at the line's speed, so
// it had the block that block's transfer time before its last byte
// arrived; one that passes the bytes on as the air brings them (over about
// AIR_BLOCK_MS) had it when its last byte arrived. Which kind, the time
// the block's bytes took to arrive tells.
zavor::CalendarTime block_received_time(const Program& program);
// Adds a complete block with the time it completed and its kind letter.
void record_block(Recorder& recorder, const zavor::Block& block,
                  const zavor::CalendarTime& completed);
// Hands the complete block to the sharer with the time it completed; a
// failure to keep or to post frames is warned of once, until sharing works
// again.
void share_block(Program& program);
// A warning on the bottom line in light red, the lead and then the reason
// in parentheses, cut to end before the line's last column; it holds the
// line until the next block begins.
void show_warning(Program& program, const char* lead, const std::string& reason);
// Warns of a set older than ELEMENT_AGE_LIMIT_DAYS at the time (its day
// number in the set's count), or of a time more than
// CLOCK_BEFORE_EPOCH_LIMIT_DAYS before its epoch.
void check_element_age(platform::Console& con, const orbit::ElementSet& set,
                       const zavor::CalendarTime& now, double day_number);

// The main loop and its pieces.
[[noreturn]] void main_loop(Program& program);
void handle_key(Program& program);
void acquire_byte(Program& program);
void complete_block(Program& program);
void echo_received(platform::Console& con, std::uint8_t byte);
void show_reading_kind(platform::Console& con, std::uint8_t byte, const screen::StatusText& status);
// The position for the calendar clock's second and the status field.
void advance_position(Program& program);
// While replaying: the count of whole blocks in the capture and, when it
// changed, the times read again (a missing, short or faulty times file
// gives what it holds).
void update_replay_index(const zavor::Replay& replay, ReplayIndex& index);
// The text on the bottom line while a replayed block waits for a key: its
// number, the count, and the time it was received when known; never wider
// than `width`.
std::string replay_place_text(std::uint64_t number, std::uint64_t count, std::int64_t time,
                              std::size_t width);
// The bottom line while a replayed block waits: its place in the capture,
// and in the status field the position at its time, when that is known.
void show_replay_place(Program& program);
// Moves the replay to the block at the index (the file's first is 0) for
// the next pass to read; an index past the reachable blocks goes to the
// last of them.
void go_to_block(zavor::Replay& replay, std::uint64_t index);
// The keys panel for the state, walked from the key command table.
screen::KeysPanel keys_panel(const Program& program);
[[noreturn]] void quit_program(platform::Console& con, const char* text);

}  // namespace driver
