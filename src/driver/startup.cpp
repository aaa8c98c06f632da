// Start-up: from the command line to the main loop, every step once and in
// a fixed order.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "modem/modem.h"
#include "orbit/orbit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/program_exit.h"
#include "screen/screen.h"

namespace driver {
namespace {

using namespace zavor;

template <typename T>
T clamp_to(long long value) {
  if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Reads a decimal integer after optional white space; false when none.
bool read_integer(const char* text, long long& value) {
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text) return false;
  value = parsed;  // out of range saturates, and the clamp of the setting follows
  return true;
}

// Reads a finite decimal real after optional white space; false when none.
bool read_real(const char* text, double& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p)))
    ++p;
  if (*p == '+' || *p == '-') ++p;
  // strtod would read "0x30" as hexadecimal; read decimally it is a 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    value = 0.0;
    return true;
  }
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

void set_speed(Settings& settings, orbit::Site&, const char* value) {
  long long number;
  if (read_integer(value, number)) settings.baud_rate = clamp_to<std::int32_t>(number);
}
void set_port(Settings& settings, orbit::Site&, const char* value) {
  long long number;
  // PORT n is index n - 1; the clamp comes first so that the smallest
  // number cannot overflow.
  if (read_integer(value, number)) {
    settings.com_port = clamp_to<std::int16_t>(clamp_to<std::int32_t>(number) - 1LL);
  }
}
void set_dsp_port(Settings& settings, orbit::Site&, const char* value) {
  long long number;
  if (read_integer(value, number)) settings.dsp_port = clamp_to<std::int16_t>(number);
}
// A value outside the range is no place on the Earth: ignored like an
// unreadable one.
void read_real_within(const char* text, double limit, double& value) {
  double read = 0.0;
  if (read_real(text, read) && std::fabs(read) <= limit) value = read;
}
void set_latitude(Settings&, orbit::Site& site, const char* value) {
  read_real_within(value, 90.0, site.latitude);
}
void set_longitude(Settings&, orbit::Site& site, const char* value) {
  read_real_within(value, 180.0, site.longitude);
}
void set_height(Settings&, orbit::Site& site, const char* value) {
  read_real(value, site.height);
}
std::string_view trimmed(const char* value) {
  std::string_view text(value);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}
void set_device(Settings& settings, orbit::Site&, const char* value) {
  const std::string_view text = trimmed(value);
  if (!text.empty()) settings.device_path = std::string(text);
}
void set_capture(Settings& settings, orbit::Site&, const char* value) {
  const std::string_view text = trimmed(value);
  if (!text.empty()) settings.capture_path = std::string(text);
}
void set_clock(Settings& settings, orbit::Site&, const char* value) {
  if (parse_calendar_time(trimmed(value), settings.clock_start)) settings.clock_set = true;
}

// The configuration keys. Each is compared at the very start of a line over
// its own length, without regard to case; its value starts one character
// after the key, whatever that character is.
struct ConfigKey {
  const char* name;
  void (*apply)(Settings& settings, orbit::Site& site, const char* value);
};

constexpr ConfigKey CONFIG_KEYS[] = {
    {"SPEED", set_speed},      {"BAUD", set_speed},        {"PORT", set_port},
    {"DSPPORT", set_dsp_port}, {"LATITUDE", set_latitude}, {"LONGITUDE", set_longitude},
    {"HEIGHT", set_height},    {"DEVICE", set_device},     {"CAPTURE", set_capture},
    {"CLOCK", set_clock},
};

}  // namespace

void apply_configuration_line(Settings& settings, orbit::Site& site, const char* line) {
  if (line[0] == ';') return;
  const std::size_t length = std::strlen(line);
  for (const ConfigKey& key : CONFIG_KEYS) {
    const std::size_t key_length = std::strlen(key.name);
    if (strncasecmp(line, key.name, key_length) != 0) continue;
    // The character after the key is skipped; a line that ends there has no value.
    if (length <= key_length + 1) continue;
    key.apply(settings, site, line + key_length + 1);
  }
}

