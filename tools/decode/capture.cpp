#include "decode/capture.h"

#include <algorithm>
#include <charconv>

namespace decode {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Exactly `digits` decimal digits at `at`.
bool number_at(std::string_view text, std::size_t at, std::size_t digits, int& value) {
  if (at + digits > text.size()) return false;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data() + at, text.data() + at + digits, value);
  return true;
}

}  // namespace

char block_kind(const zavor::Block& block) {
  const zavor::BlockKindInfo* info = zavor::block_kind_info(zavor::classify_block(block));
  return info != nullptr ? info->letter : NO_KIND;
}

std::optional<BlockTime> parse_time_line(std::string_view line) {
  // 0123456789012345678901
  // YYYY-MM-DDTHH:MM:SSZ K
  constexpr std::size_t LENGTH = 22;
  if (line.size() != LENGTH) return std::nullopt;
  int year, month, day, hour, minute, second;
  const bool fields =
      number_at(line, 0, 4, year) && line[4] == '-' && number_at(line, 5, 2, month) &&
      line[7] == '-' && number_at(line, 8, 2, day) && line[10] == 'T' &&
      number_at(line, 11, 2, hour) && line[13] == ':' && number_at(line, 14, 2, minute) &&
      line[16] == ':' && number_at(line, 17, 2, second) && line[19] == 'Z' && line[20] == ' ';
  if (!fields) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  const char kind = line[21];
  const bool known = kind == NO_KIND || zavor::block_kind_of_letter(
                                            static_cast<std::uint8_t>(kind)) != zavor::BLOCK_NONE;
  if (!known) return std::nullopt;
  BlockTime time;
  time.unix_seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  time.iso = std::string(line.substr(0, 20));
  time.kind = kind;
  return time;
}

}  // namespace decode
