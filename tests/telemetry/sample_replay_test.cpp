// The sample capture replayed through the main loop: the pages and text
// blocks that the keys choose, with the values of the sample's raw bytes
// worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "shared/shared.h"
#include "support/fake_platform.h"

namespace {

// A run of text expected at one place on the screen. The length of the string decides how many
// cells are compared, so trailing blanks count: they prove that the cells after a value are empty.
struct ExpectedText {
  int column, row;  // screen coordinates
  const char* text;
};

// A key script and what the screen must hold once it has been used up. Each character of keys is
// one key press; an empty script checks what the program shows before any key arrives. In these
// cases P, C, T and L choose what is shown, and F steps on through the capture.
struct ReplayCase {
  const char* name;
  const char* keys;
  // A vector, since the cases check different numbers of places. Screen states passed through on
  // the way are not compared, so a case that needs one has to end its script there.
  std::vector<ExpectedText> expected;
};

// clang-format off
const ReplayCase CASES[] = {
    {"first Q block, no page chosen: temperatures", "", {
        {35, 11, "Temperatures"},
        {3, 13, "   Temp. ARM 1        Temp. ARM 2        Temp. ARM 3       Temp. Center      "},
        {3, 14, "Panel 1      16.4  Panel 3      18.1  Panel 5      15.8  N204          7.0   "},
        {3, 15, "Rx-B         12.3  SEU           9.9  He-Tank       5.3  AZ50-Tank     5.8   "},
        {3, 16, "Rx-L         13.5  Light Snsr   20.5  IHU          11.1                      "},
        {3, 17, "Wall-arm1    11.1  Wall-arm2    10.5  RUDAK        11.7                      "},
        {3, 18, "Top           6.4  BCR          15.2  Main BAT      9.4                      "},
        {3, 19, "BOTTOM        4.1  Aux BAT-1     7.6  Nut.Damper    4.7                      "},
        {3, 20, "Tx-B         18.7  Aux BAT-2     8.2                                         "},
        {3, 21, "Tx-JL        22.2                                                            "},
        {3, 22, "Tx-S         17.0                                                            "},
        {15, 2, "                                                                "}}},
    {"P: currents and voltages at once", "P", {
        {30, 11, "Currents and Voltages"},
        {3, 14, "P1          228.1  BCR-in        N/A  BCR-sin      31.0  BCR-out      14.0   "},
        {3, 15, "P2          237.8  Bat-Chg     303.4  BCR-in       30.1  9V-B          9.0   "},
        {3, 16, "P3          218.4  BCR-out    1456.2  BCR-Sout     15.8  9V-L          9.0   "},
        {3, 17, "P4          233.0  14V-st      558.2  14V-st       14.0                      "},
        {3, 18, "P5          223.3  14V-s       101.9  Aux BAT      14.0                      "},
        {3, 19, "P6          208.7  10V-c       247.6  10V-c        10.0                      "}}},
    {"C: mode B", "C", {
        {34, 11, "Communication"},
        {3, 14, "Mode    : B       Tx-PwrB W : 30.0   Ant 2M   : HI     PSBand Status : ON    "},
        {3, 15, "Command : MB80    Rx-AGC dB : 3.0    Ant 70cm : HI     PSBand Power  : HI    "},
        {3, 17, "GB      : ON      Xpnd I mA   558.2  Rudak   : OFF     Mem Err : 0           "},
        {3, 18, "EB      : ON      Xpnd V V     14.0  S-Xpndr : OFF     S-Beacon: OFF         "}}},
    {"C then T: temperatures again", "CT", {
        {35, 11, "Temperatures"},
        {3, 14, "Panel 1      16.4  Panel 3      18.1  Panel 5      15.8  N204          7.0   "}}},
    {"second Q block under C: mode J, M block shown last", "CFFF", {
        {3, 14, "Mode    : J       Tx-Pwr  W : 37.1   Ant 2M   : HI     PSBand Status : ON    "},
        {3, 15, "Command : MJ95    Rx-AGC dB : -999.9 Ant 70cm : HI     PSBand Power  : HI    "},
        {15, 2, "M  AO-13 NEWS                                       1994 AUG 20 "}}},
    {"third Q block under C: mode L S, N block shown last", "CFFFFFFF", {
        {3, 14, "Mode    : LS      Tx-Pwr  W : 39.4   Ant 2M   : LO     PSBand Status : ON    "},
        {3, 15, "Command : ML25    Rx-AGC dB : 5.0    Ant 70cm : LO     PSBand Power  : HI    "},
        {3, 18, "EB      : ON      Xpnd V V     14.0  S-Xpndr : ON      S-Beacon: OFF         "},
        {15, 2, "N  NOTES FOR TELEMETRY LISTENERS                                "}}},
    {"last Q block under C, past the unrecognised block: mode S", "CFFFFFFFFF", {
        {3, 14, "Mode    : S       Tx-PwrB W : 28.7   Ant 2M   : LO     PSBand Status : OFF   "},
        {3, 15, "Command : MS30    Rx-AGC dB : 3.2    Ant 70cm : HI     PSBand Power  : HI    "},
        {3, 17, "GB      : OFF     Xpnd I mA   558.2  Rudak   : OFF     Mem Err : 1           "}}},
    {"L at the last block shows the schedule at once", "FFFFFFFFFL", {
        {15, 2, "L  AO-13 TRANSPONDER SCHEDULE          AUG 22 1994 - OCT 03 1994"},
        {15, 4, "   MODE-B  : MA   0 TO  95        MODE-JL : MA  95 TO 125       "}}},
};
// clang-format on

TEST(SampleReplay, KeysChooseThePagesAndTextBlocks) {
  // A new platform and program for each case, so the chosen page, the position in the capture and
  // the screen do not carry over. The program is built on fake.machine and is declared after fake,
  // so it is destroyed first.
  for (const ReplayCase& c : CASES) {
    testing_support::FakePlatform fake;
    driver::Program program{fake.machine};
    // The test goes straight to the main loop without running that set-up, so the mode has to be
    // stored by hand.
    program.link.modem_mode = zavor::MODE_DATA;  // as the controller set-up leaves it
    fake.console.set_background(platform::BLUE);
    // The capture has to be open before the loop starts, as the blocks shown come from it.
    driver::open_replay_file(fake.console, program.replay, ZAVOR_SAMPLE_CAPTURE);
    fake.keys.press_spaced(c.keys);
    // Running out of keys is the normal end of a case and is thrown through main_loop as an
    // exception. The screen stays as the last key left it, ready for the checks below.
    try {
      driver::main_loop(program);
    } catch (const testing_support::ScriptExhausted&) {
      // The loop waits for the next key after the last one of the script.
    } catch (const platform::ProgramExit& exit) {
      // An exit requested by the program fails the case, but ADD_FAILURE does not stop the test:
      // the texts are still compared and the remaining cases still run.
      ADD_FAILURE() << c.name << ": ended with " << exit.code;
    }
    for (const ExpectedText& e : c.expected) {
      // The string's length becomes the cell count: "Temperatures" at column 35 compares 12 cells,
      // and a 64-character text line at column 15 compares columns 15 to 78.
      EXPECT_EQ(fake.console.text_at(e.column, e.row, static_cast<int>(std::string(e.text).size())),
                e.text)
          << c.name << ", screen row " << e.row;
    }
  }
}

}  // namespace