void open_replay_file(platform::Console& con, Replay& replay, const char* path) {
  const platform::InputFile input = platform::open_input_file(path, "rb");
  if (input.file == nullptr) {
    platform::fail(con, 1, "File %s %s. Exit.\r\n", platform::utf8_to_cp437(path).c_str(),
                   platform::file_kind_problem(input.kind));
  }
  // D given twice replays the second file; the first is closed with it.
  replay.file.reset(input.file);
  replay.path = path;
  replay.offset = 0;
}

void parse_options(platform::Console& con, Settings& settings, Replay& replay, int argc,
                   char** argv) {
  for (int index = 1; index < argc; ++index) {
    const char* argument = argv[index];
    if (argument[0] != '-' && argument[0] != '/') return;
    bool last_argument = false;
    for (const char* p = argument + 1; *p != '\0'; ++p) {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      if (letter == 'B') {
        long long value = 0;
        while (std::isdigit(static_cast<unsigned char>(p[1]))) {
          if (value <= INT32_MAX) value = value * 10 + (p[1] - '0');
          ++p;
        }
        settings.baud_rate = clamp_to<std::int32_t>(value);
      } else if (letter == 'C' || letter == 'P') {
        if (p[1] == '\0') break;
        ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
          const int digit = *p - '0';
          if (letter == 'C') {
            settings.com_port = static_cast<std::int16_t>(digit - 1);
          } else {
            settings.dsp_port = static_cast<std::int16_t>(digit);
          }
        }
      } else if (letter == 'D') {
        open_replay_file(con, replay, p + 1);
        break;
      } else {
        last_argument = true;
      }
    }
    if (last_argument) return;
  }
}

void show_banner(platform::Console& con) {
  screen::select_window(con, screen::WHOLE_SCREEN);
  con.set_text_colour(platform::LIGHT_GREY);
  con.set_background(platform::BLUE);
  con.clear_window();
  con.set_text_colour(platform::YELLOW);
  con.print("ZAVOR for the AEA DSP1232/DSP2232.\r\n\r\n");
  con.set_text_colour(platform::LIGHT_GREY);
  con.print("%s\r\n\r\n", VERSION_TEXT);
  con.set_text_colour(platform::LIGHT_RED);
  con.print("Press F10 to quit...\n\r");
  con.set_text_colour(platform::LIGHT_GREY);
}

namespace {

// Ends the program over a configuration or element file that is not a
// regular file, saying so on standard output.
[[noreturn]] void end_for_input_file(const platform::Machine& machine, const char* path,
                                     platform::FileKind kind) {
  const std::string message =
      std::string(path) + " " + platform::file_kind_problem(kind) + ". Program exits.\n";
  platform::standard_output(machine, "%s", message.c_str());
  platform::end_after_standard_output(machine, 1, message);
}

}  // namespace

ConfigurationRead read_configuration_file(Settings& settings, orbit::Site& site, const char* path) {
  const platform::InputText input = platform::read_input_text(path);
  if (input.kind != platform::FileKind::REGULAR) return {input.kind, false};
  std::string_view text = input.text;
  char line[CONFIG_LINE_MAX];
  while (platform::next_line(text, line, sizeof line))
    apply_configuration_line(settings, site, line);
  turn_longitude_west(site);
  return {input.kind, input.cut};
}

void turn_longitude_west(orbit::Site& site) {
  site.longitude = 360.0 - site.longitude;
}

void read_configuration(const platform::Machine& machine, Settings& settings, orbit::Site& site,
                        const char* path) {
  const ConfigurationRead read = read_configuration_file(settings, site, path);
  if (!read.ok()) end_for_input_file(machine, path, read.kind);
  if (read.cut) {
    platform::standard_output(machine, "%s.\n", platform::text_cut_notice(path).c_str());
  }
}

