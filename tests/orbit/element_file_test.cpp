// The element file reader: check digits, the classification of lines, the
// kept name line and line 1, the error report, and the fixed-column scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "orbit/orbit.h"
#include "support/fake_platform.h"

namespace {

// Lines with their check digits written by tools/make_elements from
// tests/orbit/reference_sets.txt and tools/make_elements/sample_sets.txt.
const std::string AO13_1 = "1 19216U 88051B   94225.61503472 -.00000154  00000-0  10000-3 0  5981";
const std::string AO13_2 = "2 19216  56.9923 231.5871 7239812 224.1045  48.2371  2.09717543 45329";
const std::string AO13_NEW_2 =
    "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122";
const std::string ZS_1 = "1 48712U 21058C   26341.26790123  .00000875  00000-0  51234-4 0  9982";
const std::string ZS_2 = "2 48712  97.5021  41.2378 0011234  87.6543 272.5987 15.12345678303522";
// The set of a well-known public example, with its published check digits.
const std::string ISS_1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const std::string ISS_2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

// The line with the check digit one higher: a wrong digit by construction.
std::string wrong_digit(std::string line) {
  line[68] = static_cast<char>('0' + (line[68] - '0' + 1) % 10);
  return line;
}

// The line with the text written over it from the column (counted from 1)
// on, and its check digit made right again.
std::string with_text(std::string line, int column, const std::string& text) {
  line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  line[68] = static_cast<char>('0' + orbit::line_checksum(line.c_str()));
  return line;
}

std::string set_text(const std::string& name, const std::string& l1, const std::string& l2) {
  return name + "\n" + l1 + "\n" + l2 + "\n";
}

std::vector<std::string> names(const orbit::ElementFile& file) {
  std::vector<std::string> result;
  for (const orbit::ElementSet& set : file.sets)
    result.push_back(set.name);
  return result;
}

std::vector<double> catalogue_numbers(const orbit::ElementFile& file) {
  std::vector<double> result;
  for (const orbit::ElementSet& set : file.sets)
    result.push_back(set.catalogue_number);
  return result;
}

class ElementFileTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;

  // Reads the text as "zavor.2ln".
  orbit::ElementFile read(const std::string& contents) {
    const std::string path = dir.write(orbit::ELEMENT_FILE_NAME, contents);
    config::ElementFileRead file = config::read_element_file(path.c_str());
    EXPECT_TRUE(file.opened);
    return file;
  }
};

