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
#include "platform/program_exit.h"
#include "screen/screen.h"

namespace driver {
namespace {

using platform::console;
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

void set_speed(const char* value) {
  long long number;
  if (read_integer(value, number)) baud_rate = clamp_to<std::int32_t>(number);
}
void set_port(const char* value) {
  long long number;
  if (read_integer(value, number)) com_port = clamp_to<std::int16_t>(number - 1);
}
void set_dsp_port(const char* value) {
  long long number;
  if (read_integer(value, number)) dsp_port = clamp_to<std::int16_t>(number);
}
void set_latitude(const char* value) {
  read_real(value, orbit::site_latitude);
}
void set_longitude(const char* value) {
  read_real(value, orbit::site_longitude);
}
void set_height(const char* value) {
  read_real(value, orbit::site_height);
}
void set_device(const char* value) {
  std::string_view text(value);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  if (!text.empty()) device_path = std::string(text);
}

// The configuration keys. Each is compared at the very start of a line over
// its own length, without regard to case; its value starts one character
// after the key, whatever that character is.
struct ConfigKey {
  const char* name;
  void (*apply)(const char* value);
};

constexpr ConfigKey CONFIG_KEYS[] = {
    {"SPEED", set_speed},      {"BAUD", set_speed},        {"PORT", set_port},
    {"DSPPORT", set_dsp_port}, {"LATITUDE", set_latitude}, {"LONGITUDE", set_longitude},
    {"HEIGHT", set_height},    {"DEVICE", set_device},
};

void apply_configuration_line(const char* line) {
  if (line[0] == ';') return;
  const std::size_t length = std::strlen(line);
  for (const ConfigKey& key : CONFIG_KEYS) {
    const std::size_t key_length = std::strlen(key.name);
    if (strncasecmp(line, key.name, key_length) != 0) continue;
    // The character after the key is skipped; a line that ends there has no value.
    if (length <= key_length + 1) continue;
    key.apply(line + key_length + 1);
  }
}

}  // namespace

void open_replay_file(const char* path) {
  std::FILE* file = platform::open_input_file(path, "rb");
  if (file == nullptr) {
    platform::fail(1, "File %s not found. Exit.\r\n", platform::utf8_to_cp437(path).c_str());
  }
  // D given twice replays the second file; the first is not needed any more.
  if (replay_file != nullptr) std::fclose(replay_file);
  replay_file = file;
}

void parse_options(int argc, char** argv) {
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
        baud_rate = clamp_to<std::int32_t>(value);
      } else if (letter == 'C' || letter == 'P') {
        if (p[1] == '\0') break;
        ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
          const int digit = *p - '0';
          if (letter == 'C') {
            com_port = static_cast<std::int16_t>(digit - 1);
          } else {
            dsp_port = static_cast<std::int16_t>(digit);
          }
        }
      } else if (letter == 'D') {
        open_replay_file(p + 1);
        replay_path = p + 1;
        break;
      } else {
        last_argument = true;
      }
    }
    if (last_argument) return;
  }
}

void show_banner() {
  auto& con = console();
  screen::select_window(screen::WHOLE_SCREEN);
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

void read_configuration() {
  std::FILE* file = platform::open_input_file(CONFIG_FILE_NAME, "r");
  if (file == nullptr) {
    platform::standard_output("%s not found. Program exits.\n", CONFIG_FILE_NAME);
    platform::end_after_standard_output(
        1, std::string(CONFIG_FILE_NAME) + " not found. Program exits.\n");
  }
  char line[CONFIG_LINE_MAX];
  while (std::fgets(line, sizeof line, file) != nullptr)
    apply_configuration_line(line);
  orbit::site_longitude = 360.0 - orbit::site_longitude;
  std::fclose(file);
}

std::int16_t find_tracked_set() {
  std::int16_t index = 0;
  while (index < orbit::MAX_ELEMENT_SETS &&
         orbit::element_sets[index].catalogue_number != orbit::TRACKED_CATALOGUE_NUMBER) {
    ++index;
  }
  return index;
}

void check_element_age(double day_number) {
  // The day number bridges one year only: a set from before last year is
  // outdated whatever the count gives.
  const orbit::ElementSet& set = orbit::element_sets[selected_set];
  const bool years_old =
      orbit::full_epoch_year(set.epoch_year) < platform::clock().utc_now().year - 1;
  if (years_old || day_number - set.epoch_day > ELEMENT_AGE_LIMIT_DAYS) {
    console().set_text_colour(platform::LIGHT_RED);
    console().print("Warning : The kepler data in %s are outdated ( 60 days ) !\n\r",
                    orbit::ELEMENT_FILE_NAME);
    console().set_text_colour(platform::LIGHT_GREY);
  }
}

void start_up(int argc, char** argv) {
  set_line_defaults();
  parse_options(argc, argv);
  show_banner();
  screen::select_data_window();
  console().clear_window();
  orbit::read_element_file();
  const std::int16_t tracked = find_tracked_set();
  orbit::set_site_defaults();
  read_configuration();
  orbit::build_sidereal_table();
  orbit::compute_site_vectors();
  selected_set = tracked;
  if (tracked < orbit::MAX_ELEMENT_SETS) {
    check_element_age(orbit::day_number_now());
  } else {
    // Without the satellite's elements the program still shows its blocks,
    // only the position is missing.
    position_available = false;
    console().set_text_colour(platform::LIGHT_RED);
    console().print("Warning : No element set with catalogue number %.0f in %s !\r\n",
                    orbit::TRACKED_CATALOGUE_NUMBER, orbit::ELEMENT_FILE_NAME);
    console().set_text_colour(platform::LIGHT_GREY);
  }
  modem::open_link();
  modem::start_controller();
  modem::sync_link(1);
  text_page = 0;
  telemetry_page = PAGE_DEFAULT;
  platform::set_start_up_done();
}

void run(int argc, char** argv) {
  start_up(argc, argv);
  main_loop();
}

}  // namespace driver
