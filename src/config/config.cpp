// The configuration file and the element file as read from the disk. The
// keys are one table walked by one routine.
#include "config/config.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace config {
namespace {

using zavor::Settings;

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
void read_real_within(const char* text, double low, double high, double& value) {
  double read = 0.0;
  if (read_real(text, read) && read >= low && read <= high) value = read;
}
void set_latitude(Settings&, orbit::Site& site, const char* value) {
  read_real_within(value, -90.0, 90.0, site.latitude);
}
void set_longitude(Settings&, orbit::Site& site, const char* value) {
  read_real_within(value, -180.0, 180.0, site.longitude);
}
void set_height(Settings&, orbit::Site& site, const char* value) {
  read_real_within(value, orbit::MIN_SITE_HEIGHT, orbit::MAX_SITE_HEIGHT, site.height);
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
  if (zavor::parse_calendar_time(trimmed(value), settings.clock_start)) settings.clock_set = true;
}
// An address is taken whole or not at all: one cut at the end of the line
// read would send the frames somewhere else.
void set_sids(Settings& settings, orbit::Site&, const char* value) {
  constexpr std::size_t VALUE_ROOM =
      static_cast<std::size_t>(CONFIG_LINE_MAX) - 1 - std::string_view("SIDS ").size();
  const std::string_view text = trimmed(value);
  if (text.empty()) return;
  settings.sids_url_cut = std::strlen(value) >= VALUE_ROOM && std::strchr(value, '\n') == nullptr;
  settings.sids_url = settings.sids_url_cut ? std::string() : std::string(text);
}
void set_callsign(Settings& settings, orbit::Site&, const char* value) {
  const std::string_view text = trimmed(value);
  if (!text.empty()) settings.callsign = std::string(text);
}
void set_norad(Settings& settings, orbit::Site&, const char* value) {
  constexpr long long LAST_CATALOGUE_NUMBER = 999'999'999;
  long long number;
  if (read_integer(value, number) && number >= 1 && number <= LAST_CATALOGUE_NUMBER) {
    settings.norad_id = number;
  }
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
    {"CLOCK", set_clock},      {"SIDS", set_sids},         {"CALLSIGN", set_callsign},
    {"NORAD", set_norad},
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

void read_configuration_text(Settings& settings, orbit::Site& site, std::string_view text) {
  char line[CONFIG_LINE_MAX];
  while (zavor::next_line(text, line, sizeof line))
    apply_configuration_line(settings, site, line);
}

ConfigurationRead read_configuration_file(Settings& settings, orbit::Site& site, const char* path) {
  const platform::InputText input = platform::read_input_text(path);
  if (input.kind != platform::FileKind::REGULAR) return {input.kind, false};
  read_configuration_text(settings, site, input.text);
  return {input.kind, input.cut};
}

ElementFileRead read_element_file(const char* path) {
  platform::InputText input = platform::read_input_text(path);
  ElementFileRead found;
  found.kind = input.kind;
  if (input.kind != platform::FileKind::REGULAR) return found;
  static_cast<orbit::ElementFile&>(found) = orbit::read_element_text(input.text);
  found.opened = true;
  if (input.cut) found.report += platform::text_cut_notice(path) + "\r\n";
  return found;
}

}  // namespace config