TEST(CheckDigit, SumsDigitsAndMinusSignsOfColumns1To68) {
  struct Row {
    const char* what;
    std::string line;
    bool passes;
  };
  std::string plus_for_minus = ISS_1;
  for (char& c : plus_for_minus) {
    if (c == '-') c = '+';
  }
  std::string letter_for_blank = ISS_2;
  letter_for_blank[7] = 'X';
  std::string digit_after_69 = ISS_1 + "5";
  const Row rows[] = {
      {"published line 1", ISS_1, true},
      {"published line 2", ISS_2, true},
      {"line 1 of a tool-made set", AO13_1, true},
      {"line 2 with a five-digit revolution", AO13_NEW_2, true},
      {"digit one too high", wrong_digit(ISS_1), false},
      {"minus signs replaced by plus signs", plus_for_minus, false},
      {"a letter in place of a blank adds nothing", letter_for_blank, true},
      {"columns after 69 do not count", digit_after_69, true},
      {"line end after column 69", ISS_2 + "\n", true},
      {"68 characters, no check digit", ISS_2.substr(0, 68), false},
      {"68 characters and the line end", ISS_2.substr(0, 68) + "\n", false},
      {"blank in column 69", ISS_2.substr(0, 68) + " ", false},
      {"empty line", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(orbit::line_check_digit(row.line.c_str()), row.passes) << row.what;
  }
  EXPECT_EQ(orbit::line_checksum(ISS_1.c_str()), 7);
  EXPECT_EQ(orbit::line_checksum(plus_for_minus.c_str()), 3);  // four minus signs fewer
}

TEST_F(ElementFileTest, ClassifiesLinesAndReportsFailedSets) {
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> names;
    std::vector<double> catalogue_numbers;
    std::string report;
  };
  const std::string long_line_1 = AO13_1 + "  trailing remark beyond the line";
  const Row rows[] = {
      {"good sets in file order",
       set_text("AO-13 Phase 3C", AO13_1, AO13_2) + set_text("ZS-SAT-1", ZS_1, ZS_2),
       {"AO-13", "ZS-SAT-1"},
       {19216, 48712},
       ""},
      {"line 1 wrong",
       set_text("AO-13", wrong_digit(AO13_1), AO13_2) + set_text("ZS-SAT-1", ZS_1, ZS_2),
       {"ZS-SAT-1"},
       {48712},
       "Error in kepler line #1\r\nAO-13\n" + wrong_digit(AO13_1) + "\n" + AO13_2 + "\n"},
      {"line 2 wrong",
       set_text("AO-13", AO13_1, wrong_digit(AO13_2)),
       {},
       {},
       "Error in kepler line #2\r\nAO-13\n" + AO13_1 + "\n" + wrong_digit(AO13_2) + "\n"},
      {"both wrong: line 1 is named",
       set_text("AO-13", wrong_digit(AO13_1), wrong_digit(AO13_2)),
       {},
       {},
       "Error in kepler line #1\r\nAO-13\n" + wrong_digit(AO13_1) + "\n" + wrong_digit(AO13_2) +
           "\n"},
      {"line 2 before any line 1",
       "AO-13\n" + AO13_2 + "\n",
       {},
       {},
       "Error in kepler line #1\r\nAO-13\n" + AO13_2 + "\n"},
      {"empty name line", set_text("", AO13_1, AO13_2), {""}, {19216}, ""},
      {"empty line between name and line 1",
       "AO-13\n" + set_text("", AO13_1, AO13_2),
       {""},
       {19216},
       ""},
      {"name ended by a tab or a carriage return",
       set_text("AO-13\tOSCAR 13", AO13_1, AO13_2) + set_text("ZS-SAT-1\r", ZS_1, ZS_2),
       {"AO-13", "ZS-SAT-1"},
       {19216, 48712},
       ""},
      {"first word over 20 characters is cut",
       set_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ 2", AO13_1, AO13_2),
       {"ABCDEFGHIJKLMNOPQRST"},
       {19216},
       ""},
      // The name line is taken as a failed line 1; the set after it keeps
      // the name line of the set before.
      {"name line beginning with 1",
       set_text("AO-13", AO13_1, AO13_2) + set_text("1KUNS-PF", ZS_1, ZS_2),
       {"AO-13", "AO-13"},
       {19216, 48712},
       ""},
      // Taken as a failed line 2; the kept name line was cut when the set
      // before was stored, so it is reported without its line end.
      {"name line beginning with 2",
       set_text("AO-13", AO13_1, AO13_2) + set_text("2RIDE", ZS_1, ZS_2),
       {"AO-13", "AO-13"},
       {19216, 48712},
       "Error in kepler line #2\r\nAO-13" + AO13_1 + "\n2RIDE\n"},
      {"two lines 2 after one line 1",
       set_text("AO-13", AO13_1, AO13_2) + ZS_2 + "\n",
       {"AO-13", "AO-13"},
       {19216, 48712},
       ""},
      {"empty file", "", {}, {}, ""},
      // 79 characters of a long name line are a name line, the rest another.
      {"long name line in pieces",
       set_text("OSCAR" + std::string(74, ' ') + "XYZ tail", AO13_1, AO13_2),
       {"XYZ"},
       {19216},
       ""},
      // The first 79 characters pass as line 1; the rest of the line, a name
      // line, clears the flags, and line 2 fails.
      {"long line 1 in pieces",
       long_line_1 + "\n" + AO13_2 + "\n",
       {},
       {},
       "Error in kepler line #1\r\n" + long_line_1.substr(79) + "\n" + long_line_1.substr(0, 79) +
           AO13_2 + "\n"},
  };
  for (const Row& row : rows) {
    const orbit::ElementFile file = read(row.file);
    EXPECT_EQ(file.report, row.report) << row.what;
    EXPECT_EQ(names(file), row.names) << row.what;
    EXPECT_EQ(catalogue_numbers(file), row.catalogue_numbers) << row.what;
  }
}