void check_element_age(platform::Console& con, const orbit::ElementSet& set,
                       const platform::CalendarTime& now, double day_number) {
  // The day number bridges one year only: a set from before last year is
  // outdated whatever the count gives.
  const bool years_old = orbit::full_epoch_year(set.epoch_year) < now.year - 1;
  if (years_old || day_number - set.epoch_day > ELEMENT_AGE_LIMIT_DAYS) {
    con.set_text_colour(platform::LIGHT_RED);
    con.print("Warning : The kepler data in %s are outdated ( 60 days ) !\n\r",
              orbit::ELEMENT_FILE_NAME);
    con.set_text_colour(platform::LIGHT_GREY);
  }
}

namespace {

// Reads the element file and prints its report; a missing file ends the
// program.
void load_element_sets(const platform::Machine& machine, orbit::Tracking& tracking) {
  orbit::ElementFile file = orbit::read_element_file(orbit::ELEMENT_FILE_NAME);
  if (!file.opened) end_for_input_file(machine, orbit::ELEMENT_FILE_NAME, file.kind);
  if (!file.report.empty()) platform::standard_output(machine, "%s", file.report.c_str());
  tracking.element_sets = std::move(file.sets);
}

}  // namespace

platform::CalendarTime calendar_now(const Program& program) {
  const platform::CalendarTime now = program.machine.clock.utc_now();
  if (program.clock_offset_s == 0) return now;
  return calendar_time(calendar_seconds(now) + program.clock_offset_s);
}

void open_recorder(platform::Console& con, Recorder& recorder, const std::string& capture_path) {
  const std::string times_path = capture_path + ".times";
  for (auto [file, path] :
       {std::pair{&recorder.capture, &capture_path}, std::pair{&recorder.times, &times_path}}) {
    if (!file->open(*path)) {
      platform::fail(con, 1, "ERROR: Unable to open capture file %s (%s)\r\n",
                     platform::utf8_to_cp437(*path).c_str(),
                     platform::utf8_to_cp437(file->error()).c_str());
    }
  }
}

void start_up(Program& program, int argc, char** argv) {
  const platform::Machine& machine = program.machine;
  platform::Console& con = machine.console;
  orbit::Tracking& tracking = program.tracking;
  set_line_defaults(program.settings);
  parse_options(con, program.settings, program.replay, argc, argv);
  show_banner(con);
  screen::select_data_window(con);
  con.clear_window();
  load_element_sets(machine, tracking);
  const int tracked = orbit::find_set(tracking.element_sets, orbit::TRACKED_CATALOGUE_NUMBER);
  orbit::set_site_defaults(tracking.site);
  read_configuration(machine, program.settings, tracking.site);
  if (program.settings.clock_set) {
    program.clock_offset_s =
        calendar_seconds(program.settings.clock_start) - calendar_seconds(machine.clock.utc_now());
  }
  if (!program.settings.capture_path.empty()) {
    open_recorder(con, program.recorder, program.settings.capture_path);
  }
  tracking.sidereal = orbit::build_sidereal_table();
  tracking.observer = orbit::compute_site_vectors(tracking.site);
  tracking.selected_set = tracked;
  if (tracking.position_available()) {
    const orbit::ElementSet& set = tracking.element_sets[static_cast<std::size_t>(tracked)];
    const platform::CalendarTime now = calendar_now(program);
    check_element_age(con, set, now, orbit::day_number(now, &set));
  } else {
    // Without the satellite's elements the program still shows its blocks,
    // only the position is missing.
    con.set_text_colour(platform::LIGHT_RED);
    con.print("Warning : No element set with catalogue number %.0f in %s !\r\n",
              orbit::TRACKED_CATALOGUE_NUMBER, orbit::ELEMENT_FILE_NAME);
    con.set_text_colour(platform::LIGHT_GREY);
  }
  modem::open_link(con, program.link, program.settings);
  modem::start_controller(con, program.link, program.settings);
  if (program.link.no_controller == 1 && !program.replay.active()) {
    con.print("No controller answered on COM%d: %s.\r\n", program.settings.com_port + 1,
              program.link.no_controller_reason);
  }
  modem::sync_link(con, program.link, program.blocks, program.replay.active(), 1);
  program.view = zavor::View{};
  program.start_up_done = true;
}

void run(Program& program, int argc, char** argv) {
  start_up(program, argc, argv);
  main_loop(program);
}

}  // namespace driver
