// The element file: two-line element sets after their name lines, each
// element line tested by its check digit and by the physical sense of its
// numbers, the numbers read from fixed columns.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "orbit/orbit.h"

namespace orbit {

namespace {

// What is done to line 2 before a scan.
enum class Prepare {
  NOTHING,
  // Columns 25 and 26 (the last of the right ascension, already read, and
  // the blank ahead of the eccentricity) become "0.", so that the seven
  // digits of columns 27 to 33 are read as decimals.
  POINT_BEFORE_ECCENTRICITY,
  // Column 69 becomes a blank, so that the revolution number ends at 68.
  BLANK_CHECK_DIGIT,
};

inline constexpr int WHOLE_NUMBER = ELEMENT_LINE_MAX;  // no limit of its own

struct FieldScan {
  int line;  // 1 or 2
  int column;
  int max_chars;  // characters from the column on, leading blanks included
  double ElementSet::*field;
  Prepare prepare;
  bool required;  // the line is faulty when no number stands there
};

// The numbers of a set, scanned in this order. The epoch year is held to
// its two columns, so that a blank year does not take digits of the day.
constexpr FieldScan FIELD_SCANS[] = {
    {1, 19, 2, &ElementSet::epoch_year, Prepare::NOTHING, true},
    {1, 21, WHOLE_NUMBER, &ElementSet::epoch_day, Prepare::NOTHING, false},
    {1, 33, WHOLE_NUMBER, &ElementSet::decay, Prepare::NOTHING, false},
    {2, 3, WHOLE_NUMBER, &ElementSet::catalogue_number, Prepare::NOTHING, false},
    {2, 9, WHOLE_NUMBER, &ElementSet::inclination, Prepare::NOTHING, false},
    {2, 18, WHOLE_NUMBER, &ElementSet::raan, Prepare::NOTHING, false},
    {2, 25, WHOLE_NUMBER, &ElementSet::eccentricity, Prepare::POINT_BEFORE_ECCENTRICITY, false},
    {2, 35, WHOLE_NUMBER, &ElementSet::arg_perigee, Prepare::NOTHING, false},
    {2, 44, WHOLE_NUMBER, &ElementSet::mean_anomaly, Prepare::NOTHING, false},
    // Runs on into the revolution number when column 64 holds a digit.
    {2, 53, WHOLE_NUMBER, &ElementSet::mean_motion, Prepare::NOTHING, false},
    {2, 64, WHOLE_NUMBER, &ElementSet::epoch_revolution, Prepare::BLANK_CHECK_DIGIT, false},
};

// Every scan starts inside the part of the line that the check digit
// guarantees.
constexpr bool field_scans_are_sound() {
  for (const FieldScan& scan : FIELD_SCANS) {
    if (scan.line != 1 && scan.line != 2) return false;
    if (scan.column < 1 || scan.column > CHECK_DIGIT_COLUMN) return false;
    if (scan.max_chars < 1) return false;
  }
  return true;
}
static_assert(field_scans_are_sound());

// The values a set can physically hold. A number outside its range, like
// any number that is not finite, makes its line faulty.
struct PhysicalRange {
  double ElementSet::*field;
  double low;
  bool low_included;
  double high;
  bool high_included;
};

constexpr PhysicalRange PHYSICAL_RANGES[] = {
    {&ElementSet::epoch_day, 1.0, true, 367.0, false},  // a day of the year
    {&ElementSet::decay, -1.0, true, 1.0, true},        // the field holds +-.DDDDDDDD
    {&ElementSet::inclination, 0.0, true, 180.0, true},
    {&ElementSet::eccentricity, 0.0, true, 1.0, false},             // an ellipse
    {&ElementSet::mean_motion, 0.0, false, MAX_MEAN_MOTION, true},  // above the ground
};

// The line whose scan reads the field; 0 for none.
constexpr int line_of(double ElementSet::*field) {
  for (const FieldScan& scan : FIELD_SCANS) {
    if (scan.field == field) return scan.line;
  }
  return 0;
}

// Each range belongs to a field that is scanned, so the faulty line is known.
constexpr bool physical_ranges_are_scanned() {
  for (const PhysicalRange& range : PHYSICAL_RANGES) {
    if (line_of(range.field) == 0 || !(range.low < range.high)) return false;
  }
  return true;
}
static_assert(physical_ranges_are_scanned());

bool within(const PhysicalRange& range, double value) {
  const bool above_low = range.low_included ? value >= range.low : value > range.low;
  const bool below_high = range.high_included ? value <= range.high : value < range.high;
  return above_low && below_high;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Scans a decimal number (optional sign, digits, optional point and
// fraction, optional exponent) after leading white space, within the first
// max_chars characters of the text. False when no number stands there.
bool scan_number(const char* text, int max_chars, double& value) {
  int start = 0;
  while (start < max_chars && text[start] != '\0' &&
         std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  const int limit = max_chars - start;
  text += start;
  int length = 0;
  auto at = [&](int i) { return i < limit ? text[i] : '\0'; };
  if (at(length) == '+' || at(length) == '-') ++length;
  int digits = 0;
  while (is_digit(at(length)))
    ++length, ++digits;
  if (at(length) == '.') {
    ++length;
    while (is_digit(at(length)))
      ++length, ++digits;
  }
  if (digits == 0) return false;
  if (at(length) == 'e' || at(length) == 'E') {
    int end = length + 1;
    if (at(end) == '+' || at(end) == '-') ++end;
    if (is_digit(at(end))) {
      while (is_digit(at(end)))
        ++end;
      length = end;
    }
  }
  char number[ELEMENT_LINE_MAX];
  std::memcpy(number, text, static_cast<std::size_t>(length));
  number[length] = '\0';
  value = std::strtod(number, nullptr);
  return true;
}

void copy_line(char (&to)[ELEMENT_LINE_MAX], const char* from) {
  std::snprintf(to, sizeof to, "%s", from);
}

// Scans the numbers of one element line into the set, in the order of the
// table; the line itself is left as it was read. The line has passed its
// check digit, so it holds all 69 columns. True when every number of
// the line makes physical sense: a required number stands there, every
// number is finite and lies in its range.
bool scan_line(int number, const char* line, ElementSet& set) {
  char prepared[ELEMENT_LINE_MAX] = {};
  copy_line(prepared, line);
  bool sound = true;
  for (const FieldScan& scan : FIELD_SCANS) {
    if (scan.line != number) continue;
    if (scan.prepare == Prepare::POINT_BEFORE_ECCENTRICITY) {
      prepared[24] = '0';
      prepared[25] = '.';
    } else if (scan.prepare == Prepare::BLANK_CHECK_DIGIT) {
      prepared[CHECK_DIGIT_COLUMN - 1] = ' ';
    }
    double value;
    if (scan_number(prepared + scan.column - 1, scan.max_chars, value)) {
      set.*scan.field = value;
      sound = sound && std::isfinite(value);
    } else if (scan.required) {
      sound = false;
    }
  }
  for (const PhysicalRange& range : PHYSICAL_RANGES) {
    if (line_of(range.field) == number) sound = sound && within(range, set.*range.field);
  }
  return sound;
}

}  // namespace

int line_checksum(const char* line) {
  int sum = 0;
  for (int i = 0; i < CHECK_DIGIT_COLUMN - 1 && line[i] != '\0'; ++i) {
    if (is_digit(line[i])) {
      sum += line[i] - '0';
    } else if (line[i] == '-') {
      sum += 1;
    }
  }
  return sum % 10;
}

bool line_check_digit(const char* line) {
  for (int i = 0; i < CHECK_DIGIT_COLUMN; ++i) {
    if (line[i] == '\0') return false;  // too short to hold a check digit
  }
  return line[CHECK_DIGIT_COLUMN - 1] == '0' + line_checksum(line);
}

int full_epoch_year(double epoch_year) {
  const int year = static_cast<int>(std::floor(epoch_year));
  return year < 57 ? 2000 + year : 1900 + year;
}

double epoch_seconds(const ElementSet& set) {
  const zavor::CalendarTime year_start{full_epoch_year(set.epoch_year), 1, 1, 0, 0, 0};
  return static_cast<double>(zavor::calendar_seconds(year_start)) + (set.epoch_day - 1.0) * 86400.0;
}

int find_set(const std::vector<ElementSet>& sets, double catalogue_number) {
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].catalogue_number == catalogue_number) return static_cast<int>(i);
  }
  return -1;
}

ElementFile read_element_text(std::string_view text) {
  ElementFile found;

  char line[ELEMENT_LINE_MAX];
  char name_line[ELEMENT_LINE_MAX] = "";
  char line_1[ELEMENT_LINE_MAX] = "";
  ElementSet line_1_numbers{};
  bool line_1_good = false;
  bool line_2_good = false;
  // A line longer than the buffer arrives in pieces, each a line of its own.
  while (zavor::next_line(text, line, sizeof line)) {
    if (line[0] == '1') {
      copy_line(line_1, line);
      line_1_numbers = ElementSet{};
      line_1_good = line_check_digit(line) && scan_line(1, line_1, line_1_numbers);
    } else if (line[0] == '2') {
      ElementSet set = line_1_numbers;
      line_2_good = line_check_digit(line) && scan_line(2, line, set);
      // The flags stay as they are, so a further line 2 pairs with the same
      // name line and line 1.
      if (!line_1_good || !line_2_good) {
        found.report += line_1_good ? "Error in kepler line #2\r\n" : "Error in kepler line #1\r\n";
        found.report += name_line;
        found.report += line_1;
        found.report += line;
      } else if (found.sets.size() >= MAX_ELEMENT_SETS) {
        ++found.skipped;
      } else {
        // The cut is made in the kept name line itself; a longer first word
        // is cut to the 20 characters of the name.
        name_line[std::strcspn(name_line, " \t\r\n")] = '\0';
        const std::size_t length = std::min(std::strlen(name_line), sizeof set.name - 1);
        std::memcpy(set.name, name_line, length);
        set.name[length] = '\0';
        found.sets.push_back(set);
      }
    } else {
      line_1_good = false;
      line_2_good = false;
      copy_line(name_line, line);
    }
  }
  if (found.skipped > 0) {
    found.report += "Element sets beyond the first " + std::to_string(MAX_ELEMENT_SETS) +
                    " skipped: " + std::to_string(found.skipped) + "\r\n";
  }
  return found;
}

}  // namespace orbit