TEST_F(ElementFileTest, ReadsEveryNumberFromItsColumns) {
  // Column 26, the blank ahead of the eccentricity, holds a letter here: the
  // eccentricity is read from columns 27 to 33 all the same.
  std::string line_2 = AO13_2;
  line_2[25] = 'X';
  const orbit::ElementFile file =
      read(set_text("AO-13", AO13_1, line_2) + set_text("AO-13", ZS_1, AO13_NEW_2));
  ASSERT_EQ(file.sets.size(), 2u);
  const orbit::ElementSet& set = file.sets[0];
  EXPECT_EQ(set.catalogue_number, 19216.0);
  EXPECT_EQ(set.epoch_year, 94.0);
  EXPECT_DOUBLE_EQ(set.epoch_day, 225.61503472);
  EXPECT_DOUBLE_EQ(set.decay, -0.00000154);
  EXPECT_DOUBLE_EQ(set.inclination, 56.9923);
  EXPECT_DOUBLE_EQ(set.raan, 231.5871);
  EXPECT_DOUBLE_EQ(set.eccentricity, 0.7239812);
  EXPECT_DOUBLE_EQ(set.arg_perigee, 224.1045);
  EXPECT_DOUBLE_EQ(set.mean_anomaly, 48.2371);
  EXPECT_DOUBLE_EQ(set.mean_motion, 2.09717543);
  EXPECT_EQ(set.epoch_revolution, 4532.0);

  // A five-digit revolution number is read whole; the mean motion carries
  // its digits and the check digit as further decimals.
  EXPECT_EQ(file.sets[1].epoch_revolution, 29512.0);
  EXPECT_DOUBLE_EQ(file.sets[1].mean_motion, 2.09742183295122);
  EXPECT_EQ(file.sets[1].epoch_year, 26.0);
  EXPECT_EQ(orbit::full_epoch_year(file.sets[1].epoch_year), 2026);
}

TEST(FullEpochYear, FollowsThePublishedConvention) {
  const int rows[][2] = {{57, 1957}, {81, 1981}, {99, 1999}, {0, 2000}, {26, 2026}, {56, 2056}};
  for (const auto& row : rows)
    EXPECT_EQ(orbit::full_epoch_year(row[0]), row[1]) << row[0];
}

TEST_F(ElementFileTest, SetsBeyondTheTableAreSkippedAndCounted) {
  std::string file;
  for (int i = 0; i < orbit::MAX_ELEMENT_SETS; ++i)
    file += set_text("AO-13", AO13_1, AO13_2);
  // A faulty set past the table is reported as ever, and not counted.
  const std::string faulty = set_text("BROKEN", AO13_1, wrong_digit(AO13_2));
  file += faulty;
  for (int i = 0; i < 4; ++i)
    file += set_text("ZS-SAT-1", ZS_1, ZS_2);
  const orbit::ElementFile read_file = read(file);
  EXPECT_EQ(read_file.report, "Error in kepler line #2\r\n" + faulty +
                                  "Element sets beyond the first 200 skipped: 4\r\n");
  EXPECT_EQ(read_file.skipped, 4);
  ASSERT_EQ(read_file.sets.size(), static_cast<std::size_t>(orbit::MAX_ELEMENT_SETS));
  EXPECT_EQ(read_file.sets.back().catalogue_number, 19216.0);

  // A full table and no more: nothing to say.
  const orbit::ElementFile full = read(file.substr(0, file.find("BROKEN")));
  EXPECT_EQ(full.report, "");
  EXPECT_EQ(full.skipped, 0);
  EXPECT_EQ(full.sets.size(), static_cast<std::size_t>(orbit::MAX_ELEMENT_SETS));
}

