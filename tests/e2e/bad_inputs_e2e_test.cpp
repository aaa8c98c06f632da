// The built program against bad input end to end: each kind of file that is
// not a regular one in place of each of its three files, numbers too large
// for any setting, and element sets whose numbers are physically impossible.
// Each run ends with its message and the terminal as it was: a bad file at
// once, a run with a refused element set after its first block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/pty_session.h"
#include "orbit/orbit.h"

namespace {

using namespace std::chrono_literals;

// What stands at a file's place.
enum class Kind { FIFO, LINK_TO_ZERO, LINK_TO_URANDOM, DIRECTORY, MISSING };

struct KindRow {
  Kind kind;
  const char* label;
  const char* problem;  // as the messages put it
};

constexpr KindRow KIND_ROWS[] = {
    {Kind::FIFO, "fifo", "is a FIFO"},
    {Kind::LINK_TO_ZERO, "dev_zero", "is a device"},
    {Kind::LINK_TO_URANDOM, "dev_urandom", "is a device"},
    {Kind::DIRECTORY, "directory", "not found"},
    {Kind::MISSING, "missing", "not found"},
};

void make_in_place(const e2e::WorkDir& dir, const std::string& name, Kind kind) {
  const std::string path = dir.file(name);
  std::filesystem::remove(path);
  switch (kind) {
    case Kind::FIFO:  // with no writer: an open that waits for one never returns
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::LINK_TO_ZERO:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case Kind::LINK_TO_URANDOM:
      std::filesystem::create_symlink("/dev/urandom", path);
      break;
    case Kind::DIRECTORY:
      std::filesystem::create_directory(path);
      break;
    case Kind::MISSING:
      break;
  }
}

// Line 2 of the sample's AO-13 set with the text at the column (counted
// from 1) and its check digit made right again.
std::string ao13_line_2_with(int column, std::string_view text) {
  std::string line = "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122";
  line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  line[orbit::CHECK_DIGIT_COLUMN - 1] = static_cast<char>('0' + orbit::line_checksum(line.c_str()));
  return line;
}

std::string ao13_file_with_line_2(const std::string& line_2) {
  return "AO-13\n1 19216U 88051B   26335.51234567  .00000012  00000-0  10000-4 0  4121\n" + line_2 +
         "\n";
}

struct BadInput {
  std::string name;
  std::vector<std::string> arguments;
  // Changes the working directory from the sound one: the sample element
  // file and a configuration whose DEVICE is a plain file, so that a run
  // that gets past its files ends at the serial line.
  std::function<void(const e2e::WorkDir&)> prepare;
  int exit_code;
  std::vector<std::string> texts;  // each shown on the terminal at the end
  // A run that goes on, against the controller simulator: these are shown
  // while it starts, and F10 ends it once it shows its first block.
  std::vector<std::string> start_up_texts = {};
};

void PrintTo(const BadInput& input, std::ostream* os) {
  *os << input.name;
}

const std::string NOT_SERIAL = "not-serial";
const std::string SOUND_CONFIGURATION = "DEVICE " + NOT_SERIAL + "\n";

std::vector<BadInput> bad_inputs() {
  std::vector<BadInput> rows;
  for (const KindRow& row : KIND_ROWS) {
    const Kind kind = row.kind;
    rows.push_back({std::string("capture_") + row.label,
                    {"-Dcapture.cap"},
                    [kind](const e2e::WorkDir& dir) { make_in_place(dir, "capture.cap", kind); },
                    1,
                    {std::string("File capture.cap ") + row.problem + ". Exit."}});
    rows.push_back({std::string("element_file_") + row.label,
                    {},
                    [kind](const e2e::WorkDir& dir) { make_in_place(dir, "zavor.2ln", kind); },
                    1,
                    {std::string("zavor.2ln ") + row.problem + ". Program exits."}});
    rows.push_back({std::string("configuration_") + row.label,
                    {},
                    [kind](const e2e::WorkDir& dir) { make_in_place(dir, "ZAVOR.CFG", kind); },
                    1,
                    {std::string("ZAVOR.CFG ") + row.problem + ". Program exits."}});
  }

  auto configuration = [](std::string text) {
    return [text](const e2e::WorkDir& dir) { dir.write("ZAVOR.CFG", text); };
  };
  // Without a DEVICE the port number names the line; a number beyond every
  // setting saturates and is refused as any wrong one is.
  rows.push_back({"port_overflow",
                  {},
                  configuration("PORT -99999999999999999999\n"),
                  1,
                  {"ERROR: Unable to open serial port (Invalid port)"}});
  rows.push_back({"speed_overflow",
                  {},
                  configuration(SOUND_CONFIGURATION + "SPEED 99999999999999999999\n"),
                  1,
                  {"ERROR: Unable to open serial port (Illegal baud rate)"}});
  rows.push_back({"speed_option_overflow",
                  {"-B99999999999999999999"},
                  configuration(SOUND_CONFIGURATION),
                  1,
                  {"ERROR: Unable to open serial port (Illegal baud rate)"}});

  struct Impossible {
    const char* name;
    int column;
    const char* text;
  };
  // Eccentricity 1.5: the field's seven digits follow an implied "0.", so
  // 15e+001 reads as 0.15e+001.
  constexpr Impossible IMPOSSIBLE[] = {
      {"eccentricity_1_5", 27, "15e+001"},
      // The revolution number moves off column 64: a digit there would run
      // on into the mean motion.
      {"mean_motion_0", 53, " 0.00000000 2951"},
      {"mean_motion_18", 53, "18.00000000"},
      {"inclination_200", 9, "200.0000"},
  };
  for (const Impossible& impossible : IMPOSSIBLE) {
    const std::string line_2 = ao13_line_2_with(impossible.column, impossible.text);
    rows.push_back({std::string("element_") + impossible.name,
                    {},
                    [line_2](const e2e::WorkDir& dir) {
                      dir.write("zavor.2ln", ao13_file_with_line_2(line_2));
                    },
                    0,
                    {"73 fm NOCALL"},
                    {"Error in kepler line #2", line_2,
                     "Warning : No element set with catalogue number 19216 in zavor.2ln !"}});
  }
  return rows;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndAtOnceWithTheirMessageAndTheTerminalRestored) {
  const BadInput& input = GetParam();
  e2e::WorkDir dir;
  dir.copy_example("zavor.2ln");
  dir.write("ZAVOR.CFG", SOUND_CONFIGURATION);
  dir.write(NOT_SERIAL, "a plain file in place of the serial line\n");
  const bool live = !input.start_up_texts.empty();
  std::unique_ptr<e2e::BackgroundProcess> simulator;
  if (live) {
    if (e2e::sim_binary().empty())
      GTEST_SKIP() << "the controller simulator zavor-sim is not built";
    simulator = std::make_unique<e2e::BackgroundProcess>(
        e2e::sim_binary(),
        std::vector<std::string>{"--path-file", dir.file("sim.path"), "--log", dir.file("sim.log"),
                                 "--rate", "9600"},
        dir.path(), dir.file("sim.out"));
    const std::optional<std::string> device = e2e::wait_for_first_line(dir.file("sim.path"));
    ASSERT_TRUE(device.has_value()) << "the simulator gave no device path";
    dir.write("ZAVOR.CFG", "SPEED 9600\nDSPPORT 1\nDEVICE " + *device + "\n");
  }
  input.prepare(dir);

  e2e::SessionOptions options;
  options.program = e2e::zavor_binary();
  options.arguments = input.arguments;
  options.working_directory = dir.path();
  options.shown_before = "$ zavor\r\n";
  const auto started = std::chrono::steady_clock::now();
  e2e::PtySession session(options);
  for (const std::string& text : input.start_up_texts)
    ASSERT_TRUE(session.wait_for_text(text)) << text << "\n" << session.describe();
  if (live) {
    ASSERT_TRUE(session.wait_for_text("Valid keys", 15s)) << session.describe();
    session.send_key(e2e::Key::F10);
  }
  const std::optional<int> exit_code = session.wait_for_exit(5s);
  ASSERT_TRUE(exit_code.has_value()) << "still running after 5 s\n" << session.describe();
  // A bad file ends the program at once; a live run takes the controller's
  // set-up and the first block.
  EXPECT_LT(std::chrono::steady_clock::now() - started, live ? 10s : 3s);
  EXPECT_EQ(*exit_code, input.exit_code) << session.describe();
  for (const std::string& text : input.texts)
    EXPECT_TRUE(session.screen_contains(text)) << text << "\n" << session.describe();
  EXPECT_TRUE(session.cooked_mode());
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_FALSE(session.alternate_screen());
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
