// make_elements: writes an element file in the two-line format from a list
// of element values, one set per line, computing every check digit.
//
//   make_elements DEFINITIONS OUTPUT
//
// Each line of DEFINITIONS that is not empty and does not begin with '#'
// holds, separated by blanks:
//
//   name catalogue designator epoch decay bstar element_number
//   inclination raan eccentricity arg_perigee mean_anomaly mean_motion
//   revolution [bad-check=1|bad-check=2]
//
// name: '_' stands for a blank. epoch: YYDDD.DDDDDDDD as in the file.
// decay: the first derivative of the mean motion / 2 (rev/day^2). bstar: in
// the file's form, e.g. 10000-3. eccentricity: 0.DDDDDDD. bad-check=N
// writes a wrong check digit on line N, for test material.
//
// The written file is read back as the program reads it; what the program
// would report about it and how many sets it would store go to standard
// output, so that a set the program would refuse does not pass unseen.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "orbit/orbit.h"

namespace {

struct Definition {
  std::string name;
  long catalogue = 0;
  std::string designator;
  std::string epoch;
  double decay = 0;
  std::string bstar;
  long element_number = 0;
  double inclination = 0;
  double raan = 0;
  std::string eccentricity;
  double arg_perigee = 0;
  double mean_anomaly = 0;
  double mean_motion = 0;
  long revolution = 0;
  int bad_check_line = 0;
};

struct BadDefinition {
  std::string why;
};

double real_field(const std::string& text, const char* what, double low, double high) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno != 0 || !(value >= low && value < high)) {
    throw BadDefinition{std::string(what) + " '" + text + "' is not a number in range"};
  }
  return value;
}

long whole_field(const std::string& text, const char* what, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw BadDefinition{std::string(what) + " '" + text + "' is not a whole number in range"};
  }
  return value;
}

bool all_digits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

Definition parse_definition(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> field;
  for (std::string word; words >> word;)
    field.push_back(word);
  if (field.size() != 14 && field.size() != 15) {
    throw BadDefinition{"expected 14 values and an optional bad-check, found " +
                        std::to_string(field.size())};
  }
  Definition d;
  d.name = field[0];
  for (char& c : d.name) {
    if (c == '_') c = ' ';
  }
  d.catalogue = whole_field(field[1], "catalogue", 0, 99999);
  d.designator = field[2];
  if (d.designator.size() > 8) throw BadDefinition{"designator longer than 8 characters"};
  d.epoch = field[3];
  if (d.epoch.size() != 14 || d.epoch[5] != '.' || !all_digits(d.epoch.substr(0, 5)) ||
      !all_digits(d.epoch.substr(6))) {
    throw BadDefinition{"epoch '" + d.epoch + "' is not YYDDD.DDDDDDDD"};
  }
  d.decay = real_field(field[4], "decay", -0.99999999, 0.99999999);
  d.bstar = field[5];
  const bool signed_bstar = !d.bstar.empty() && (d.bstar[0] == '-' || d.bstar[0] == '+');
  const std::string bstar_digits = signed_bstar ? d.bstar.substr(1) : d.bstar;
  if (bstar_digits.size() != 7 || !all_digits(bstar_digits.substr(0, 5)) ||
      (bstar_digits[5] != '-' && bstar_digits[5] != '+') || !all_digits(bstar_digits.substr(6))) {
    throw BadDefinition{"bstar '" + d.bstar + "' is not in the form 12345-6"};
  }
  if (!signed_bstar) d.bstar = " " + d.bstar;
  d.element_number = whole_field(field[6], "element number", 0, 9999);
  d.inclination = real_field(field[7], "inclination", 0, 180);
  d.raan = real_field(field[8], "raan", 0, 360);
  d.eccentricity = field[9];
  if (d.eccentricity.rfind("0.", 0) != 0 || d.eccentricity.size() < 3 ||
      d.eccentricity.size() > 9 || !all_digits(d.eccentricity.substr(2))) {
    throw BadDefinition{"eccentricity '" + d.eccentricity + "' is not 0.DDDDDDD"};
  }
  d.arg_perigee = real_field(field[10], "argument of perigee", 0, 360);
  d.mean_anomaly = real_field(field[11], "mean anomaly", 0, 360);
  d.mean_motion = real_field(field[12], "mean motion", 0, 99.99999999);
  d.revolution = whole_field(field[13], "revolution", 0, 99999);
  if (field.size() == 15) {
    if (field[14] == "bad-check=1") {
      d.bad_check_line = 1;
    } else if (field[14] == "bad-check=2") {
      d.bad_check_line = 2;
    } else {
      throw BadDefinition{"unknown option '" + field[14] + "'"};
    }
  }
  return d;
}

// " .DDDDDDDD" or "-.DDDDDDDD", the form of the decay field.
std::string decay_text(double decay) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.8f", std::fabs(decay));
  return std::string(decay < 0 ? "-" : " ") + (digits + 1);
}

// The 68 columns ahead of the check digit, then the digit.
std::string with_check_digit(const std::string& columns, bool spoil) {
  if (columns.size() != orbit::CHECK_DIGIT_COLUMN - 1) {
    throw BadDefinition{"a value does not fit its columns: '" + columns + "'"};
  }
  int digit = orbit::line_checksum(columns.c_str());
  if (spoil) digit = (digit + 1) % 10;
  return columns + static_cast<char>('0' + digit);
}

std::string element_lines(const Definition& d) {
  char line_1[128];
  std::snprintf(line_1, sizeof line_1, "1 %05ldU %-8s %14s %10s %8s %8s 0 %4ld", d.catalogue,
                d.designator.c_str(), d.epoch.c_str(), decay_text(d.decay).c_str(), " 00000-0",
                d.bstar.c_str(), d.element_number);
  std::string eccentricity_digits = d.eccentricity.substr(2);
  eccentricity_digits.resize(7, '0');
  char line_2[128];
  std::snprintf(line_2, sizeof line_2, "2 %05ld %8.4f %8.4f %7s %8.4f %8.4f %11.8f%5ld",
                d.catalogue, d.inclination, d.raan, eccentricity_digits.c_str(), d.arg_perigee,
                d.mean_anomaly, d.mean_motion, d.revolution);
  return d.name + "\n" + with_check_digit(line_1, d.bad_check_line == 1) + "\n" +
         with_check_digit(line_2, d.bad_check_line == 2) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_elements DEFINITIONS OUTPUT\n";
    return 2;
  }
  std::ifstream definitions(argv[1]);
  if (!definitions) {
    std::cerr << "make_elements: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string output;
  int line_number = 0;
  for (std::string line; std::getline(definitions, line);) {
    ++line_number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    try {
      output += element_lines(parse_definition(line));
    } catch (const BadDefinition& bad) {
      std::cerr << argv[1] << ":" << line_number << ": " << bad.why << "\n";
      return 1;
    }
  }
  {
    std::ofstream out(argv[2], std::ios::binary);
    out << output;
    if (!out) {
      std::cerr << "make_elements: cannot write " << argv[2] << "\n";
      return 1;
    }
  }
  const config::ElementFileRead written = config::read_element_file(argv[2]);
  if (!written.opened) {
    std::cerr << "make_elements: cannot read back " << argv[2] << "\n";
    return 1;
  }
  std::cout << written.report << argv[2] << ": " << written.sets.size() << " element sets stored\n";
  return 0;
}