// A number that no orbit can have makes the set faulty, reported like a
// wrong check digit of the line that holds it; the set after it is read.
TEST_F(ElementFileTest, PhysicallyImpossibleNumbersMakeTheSetFaulty) {
  struct Row {
    const char* what;
    std::string line_1;
    std::string line_2;
    int faulty_line;  // 0: the set is stored
  };
  const Row rows[] = {
      {"blank epoch year", with_text(AO13_1, 19, "  "), AO13_2, 1},
      {"letters for the epoch year", with_text(AO13_1, 19, "XX"), AO13_2, 1},
      {"epoch day 0.5", with_text(AO13_1, 21, "000.50000000"), AO13_2, 1},
      {"epoch day 367", with_text(AO13_1, 21, "367.00000000"), AO13_2, 1},
      {"epoch day 366.99 of a leap year", with_text(AO13_1, 21, "366.99000000"), AO13_2, 0},
      {"infinite epoch day", with_text(AO13_1, 21, "1e9999999999"), AO13_2, 1},
      {"infinite decay", with_text(AO13_1, 34, "1e99999999"), AO13_2, 1},
      {"decay of 2 rev/day^2", with_text(AO13_1, 34, " 2.0000000"), AO13_2, 1},
      {"inclination 180", AO13_1, with_text(AO13_2, 9, "180.0000"), 0},
      {"inclination above 180", AO13_1, with_text(AO13_2, 9, "180.0001"), 2},
      {"negative inclination", AO13_1, with_text(AO13_2, 9, " -0.0001"), 2},
      {"infinite right ascension", AO13_1, with_text(AO13_2, 18, "1e999999"), 2},
      {"infinite eccentricity", AO13_1, with_text(AO13_2, 27, "1e99999"), 2},
      {"eccentricity 1", AO13_1, with_text(AO13_2, 27, "1e1    "), 2},
      {"eccentricity 0", AO13_1, with_text(AO13_2, 27, "0000000"), 0},
      {"infinite argument of perigee", AO13_1, with_text(AO13_2, 35, "1e999999"), 2},
      {"infinite mean anomaly", AO13_1, with_text(AO13_2, 44, "1e999999"), 2},
      {"mean motion 0", AO13_1, with_text(AO13_2, 53, " 0.00000000"), 2},
      {"negative mean motion", AO13_1, with_text(AO13_2, 53, "-2.09717543"), 2},
      {"mean motion 17", AO13_1, with_text(AO13_2, 53, "17.00000000"), 0},
      {"mean motion above 17", AO13_1, with_text(AO13_2, 53, "17.00000001"), 2},
      {"infinite revolution number", AO13_1, with_text(AO13_2, 64, "1e999"), 2},
      {"both lines: line 1 is named", with_text(AO13_1, 19, "  "),
       with_text(AO13_2, 53, " 0.00000000"), 1},
  };
  for (const Row& row : rows) {
    const std::string set = set_text("AO-13 OSCAR", row.line_1, row.line_2);
    const orbit::ElementFile file = read(set + set_text("ZS-SAT-1", ZS_1, ZS_2));
    if (row.faulty_line == 0) {
      EXPECT_EQ(file.report, "") << row.what;
      EXPECT_EQ(names(file), (std::vector<std::string>{"AO-13", "ZS-SAT-1"})) << row.what;
    } else {
      EXPECT_EQ(file.report,
                "Error in kepler line #" + std::to_string(row.faulty_line) + "\r\n" + set)
          << row.what;
      EXPECT_EQ(names(file), (std::vector<std::string>{"ZS-SAT-1"})) << row.what;
    }
  }
}

// The epoch year is read from columns 19 and 20 alone, never from the day.
TEST_F(ElementFileTest, EpochYearStaysInItsColumns) {
  const struct {
    const char* columns_19_to_21;
    double year;
  } rows[] = {{"942", 94}, {"062", 6}, {" 62", 6}, {"6 2", 6}};
  for (const auto& row : rows) {
    const orbit::ElementFile file =
        read(set_text("AO-13", with_text(AO13_1, 19, row.columns_19_to_21), AO13_2));
    ASSERT_EQ(file.sets.size(), 1u) << row.columns_19_to_21;
    EXPECT_EQ(file.sets[0].epoch_year, row.year) << row.columns_19_to_21;
  }
}

