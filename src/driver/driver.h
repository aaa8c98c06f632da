// The program driver: start-up, options and configuration, the main loop
// with its keyboard commands, block gathering and capture replay.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "capture/capture.h"
#include "modem/modem.h"
#include "orbit/orbit.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "screen/screen.h"
#include "shared/shared.h"

namespace driver {

inline constexpr const char* VERSION_TEXT = "ZAVOR - V1 R03 M27 - Date 21-Aug-94";
inline constexpr const char* CONFIG_FILE_NAME = "ZAVOR.CFG";
inline constexpr int CONFIG_LINE_MAX = 80;
inline constexpr double ELEMENT_AGE_LIMIT_DAYS = 60.0;
// An extended key arrives as 0 and then its scan code.
inline constexpr int EXTENDED_KEY = 0;
inline constexpr int F10_SCAN_CODE = platform::SCAN_F10;
inline constexpr const char* FAREWELL_TEXT = "73 fm NOCALL";

// The capture file and its times file that live blocks are added to.
struct Recorder {
  capture::Writer writer;
  bool failed = false;         // a write failed: warned once, recording goes on trying
  bool warning_shown = false;  // the warning holds the bottom line
};

// Everything the program keeps for the run, one of each; the driver owns it
// and hands each part to what reads or writes it.
struct Program {
  zavor::Settings settings;
  zavor::Replay replay;
  zavor::BlockStore blocks;
  zavor::View view;
  modem::Link link;
  orbit::Tracking tracking;
  Recorder recorder;
  // The program's calendar clock less the system's, in seconds (CLOCK key).
  std::int64_t clock_offset_s = 0;
  // The status field's text, computed once for each second of the calendar
  // clock (the position cannot change in between).
  screen::StatusText status;
  std::optional<platform::CalendarTime> status_time;  // the second it is for
  // What the last pass left in the status field: an unchanged text over an
  // unchanged screen is not written again.
  screen::StatusFieldShown status_shown;
};

// The program's calendar clock: the system's UTC time, moved by CLOCK.
platform::CalendarTime calendar_now(const Program& program);

// --help or --version as the whole first argument: prints the usage or the
// version text and gives true; the program then ends with 0.
bool print_help_or_version(int argc, char** argv, std::FILE* out);

// The whole program from its command line: start-up, then the main loop.
// Ends only through platform::end_program.
[[noreturn]] void run(Program& program, int argc, char** argv);

// Start-up steps; start_up runs them all, up to the main loop.
void start_up(Program& program, int argc, char** argv);
void parse_options(zavor::Settings& settings, zavor::Replay& replay, int argc, char** argv);
void open_replay_file(zavor::Replay& replay, const char* path);
void show_banner();
// Reads the configuration file into the settings and the site, then turns
// the site's east longitude into degrees west; a missing file ends the
// program.
void read_configuration(zavor::Settings& settings, orbit::Site& site,
                        const char* path = CONFIG_FILE_NAME);
// The same without ending the program or writing anything: the kind of
// file found (nothing is changed unless it is a regular file) and whether
// only its first part was read.
struct ConfigurationRead {
  platform::FileKind kind;
  bool cut;
  bool ok() const { return kind == platform::FileKind::REGULAR; }
};
ConfigurationRead read_configuration_file(zavor::Settings& settings, orbit::Site& site,
                                          const char* path);
// The site's longitude, read as degrees east, as the degrees west it holds
// from then on.
void turn_longitude_west(orbit::Site& site);
// One line of the configuration file.
void apply_configuration_line(zavor::Settings& settings, orbit::Site& site, const char* line);
// Opens the capture file of the CAPTURE key and its times file; a file
// that cannot be opened ends the program.
void open_recorder(Recorder& recorder, const std::string& capture_path);
// Adds a complete block with the time it completed and its kind letter.
void record_block(Recorder& recorder, const zavor::Block& block,
                  const platform::CalendarTime& completed);
void check_element_age(const orbit::ElementSet& set, const platform::CalendarTime& now,
                       double day_number);

// The main loop and its pieces.
[[noreturn]] void main_loop(Program& program);
void handle_key(Program& program);
void acquire_byte(Program& program);
void complete_block(Program& program);
void echo_received(std::uint8_t byte);
void show_reading_kind(std::uint8_t byte, const screen::StatusText& status);
// The position for the calendar clock's second and the status field.
void advance_position(Program& program);
// The keys panel for the state, walked from the key command table.
screen::KeysPanel keys_panel(const Program& program);
[[noreturn]] void quit_program(const char* text);

}  // namespace driver
