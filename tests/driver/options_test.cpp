// Command-line options and the configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"

namespace {

using namespace zavor;

// Checks how command-line words and the lines of ZAVOR.CFG reach Settings, Replay and orbit::Site,
// and when the age of an element set draws a warning on the console. The option and configuration
// tables feed parameterised fixtures, which run the driver function on a FakePlatform and compare
// the fields it filled in. Input that must stop the program is tested on its own, by catching
// platform::ProgramExit and comparing its farewell text. Test files go by bare relative names, so
// a TempDir has to exist before one is made.
struct ExpectedSettings {
  std::int32_t baud;
  // One less than the number typed: -C2 gives 1 and -C0 gives -1. The dsp value below is kept as
  // typed, so /P2 gives 2.
  std::int16_t port;
  std::int16_t dsp;
  bool replaying;
};

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  ExpectedSettings expected;
};

// GoogleTest finds this overload by its name and argument type, and a failing case then prints its
// name instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

class OptionsTest : public ::testing::TestWithParam<OptionCase> {
 protected:
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  // GoogleTest builds a new fixture object for each case, so no row sees the settings or replay of
  // another. The row "none" pins the defaults: 9600, 0, 1 and no replay.
  Settings settings;
  Replay replay;
};

TEST_P(OptionsTest, SetsLineSettings) {
  const OptionCase& c = GetParam();
  // Written for each row, so that a -D option naming it finds a regular file to open.
  dir.write("capture.bin", std::string(512, 'x'));
  std::vector<std::string> words{"zavor"};
  words.insert(words.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so that vector must be complete before this loop:
  // a later insertion could move the strings. No null pointer ends argv here; its size, passed as
  // the count, is the only bound.
  for (std::string& word : words)
    argv.push_back(word.data());
  driver::parse_options(fake.console, settings, replay, static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(settings.baud_rate, c.expected.baud);
  EXPECT_EQ(settings.com_port, c.expected.port);
  EXPECT_EQ(settings.dsp_port, c.expected.dsp);
  EXPECT_EQ(replay.active(), c.expected.replaying);
  if (c.expected.replaying) {
    EXPECT_EQ(replay.path, "capture.bin");
  }
}

// Letters are read one after another within an argument: -C2P2B4800 sets com_port 1, dsp_port 2
// and 4800 baud. C uses up one character even if it is no digit, so -CXB300 leaves the port at 0
// and still sets 300. After an unknown letter the rest of that argument counts but later arguments
// do not: with -XC2 -P2 the port becomes 1 while dsp_port stays 1.
const OptionCase option_cases[] = {
    {"none", {}, {9600, 0, 1, false}},
    {"speed_and_port", {"-B9600", "-C2"}, {9600, 1, 1, false}},
    {"letters_in_any_case_share_an_argument", {"-b1200c2"}, {1200, 1, 1, false}},
    {"slash_prefix", {"/C3", "/P2"}, {9600, 2, 2, false}},
    {"several_in_one", {"-C2P2B4800"}, {4800, 1, 2, false}},
    {"unknown_letter_ends_after_its_argument", {"-X", "-C2"}, {9600, 0, 1, false}},
    {"unknown_letter_keeps_rest_of_argument", {"-XC2", "-P2"}, {9600, 1, 1, false}},
    {"plain_word_ends_examination", {"file", "-C2"}, {9600, 0, 1, false}},
    {"capture_then_port", {"-Dcapture.bin", "-P2"}, {9600, 0, 2, true}},
    {"capture_takes_rest_of_argument", {"-Dcapture.bin"}, {9600, 0, 1, true}},
    {"speed_without_digits_is_zero", {"-B"}, {0, 0, 1, false}},
    {"speed_too_large_saturates", {"-B99999999999"}, {2147483647, 0, 1, false}},
    {"com_zero_gives_minus_one", {"-C0"}, {9600, -1, 1, false}},
    {"c_consumes_non_digit", {"-CXB300"}, {300, 0, 1, false}},
    {"c_as_last_character_sets_nothing", {"-C", "-P2"}, {9600, 0, 2, false}},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsTest, ::testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, MissingCaptureFileEndsWithMessage) {
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  // The name exists but is a directory, and the expected message is still "not found": being
  // present is not enough.
  std::filesystem::create_directory("dir.bin");
  Settings settings;
  Replay replay;
  char program[] = "zavor", option[] = "-Dnone.bin", directory[] = "-Ddir.bin";
  char* argv[] = {program, directory};
  try {
    driver::parse_options(fake.console, settings, replay, 2, argv);
    // Reached only if no exit was thrown. FAIL returns from the whole test, so the later names are
    // then not tried.
    FAIL() << "no end";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.farewell, "File dir.bin not found. Exit.\r\n");
  }
  // A name in UTF-8 shows as the same characters on the console.
  char accented[] = "-Dcaf\u00E9.bin";
  argv[1] = accented;
  try {
    driver::parse_options(fake.console, settings, replay, 2, argv);
    FAIL() << "no end";
  } catch (const platform::ProgramExit& exit) {
    // The two UTF-8 bytes of the accented letter become the single byte 0x82, its code in code
    // page 437. The dot is no hex digit, so it ends the escape.
    EXPECT_EQ(exit.farewell, "File caf\x82.bin not found. Exit.\r\n");
  }
  // The check of row 1 at the end must see the last message alone, not what the two runs before it
  // wrote.
  fake.console.reset();
  argv[1] = option;
  try {
    driver::parse_options(fake.console, settings, replay, 2, argv);
    FAIL() << "no end";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(exit.farewell, "File none.bin not found. Exit.\r\n");
  }
  // The same text must stand on the screen, without the line end: 30 characters from the top left
  // corner.
  EXPECT_EQ(fake.console.text_at(1, 1, 30), "File none.bin not found. Exit.");
}

struct ConfigCase {
  const char* name;
  std::string file;
  std::int32_t baud;
  std::int16_t port;
  std::int16_t dsp;
  double latitude, longitude, height;  // longitude east positive
  const char* device;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  Settings settings;
  orbit::Site site;
};

TEST_P(ConfigurationTest, SetsValues) {
  const ConfigCase& c = GetParam();
  dir.write("ZAVOR.CFG", c.file);
  settings.baud_rate = 1200;  // as an option would have set it
  // These start values let a row show that a line was ignored: 50, 8 and 20 are then still there
  // afterwards, as is the speed of 1200.
  site.latitude = 50.0;
  site.longitude = 8.0;
  site.height = 20.0;
  driver::read_configuration(fake.machine, settings, site);
  EXPECT_EQ(settings.baud_rate, c.baud);
  EXPECT_EQ(settings.com_port, c.port);
  EXPECT_EQ(settings.dsp_port, c.dsp);
  EXPECT_DOUBLE_EQ(site.latitude, c.latitude);
  EXPECT_DOUBLE_EQ(site.longitude, c.longitude);
  EXPECT_DOUBLE_EQ(site.height, c.height);
  EXPECT_EQ(settings.device_path, c.device);
}

// One character after the key is dropped whatever it is, so SPEED9600 gives 600. Reals stop at the
// first character that is not decimal: 0x30 reads as 0, and -0X1p4 as minus zero, which compares
// equal to 0. Limits are inclusive, so -90, 180, -500 and 100000 are taken. In the long line, "; "
// and 77 letters make exactly 79 characters, so PORT 3 starts the next piece and gives port 2.
const ConfigCase config_cases[] = {
    {"comments_only_change_nothing", "; SPEED 300\n;PORT 4\n", 1200, 0, 1, 50, 8, 20, ""},
    {"equals_and_blank_separators", "SPEED=9600\nPORT 2\n", 9600, 1, 1, 50, 8, 20, ""},
    {"character_after_key_always_skipped", "SPEED9600\n", 600, 0, 1, 50, 8, 20, ""},
    {"lower_case_key", "speed 4800\nbaud 2400\n", 2400, 0, 1, 50, 8, 20, ""},
    {"later_line_wins_and_large_speed", "BAUD 300\nSPEED 115200\n", 115200, 0, 1, 50, 8, 20, ""},
    {"port_without_number_keeps_value", "PORT\nPORT \nPORT x\n", 1200, 0, 1, 50, 8, 20, ""},
    {"dspport_is_not_port", "DSPPORT 2\n", 1200, 0, 2, 50, 8, 20, ""},
    {"huge_numbers_saturate", "PORT -99999999999999999999\nSPEED 99999999999999999999\n",
     2147483647, -32768, 1, 50, 8, 20, ""},
    {"site_values", "LATITUDE -33.9\nLONGITUDE 10\nHEIGHT 1200.5\n", 1200, 0, 1, -33.9, 10, 1200.5,
     ""},
    {"leading_white_space_before_number", "LATITUDE \t  45.5\nLONGITUDE=-71.25\n", 1200, 0, 1, 45.5,
     -71.25, 20, ""},
    {"non_finite_values_are_unreadable", "LATITUDE nan\nHEIGHT inf\n", 1200, 0, 1, 50, 8, 20, ""},
    {"no_place_on_earth_is_ignored", "LATITUDE 90.5\nLONGITUDE -180.01\n", 1200, 0, 1, 50, 8, 20,
     ""},
    {"poles_and_date_line_are_places", "LATITUDE -90\nLONGITUDE 180\n", 1200, 0, 1, -90, 180, 20,
     ""},
    // Below the lowest land or beyond the air is no site: as unreadable.
    {"height_beyond_sense_is_ignored", "HEIGHT 1e300\nHEIGHT -500.5\nHEIGHT 100000.1\n", 1200, 0, 1,
     50, 8, 20, ""},
    {"lowest_height_is_a_height", "HEIGHT -500\n", 1200, 0, 1, 50, 8, -500, ""},
    {"highest_height_is_a_height", "HEIGHT 100000\n", 1200, 0, 1, 50, 8, 100000, ""},
    {"reals_are_decimal", "LATITUDE 0x30\nHEIGHT -0X1p4\n", 1200, 0, 1, 0, 8, 0, ""},
    {"device_path_trimmed", "DEVICE  /dev/ttyUSB0  \r\n", 1200, 0, 1, 50, 8, 20, "/dev/ttyUSB0"},
    {"empty_device_ignored", "DEVICE\nDEVICE   \n", 1200, 0, 1, 50, 8, 20, ""},
    {"no_final_line_end", "SPEED 2400", 2400, 0, 1, 50, 8, 20, ""},
    // 79 characters are read at a time: the rest of a long line is a line of its own.
    {"long_line_read_in_pieces", "; " + std::string(77, 'x') + "PORT 3\n", 1200, 2, 1, 50, 8, 20,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationTest, ::testing::ValuesIn(config_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Configuration, FileThatIsNoRegularFileGoesToStandardOutputAndEnds) {
  const struct {
    const char* name;
    // Makes the object called ZAVOR.CFG, or nothing. It must run after the case's TempDir is
    // built, since it uses the bare name.
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"missing", [] {}, "ZAVOR.CFG not found. Program exits.\n"},
      // A directory of the name does not count.
      {"directory", [] { std::filesystem::create_directory("ZAVOR.CFG"); },
       "ZAVOR.CFG not found. Program exits.\n"},
      {"link_to_a_device", [] { std::filesystem::create_symlink("/dev/zero", "ZAVOR.CFG"); },
       "ZAVOR.CFG is a device. Program exits.\n"},
      {"fifo", [] { ASSERT_EQ(mkfifo("ZAVOR.CFG", 0600), 0); },
       "ZAVOR.CFG is a FIFO. Program exits.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakePlatform fake;
    // A new directory for each case, so that the object made by one case does not stand in the way
    // of the next.
    testing_support::TempDir dir;
    c.make();
    Settings settings;
    orbit::Site site;
    ::testing::internal::CaptureStdout();
    try {
      driver::read_configuration(fake.machine, settings, site);
      // Unlike FAIL this does not return, so the captured output is still collected below and the
      // remaining cases still run.
      ADD_FAILURE() << "no end";
    } catch (const platform::ProgramExit& exit) {
      EXPECT_EQ(exit.code, 1);
      EXPECT_TRUE(exit.farewell_on_stdout);
      EXPECT_EQ(exit.farewell, c.message);
    }
    // The message is already on standard output when the exception is caught, once and with
    // nothing around it. Each capture has to be ended here, as GoogleTest allows only one at a
    // time.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
  }
}

TEST(Configuration, OnlyTheFirstMebibyteIsRead) {
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  std::string file = "SPEED 2400\n";
  // Fills up with comment lines until the limit is reached. From 11 bytes in steps of 9 the size
  // ends at 1048583, so PORT 3 lies wholly beyond the 1048576 bytes read, and the cut falls inside
  // a comment.
  while (file.size() < platform::TEXT_FILE_LIMIT)
    file += "; filler\n";
  dir.write("ZAVOR.CFG", file + "PORT 3\n");
  Settings settings;
  orbit::Site site;
  ::testing::internal::CaptureStdout();
  driver::read_configuration(fake.machine, settings, site);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Only the first 1048576 bytes of ZAVOR.CFG are read.\n");
  EXPECT_EQ(settings.baud_rate, 2400);
  // Still the default; had PORT 3 been read, this would be 2.
  EXPECT_EQ(settings.com_port, 0);
}

TEST(Options, CaptureThatIsNoRegularFileEndsWithWhatItIs) {
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  // A FIFO without a writer blocks an ordinary open for reading, so its kind has to be found out
  // first. If that order were lost, this test would hang rather than fail.
  ASSERT_EQ(mkfifo("pipe.cap", 0600), 0);
  Settings settings;
  Replay replay;
  char program[] = "zavor", option[] = "-Dpipe.cap";
  char* argv[] = {program, option};
  try {
    driver::parse_options(fake.console, settings, replay, 2, argv);
    FAIL() << "no end";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(exit.farewell, "File pipe.cap is a FIFO. Exit.\r\n");
  }
}

}  // namespace

namespace {

struct AgeCase {
  const char* name;
  // The year has two digits: 94 stands for 1994 and 26 for 2026.
  double epoch_year, epoch_day;
  // The day count handed to the check beside the clock. It need not match the clock's own day 152,
  // and may run on past the end of the epoch's year.
  double day_number;
  const char* warning;  // null for none
};

constexpr const char* OUTDATED =
    "Warning : The kepler data in zavor.2ln are outdated ( 60 days ) !";
constexpr const char* BEFORE_EPOCH =
    "Warning : The clock is more than a year before the epoch of zavor.2ln !";

// The clock stands at 1994-06-01 0h UTC, day 152 of 1994.
TEST(ElementAge, WarnsWhenOlderThanSixtyDaysOrMoreThanAYearAhead) {
  // The 60-day limit is exclusive: 160.0 - 100.0 passes, 160.01 - 100.0 warns. Day 385 against day
  // 340 of 1993 is 45 days, so no warning. The 1990 set would give 15 - 100, a negative age, yet
  // must count as outdated, so the year matters too. Ahead of the clock, day 152 of 1995 is
  // exactly 365 days away and passes, while day 153 warns.
  const AgeCase cases[] = {
      {"sixty_days_is_not_old", 94, 100.0, 160.0, nullptr},
      {"just_over_sixty_days", 94, 100.0, 160.01, OUTDATED},
      {"bridged_from_last_year", 93, 340.0, 365.0 + 20.0, nullptr},
      {"set_from_years_ago", 90, 100.0, 15.0, OUTDATED},
      // A set of a later year is not outdated, whatever the count of the
      // clock's own year gives; over a year ahead it is warned of.
      {"set_of_next_year", 95, 10.0, 152.0, nullptr},
      {"set_a_year_ahead", 95, 152.0, 152.0, nullptr},
      {"set_over_a_year_ahead", 95, 153.0, 152.0, BEFORE_EPOCH},
      {"set_decades_ahead", 26, 335.5, 152.0, BEFORE_EPOCH},
  };
  for (const AgeCase& c : cases) {
    testing_support::FakePlatform fake;
    fake.clock.utc_base = {1994, 6, 1, 0, 0, 0};
    orbit::ElementSet set{};
    set.epoch_year = c.epoch_year;
    set.epoch_day = c.epoch_day;
    // The warning is expected at the window's top left cell, which the checks below read in screen
    // coordinates as column 1, row 11.
    fake.console.select_window(1, 11, 80, 24);
    driver::check_element_age(fake.console, set, fake.clock.utc_now(), c.day_number);
    const bool warned = fake.console.text_at(1, 11, 9) == "Warning :";
    EXPECT_EQ(warned, c.warning != nullptr) << c.name;
    if (warned) {
      // An unexpected warning fails the check above but the loop goes on, and building a string
      // from the null pointer would be undefined behaviour.
      const std::string expected = c.warning != nullptr ? c.warning : "";
      EXPECT_EQ(fake.console.text_at(1, 11, static_cast<int>(expected.size())), expected) << c.name;
      EXPECT_EQ(fake.console.cell(1, 11).text_colour(), platform::LIGHT_RED);
      // The warning's red must not stay behind as the colour of later text.
      EXPECT_EQ(fake.console.text_colour(), platform::LIGHT_GREY);
    }
  }
}

}  // namespace
