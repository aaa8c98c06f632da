// Start-up: from the command line to the main loop, every step once and in
// a fixed order.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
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

// How long a replay's start-up screen stays before the first page: nothing
// else holds it, and the banner and what was said of the line are to be
// seen.
constexpr std::int32_t REPLAY_START_UP_SCREEN_MS = 500;

template <typename T>
T clamp_to(long long value) {
  if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace

void open_replay_file(platform::Console& con, Replay& replay, const char* path) {
  const platform::InputFile input = capture::open_for_reading(path);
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

void read_configuration(const platform::Machine& machine, Settings& settings, orbit::Site& site,
                        const char* path) {
  const config::ConfigurationRead read = config::read_configuration_file(settings, site, path);
  if (!read.ok()) end_for_input_file(machine, path, read.kind);
  if (read.cut) {
    platform::standard_output(machine, "%s.\n", platform::text_cut_notice(path).c_str());
  }
}

void check_element_age(platform::Console& con, const orbit::ElementSet& set,
                       const zavor::CalendarTime& now, double day_number) {
  const double days_after_epoch =
      (static_cast<double>(calendar_seconds(now)) - orbit::epoch_seconds(set)) / 86400.0;
  if (days_after_epoch < 0.0) {
    // The propagation runs backwards from the epoch; over a year back it no
    // longer says where the satellite was.
    if (-days_after_epoch > CLOCK_BEFORE_EPOCH_LIMIT_DAYS) {
      con.set_text_colour(platform::LIGHT_RED);
      con.print("Warning : The clock is more than a year before the epoch of %s !\n\r",
                orbit::ELEMENT_FILE_NAME);
      con.set_text_colour(platform::LIGHT_GREY);
    }
    return;
  }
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
std::vector<orbit::ElementSet> load_element_sets(const platform::Machine& machine) {
  config::ElementFileRead file = config::read_element_file(orbit::ELEMENT_FILE_NAME);
  if (!file.opened) end_for_input_file(machine, orbit::ELEMENT_FILE_NAME, file.kind);
  if (!file.report.empty()) platform::standard_output(machine, "%s", file.report.c_str());
  return std::move(file.sets);
}

}  // namespace

zavor::CalendarTime calendar_now(const Program& program) {
  const zavor::CalendarTime now = program.machine.clock.utc_now();
  if (program.clock_offset_s == 0) return now;
  return calendar_time(calendar_seconds(now) + program.clock_offset_s);
}

void open_recorder(platform::Console& con, Recorder& recorder, const std::string& capture_path) {
  if (!recorder.writer.open(capture_path)) {
    platform::fail(con, 1, "ERROR: Unable to open capture file %s (%s)\r\n",
                   platform::utf8_to_cp437(recorder.writer.error_path()).c_str(),
                   platform::utf8_to_cp437(recorder.writer.error()).c_str());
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
  std::vector<orbit::ElementSet> sets = load_element_sets(machine);
  orbit::Site site;
  orbit::set_site_defaults(site);
  read_configuration(machine, program.settings, site);
  if (program.settings.clock_set) {
    program.clock_offset_s =
        calendar_seconds(program.settings.clock_start) - calendar_seconds(machine.clock.utc_now());
    const CalendarTime& start = program.settings.clock_start;
    con.print("Clock set to %04d-%02d-%02d %02d:%02d:%02d UTC\r\n", start.year, start.month,
              start.day, start.hour, start.minute, start.second);
  }
  if (!program.settings.capture_path.empty()) {
    open_recorder(con, program.recorder, program.settings.capture_path);
  }
  start_sharing(con, program, site);
  tracking = orbit::make_tracking(std::move(sets), site);
  if (tracking.position_available()) {
    const orbit::ElementSet& set =
        tracking.element_sets[static_cast<std::size_t>(tracking.selected_set)];
    const zavor::CalendarTime now = calendar_now(program);
    check_element_age(con, set, now, orbit::day_number(now, &set));
  } else {
    // Without the satellite's elements the program still shows its blocks,
    // only the position is missing.
    con.set_text_colour(platform::LIGHT_RED);
    con.print("Warning : No element set with catalogue number %.0f in %s !\r\n",
              orbit::TRACKED_CATALOGUE_NUMBER, orbit::ELEMENT_FILE_NAME);
    con.set_text_colour(platform::LIGHT_GREY);
  }
  // A replay needs no line: one that cannot be opened, or has no controller
  // on it, is said once here and the replay goes on without it.
  const bool replaying = program.replay.active();
  modem::Link& link = program.link;
  modem::open_link(con, link, program.settings, replaying);
  modem::start_controller(con, link, program.settings, replaying);
  if (link.no_controller == 1 && replaying) {
    con.print("Replaying without a controller: %s.\r\n", link.no_controller_reason.c_str());
  } else if (link.no_controller == 1) {
    con.print("No controller answered on %s.\r\n", link.no_controller_reason.c_str());
  }
  modem::sync_link(con, link, program.blocks, replaying, 1);
  if (replaying) machine.clock.pause_ms(REPLAY_START_UP_SCREEN_MS);
  program.view = zavor::View{};
  program.start_up_done = true;
}

void run(Program& program, int argc, char** argv) {
  start_up(program, argc, argv);
  main_loop(program);
}

}  // namespace driver
