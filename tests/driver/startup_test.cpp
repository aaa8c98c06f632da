// The whole start-up, from the command line to the main loop, against a
// scripted line and files in a temporary directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"

namespace {

using platform::console;
using namespace zavor;

std::string example(const std::string& name) {
  std::ifstream in(std::string(ZAVOR_EXAMPLES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartUpTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  testing_support::ScriptedSerial line{fake.clock};
  driver::Program program;
  const orbit::Tracking& tracking = program.tracking;

  void SetUp() override {
    fake.clock.utc_base = {2026, 12, 22, 12, 0, 0};
    line.install();
    line.lines = 0;  // CTS off: no controller, no dialogue
    dir.write("ZAVOR.CFG", "DSPPORT 1\n");
    dir.write("capture.bin", std::string(512, 'Q'));
  }

  // Runs the start-up while replaying, so that no synchronisation waits.
  int start() {
    std::vector<std::string> words{"zavor", "-Dcapture.bin"};
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    try {
      driver::start_up(program, static_cast<int>(argv.size()), argv.data());
    } catch (const platform::ProgramExit& exit) {
      return exit.code;
    }
    return -1;
  }
};

TEST_F(StartUpTest, ShowsBannerFindsTrackedSetAndOpensLink) {
  dir.write("zavor.2ln", example("zavor.2ln"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(start(), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console().text_at(1, 1, 34), "ZAVOR for the AEA DSP1232/DSP2232.");
  EXPECT_EQ(console().cell(1, 1).attr, 0x1E);
  EXPECT_EQ(console().text_at(1, 3, 35), "ZAVOR - V1 R03 M27 - Date 21-Aug-94");
  EXPECT_EQ(console().text_at(1, 5, 20), "Press F10 to quit...");
  EXPECT_EQ(console().cell(1, 5).attr, 0x1C);
  ASSERT_TRUE(tracking.position_available());
  EXPECT_EQ(tracking.element_sets[static_cast<std::size_t>(tracking.selected_set)].catalogue_number,
            19216.0);
  EXPECT_EQ(program.link.no_controller, 1);
  EXPECT_EQ(program.link.modem_mode, MODE_MORSE);
  EXPECT_EQ(line.opens, 1);  // the link is opened also while replaying
  bool reported = false;
  for (int row = 11; row <= 24; ++row) {
    reported = reported || console().text_at(1, row, 24) == "Using COM1 at 9600 baud.";
  }
  EXPECT_TRUE(reported);
  // The configured site after the longitude conversion: the built-in one.
  EXPECT_DOUBLE_EQ(tracking.site.longitude, 360.0 - 8.77);
}

TEST_F(StartUpTest, WithoutTrackedSetWarnsAndShowsNoPosition) {
  dir.write("zavor.2ln", "");
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(tracking.selected_set, -1);
  EXPECT_FALSE(tracking.position_available());
  EXPECT_EQ(console().text_at(1, 11, 67),
            "Warning : No element set with catalogue number 19216 in zavor.2ln !");
  EXPECT_EQ(console().cell(1, 11).text_colour(), platform::LIGHT_RED);
  EXPECT_EQ(console().text_at(1, 12, 24), "Using COM1 at 9600 baud.");
  EXPECT_EQ(console().cell(1, 12).text_colour(), platform::LIGHT_GREY);
}

TEST_F(StartUpTest, MissingElementFileEndsBeforeTheConfiguration) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "zavor.2ln not found. Program exits.\n");
  EXPECT_EQ(line.opens, 0);
}

}  // namespace
