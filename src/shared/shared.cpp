/*
 * Conversions behind the shared types: default line settings, a block's kind from its leading
 * bytes, calendar times to seconds or text and back, and text cut into buffer-sized pieces. The
 * functions share no state and work only on their arguments and constants. Text is read by moving
 * the start of a string_view forward, so the view holds what is still unread.
 */
#include "shared/shared.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace zavor {

// Copies from a fresh Settings, so the header's initialisers stay the one source of these values;
// paths, clock and sharing keys are left as they are.
void set_line_defaults(Settings& settings) {
  const Settings defaults;
  settings.com_port = defaults.com_port;
  settings.baud_rate = defaults.baud_rate;
  settings.parity = defaults.parity;
  settings.data_bits = defaults.data_bits;
  settings.stop_bits = defaults.stop_bits;
  settings.dsp_port = defaults.dsp_port;
}

BlockKind classify_block(const Block& block) {
  for (const BlockKindInfo& info : BLOCK_KIND_TABLE) {
    // Compares only the row's own length, 2 to 7 bytes and so well inside a block; the first
    // matching row wins.
    if (std::memcmp(block.data(), info.leading_text.data(), info.leading_text.size()) == 0) {
      return info.kind;
    }
  }
  return BLOCK_NONE;
}

std::int64_t calendar_seconds(const CalendarTime& time) {
  using namespace std::chrono;
  const sys_days day =
      year{time.year} / month{static_cast<unsigned>(time.month)} / static_cast<unsigned>(time.day);
  return day.time_since_epoch().count() * 86400LL + time.hour * 3600LL + time.minute * 60LL +
         time.second;
}

CalendarTime calendar_time(std::int64_t seconds) {
  using namespace std::chrono;
  seconds = std::clamp(seconds, FIRST_CALENDAR_SECOND, LAST_CALENDAR_SECOND);
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need the day moved back: -1 gives day 0 and
  // rest -1, which become day -1 and 86399, or 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  CalendarTime time;
  time.year = static_cast<int>(date.year());
  time.month = static_cast<int>(static_cast<unsigned>(date.month()));
  time.day = static_cast<int>(static_cast<unsigned>(date.day()));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

namespace {

// A number of exactly the given count of digits at the start of the text.
bool take_digits(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data(), text.data() + count, value);
  text.remove_prefix(count);
  return true;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

bool parse_calendar_time(std::string_view text, CalendarTime& time) {
  CalendarTime t;
  if (!take_digits(text, 4, t.year) || !take(text, '-') || !take_digits(text, 2, t.month) ||
      !take(text, '-') || !take_digits(text, 2, t.day)) {
    return false;
  }
  if (!take(text, ' ') && !take(text, 'T')) return false;
  if (!take_digits(text, 2, t.hour) || !take(text, ':') || !take_digits(text, 2, t.minute) ||
      !take(text, ':') || !take_digits(text, 2, t.second)) {
    return false;
  }
  take(text, 'Z');
  // Text left after the seconds and the optional Z is refused, and so is year 0000, which four
  // digits alone would allow.
  if (!text.empty() || t.year < 1) return false;
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  // Written only after every check, so a failed parse leaves the caller's time untouched.
  time = t;
  return true;
}

std::string iso8601(const CalendarTime& time) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

bool next_line(std::string_view& text, char* buffer, std::size_t size) {
  if (text.empty()) return false;
  const std::size_t room = size - 1;
  const std::size_t line_end = text.find('\n');
  // With size 8 and a line of ten bytes, 7 come now and the other 3 on the next call.
  const std::size_t length =
      std::min(room, line_end == std::string_view::npos ? text.size() : line_end + 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  text.remove_prefix(length);
  return true;
}

}  // namespace zavor
