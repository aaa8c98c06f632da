// The program's shared types: blocks and their kinds, the line settings and
// start-up choices, the block store, the view, the look angles and the
// calendar time. Each is a plain value; the driver owns one of each for the
// run and passes them to what reads or writes them. Nothing here depends on
// the machine: the platform itself tells the time in the calendar type.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zavor {

inline constexpr std::size_t BLOCK_SIZE = 512;
// Shown in place of any received byte below 32 or above 126 (a small filled
// square in code page 437).
inline constexpr std::uint8_t NON_PRINTABLE_MARK = 254;

using Block = std::array<std::uint8_t, BLOCK_SIZE>;
// The latest block of kind Q; offsets of its channels and status bytes are
// the telemetry module's.
using TelemetryBlock = Block;

enum BlockKind : int {
  BLOCK_K = 0,
  BLOCK_L = 1,
  BLOCK_M = 2,
  BLOCK_N = 3,
  BLOCK_Q = 4,
  BLOCK_Y = 5,
  BLOCK_NONE = 6,
};
inline constexpr int BLOCK_KINDS = 6;

// What each kind of block is: its letter, the leading text that tells it
// (compared in the table's order), whether the latest one is kept, and
// whether it is shown as text in the message block window.
struct BlockKindInfo {
  BlockKind kind;
  char letter;
  std::string_view leading_text;
  bool keeps_copy;
  bool is_text;
};

inline constexpr BlockKindInfo BLOCK_KIND_TABLE[] = {
    {BLOCK_Q, 'Q', "Q  HI,", true, false}, {BLOCK_Y, 'Y', "Y  HI,", false, false},
    {BLOCK_L, 'L', "L ", true, true},      {BLOCK_N, 'N', "N ", true, true},
    {BLOCK_M, 'M', "M ", true, true},      {BLOCK_K, 'K', "K Whole", false, false},
};

constexpr bool block_kind_table_is_sound() {
  bool listed[BLOCK_KINDS] = {};
  for (const BlockKindInfo& info : BLOCK_KIND_TABLE) {
    if (info.kind < 0 || info.kind >= BLOCK_KINDS || listed[info.kind]) return false;
    if (info.leading_text.empty() || info.leading_text[0] != info.letter) return false;
    listed[info.kind] = true;
  }
  for (bool kind_listed : listed) {
    if (!kind_listed) return false;
  }
  return true;
}
static_assert(block_kind_table_is_sound());

// The table's row of a kind; null for BLOCK_NONE.
constexpr const BlockKindInfo* block_kind_info(BlockKind kind) {
  for (const BlockKindInfo& info : BLOCK_KIND_TABLE) {
    if (info.kind == kind) return &info;
  }
  return nullptr;
}
// The kind whose letter a block begins with, or BLOCK_NONE.
constexpr BlockKind block_kind_of_letter(std::uint8_t letter) {
  for (const BlockKindInfo& info : BLOCK_KIND_TABLE) {
    if (static_cast<std::uint8_t>(info.letter) == letter) return info.kind;
  }
  return BLOCK_NONE;
}
// The kind of a complete block by its leading text, or BLOCK_NONE.
BlockKind classify_block(const Block& block);

// A UTC calendar time.
struct CalendarTime {
  int year = 1970;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

enum TelemetryPage : int {
  PAGE_DEFAULT = 0,  // none chosen: temperatures
  PAGE_COMMUNICATION = 1,
  PAGE_POWER = 3,  // currents and voltages
  PAGE_TEMPERATURES = 5,
};

enum ModemMode : std::int16_t {
  MODE_MORSE = 0,
  MODE_RTTY = 1,
  MODE_DATA = 2,
};

// The line settings and start-up choices: the built-in defaults, then the
// options, then the configuration file.
struct Settings {
  std::int16_t com_port = 0;  // 0 is COM1
  std::int32_t baud_rate = 9600;
  char parity = 'N';
  std::int16_t data_bits = 8;
  std::int16_t stop_bits = 1;
  std::int16_t dsp_port = 1;  // the controller's radio port
  std::string device_path;    // DEVICE key: serial device in place of COM n
  std::string capture_path;   // CAPTURE key: file that the blocks received live are added to
  // CLOCK key: the UTC time the program's calendar clock starts from.
  bool clock_set = false;
  CalendarTime clock_start;
  // SIDS, CALLSIGN and NORAD keys: live blocks shared with a telemetry server.
  std::string sids_url;       // empty: not shared
  bool sids_url_cut = false;  // the SIDS line was longer than a line is read
  std::string callsign;
  std::int64_t norad_id = 19216;  // the satellite's catalogue number: AO-13
};

// The built-in line settings: COM1, 9600 baud, N, 8, 1, radio port 1.
void set_line_defaults(Settings& settings);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The capture file being replayed, if any.
struct Replay {
  FilePtr file;
  std::string path;
  std::int32_t offset = 0;  // of the block being shown

  bool active() const { return file != nullptr; }
};

// The block being gathered and the latest complete ones.
struct BlockStore {
  Block incoming_block{};
  std::uint16_t block_fill = 0;
  std::array<Block, BLOCK_KINDS> block_copy{};  // kept for L, M, N and Q
  std::array<bool, BLOCK_KINDS> block_seen{};
  BlockKind block_kind = BLOCK_NONE;  // of the block completed last
};

// What the operator chose to see.
struct View {
  std::int16_t text_page = 0;  // 0 or BLOCK_L, BLOCK_M, BLOCK_N
  TelemetryPage telemetry_page = PAGE_DEFAULT;
};

// Where the tracked satellite stands for the observer.
struct LookAngles {
  double azimuth = 0.0;       // degrees from north through east
  double elevation = 0.0;     // degrees above the horizon
  double mean_anomaly = 0.0;  // 1/256 revolution
};

// --- Calendar time ---

// The calendar's years are 0001 to 9999, four digits as every time is
// written and read: its first and last second, counted from 1970.
inline constexpr std::int64_t FIRST_CALENDAR_SECOND = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t LAST_CALENDAR_SECOND = 253402300799;   // 9999-12-31T23:59:59Z

// Seconds since 1970-01-01 00:00:00 UTC, and back. A count beyond the
// calendar's years gives its first or last second: a clock run past the
// end stops there, and no time is written that cannot be read back.
std::int64_t calendar_seconds(const CalendarTime& time);
CalendarTime calendar_time(std::int64_t seconds);
// Reads "YYYY-MM-DD HH:MM:SS" (a "T" in place of the blank and a trailing
// "Z" allowed); false unless the text is such a time that exists, in the
// years 0001 to 9999.
bool parse_calendar_time(std::string_view text, CalendarTime& time);
// "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601(const CalendarTime& time);

// --- Text files ---

// Takes the next piece of the text as fgets reads one into a buffer of the
// size (at least 2): up to size - 1 bytes, ending after a line feed, then a
// terminating NUL. False at the end of the text. A line longer than the
// buffer comes in pieces.
bool next_line(std::string_view& text, char* buffer, std::size_t size);

}  // namespace zavor