// The caller tells the operator and ends the program; the reader only says
// so, and writes nothing.
TEST_F(ElementFileTest, MissingFileIsNotOpened) {
  for (const char* path : {"zavor.2ln", "."}) {
    ::testing::internal::CaptureStdout();
    const config::ElementFileRead file = config::read_element_file(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << path;
    EXPECT_FALSE(file.opened) << path;
    EXPECT_TRUE(file.sets.empty()) << path;
    EXPECT_EQ(file.report, "") << path;
  }
}

// Reading stops at the last line end within the limit, and the report says
// so; the sets before it are kept.
TEST_F(ElementFileTest, FileBeyondTheLimitIsReadUpToIt) {
  std::string contents = set_text("AO-13", AO13_1, AO13_2);
  while (contents.size() < platform::TEXT_FILE_LIMIT)
    contents += "filler name line\n";
  const std::string path =
      dir.write(orbit::ELEMENT_FILE_NAME, contents + set_text("LATE", ISS_1, ISS_2));
  const config::ElementFileRead file = config::read_element_file(path.c_str());
  ASSERT_EQ(file.sets.size(), 1u);
  EXPECT_STREQ(file.sets[0].name, "AO-13");
  EXPECT_EQ(file.report, "Only the first 1048576 bytes of " + path + " are read\r\n");
}

TEST(FindSet, FirstSetOfTheCatalogueNumber) {
  std::vector<orbit::ElementSet> sets(3, orbit::ElementSet{});
  sets[0].catalogue_number = 48712;
  sets[1].catalogue_number = 19216;
  sets[2].catalogue_number = 19216;
  EXPECT_EQ(orbit::find_set(sets, orbit::TRACKED_CATALOGUE_NUMBER), 1);
  EXPECT_EQ(orbit::find_set(sets, 48712), 0);
  EXPECT_EQ(orbit::find_set(sets, 12345), -1);
  EXPECT_EQ(orbit::find_set({}, orbit::TRACKED_CATALOGUE_NUMBER), -1);
}

// The sample file of the distribution: the tracked set is found, and the
// program starts without a report.
TEST(SampleElementFile, HoldsTheTrackedSatelliteAndNothingFaulty) {
  const config::ElementFileRead file = config::read_element_file(ZAVOR_SAMPLE_ELEMENT_FILE);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(file.report, "");
  EXPECT_EQ(file.skipped, 0);
  EXPECT_EQ(names(file),
            (std::vector<std::string>{"ZS-SAT-1", "AO-13", "NORDLICHT", "MICROSAT-7"}));
  ASSERT_EQ(orbit::find_set(file.sets, orbit::TRACKED_CATALOGUE_NUMBER), 1);
  const orbit::ElementSet& ao13 = file.sets[1];
  EXPECT_EQ(ao13.catalogue_number, orbit::TRACKED_CATALOGUE_NUMBER);
  EXPECT_EQ(orbit::full_epoch_year(ao13.epoch_year), 2026);
  EXPECT_NEAR(ao13.inclination, 57.0, 0.5);
  EXPECT_NEAR(ao13.eccentricity, 0.72, 0.01);
  EXPECT_NEAR(ao13.mean_motion, 2.1, 0.05);
}

// The made file of faulty sets: each is reported with its own three lines
// under the line that holds its fault, and only the sound set is stored.
TEST(FaultyElementFile, ReportsEachFaultySetAndKeepsTheSoundOne) {
  const config::ElementFileRead file = config::read_element_file(ZAVOR_FAULTY_ELEMENT_FILE);
  ASSERT_TRUE(file.opened);
  const struct {
    const char* name;
    int faulty_line;
  } faulty[] = {{"KAKAPO-2", 2}, {"ROTKEHLCHEN", 1}, {"SPERLING", 2}};
  std::size_t at = 0;
  for (const auto& set : faulty) {
    const std::string header =
        "Error in kepler line #" + std::to_string(set.faulty_line) + "\r\n" + set.name + "\n";
    ASSERT_EQ(file.report.compare(at, header.size(), header), 0) << set.name << "\n" << file.report;
    // The header, the name line and the two element lines with their ends.
    at += header.size() + 2 * (orbit::CHECK_DIGIT_COLUMN + 1);
  }
  EXPECT_EQ(at, file.report.size()) << file.report;
  EXPECT_EQ(names(file), (std::vector<std::string>{"AO-13"}));
  EXPECT_EQ(file.sets[0].catalogue_number, orbit::TRACKED_CATALOGUE_NUMBER);
}

}  // namespace
