// The sample capture: one pass over a day of AO-13 blocks as a listener's
// controller would pass them on, with the transponder going through modes B,
// J, L S and S as the schedule in the L block has it.
#include <cstddef>
#include <cstdint>

#include "make_capture/sample_blocks.h"

namespace sample_blocks {

namespace {

constexpr int SAMPLE_DAY = 6076;  // 21 August 1994

struct ChannelValue {
  std::uint8_t channel;
  std::uint8_t raw;
  bool temperature;  // follows the frame's warmth
};

// Raw readings of a healthy spacecraft in sunlight: temperatures of +5 to +25,
// panel currents of 200 to 300 mA, a 14 V bus and 10 V and 9 V regulators.
constexpr ChannelValue BASE_CHANNELS[] = {
    {0, 190, false},  {1, 95, false},   {2, 141, true},  {4, 186, false},  {6, 152, true},
    {7, 38, false},   {8, 198, false},  {10, 139, true}, {11, 36, false},  {14, 146, true},
    {15, 66, false},  {18, 137, true},  {19, 40, false}, {22, 133, true},  {23, 75, false},
    {26, 134, true},  {29, 150, false}, {30, 136, true}, {31, 58, false},  {32, 55, false},
    {33, 129, true},  {34, 148, true},  {35, 61, false}, {36, 157, false}, {37, 158, true},
    {38, 151, true},  {39, 63, false},  {41, 143, true}, {42, 147, true},  {43, 60, false},
    {44, 220, false}, {45, 140, true},  {46, 131, true}, {47, 64, false},  {48, 177, false},
    {49, 138, true},  {50, 127, true},  {51, 62, false}, {53, 139, true},  {54, 132, true},
    {56, 188, false}, {57, 149, true},  {58, 155, true}, {60, 208, false}, {61, 130, true},
    {62, 128, true},  {68, 19, false},  {69, 41, false},
};

// One telemetry frame of the capture.
struct Frame {
  int hours, minutes, seconds;
  int warmth;          // raw counts added to every temperature channel
  int panel_current;   // raw counts added to the six panel currents
  std::uint8_t tx_b;   // channel 32
  std::uint8_t tx_l;   // channel 1
  std::uint8_t agc_b;  // channel 36
  std::uint8_t agc_l;  // channel 29
  std::uint8_t status_449, status_451, status_470, status_478, status_482;
  char commands[5];
};

constexpr Frame FRAMES[] = {
    // Mode B: PSBand on, no other transponder bit.
    {8, 2, 14, 0, 0, 55, 120, 157, 75, 0x01, 0x01, 0x00, 0x10, 0x00, "MB80"},
    // Mode J (overrides B).
    {9, 24, 5, 2, 3, 118, 97, 71, 80, 0x01, 0x01, 0x20, 0x10, 0x10, "MJ95"},
    // Mode L with the S transponder.
    {10, 5, 47, 3, 4, 130, 92, 75, 150, 0x02, 0x00, 0x20, 0x10, 0xC0, "ML25"},
    // S beacon alone, PSBand off.
    {10, 19, 40, 4, 5, 60, 200, 160, 76, 0x00, 0x11, 0x20, 0x81, 0x00, "MS30"},
};

constexpr int PANEL_CURRENT_CHANNELS[] = {31, 35, 39, 43, 47, 51};

Telemetry frame_telemetry(const Frame& frame) {
  Telemetry t;
  t.hours = frame.hours;
  t.minutes = frame.minutes;
  t.seconds = frame.seconds;
  t.day = SAMPLE_DAY;
  // Channels no page shows carry mid-scale readings.
  for (std::size_t n = 0; n < CHANNELS; ++n)
    t.channels[n] = static_cast<std::uint8_t>(96 + n % 64);
  for (const ChannelValue& value : BASE_CHANNELS) {
    t.channels[value.channel] =
        static_cast<std::uint8_t>(value.raw + (value.temperature ? frame.warmth : 0));
  }
  for (int channel : PANEL_CURRENT_CHANNELS)
    t.channels[channel] += frame.panel_current;
  t.channels[32] = frame.tx_b;
  t.channels[1] = frame.tx_l;
  t.channels[36] = frame.agc_b;
  t.channels[29] = frame.agc_l;
  t.status_449 = frame.status_449;
  t.status_451 = frame.status_451;
  t.status_470 = frame.status_470;
  t.status_478 = frame.status_478;
  t.status_482 = frame.status_482;
  for (std::size_t i = 0; i < t.commands.size(); ++i)
    t.commands[i] = frame.commands[i];
  return t;
}

constexpr Lines SCHEDULE = {
    "L  AO-13 TRANSPONDER SCHEDULE          AUG 22 1994 - OCT 03 1994",
    "",
    "   MODE-B  : MA   0 TO  95        MODE-JL : MA  95 TO 125",
    "   MODE-LS : MA 125 TO 130        MODE-S  : MA 130 TO 135",
    "   MODE-B  : MA 135 TO 256        OMNI    : MA 240 TO  40",
    "",
    "   THE S BEACON IS ON ONLY FROM MA 130 TO 135. ATTITUDE 180/0.",
    "   PLEASE KEEP UPLINK POWER LOW.              73 COMMAND TEAM",
};

constexpr Lines NEWS = {
    "M  AO-13 NEWS                                       1994 AUG 20",
    "SUN AND MOON KEEP PULLING AT THE ORBIT OF AO-13: PERIGEE HEIGHT",
    "IS FALLING, AND THE SPACECRAFT IS EXPECTED TO RE-ENTER IN LATE",
    "1996. USE THE TRANSPONDER WHILE IT LASTS, BUT PLEASE DO NOT RUN",
    "MORE POWER THAN YOU NEED: YOUR DOWNLINK SHOULD NEVER BE STRONGER",
    "THAN THE GENERAL BEACON. THE TELEMETRY BLOCKS ON THE BEACON RUN",
    "AT 400 BIT/S; ONE BLOCK TAKES A LITTLE OVER TEN SECONDS. REPORTS",
    "ARE WELCOME VIA YOUR LOCAL AMSAT GROUP.                    HI HI",
};

constexpr Lines NOTES = {
    "N  NOTES FOR TELEMETRY LISTENERS",
    "BLOCKS K, L, M AND N CARRY TEXT. Q BLOCKS CARRY THE TELEMETRY IN",
    "COMPRESSED FORM, Y BLOCKS THE SAME CHANNELS AS PLAIN NUMBERS.",
    "EVERY BLOCK IS 512 BYTES, 8 LINES OF 64 CHARACTERS WITHOUT CR/LF",
    "MA COUNTS THE ORBIT IN 256 UNITS FROM PERIGEE. THE SPIN RATE IS",
    "NEAR 18 RPM, BATTERY AND PANEL VALUES ARE NORMAL, AND WITH A SUN",
    "ANGLE OF ABOUT 20 DEGREES THE TEMPERATURES STAY MILD UNTIL THE",
    "NEXT ATTITUDE CHANGE IN OCTOBER.                           HI HI",
};

constexpr Lines WHOLE_ORBIT = {
    "K Whole Orbit TLM Data         ORBIT 4187          1994 AUG 20",
    "  MA   T-MAIN   T-PNL1   T-TXB   I-BCR mA   V-BAT V   V-BCR V",
    "   0     10.1      8.5    22.3       1452      14.0      30.1",
    "  32     10.4     12.9    21.7       1466      14.0      30.0",
    "  64      9.9     14.6    19.4       1471      14.1      30.1",
    "  96      9.2     13.1    23.5       1449      14.0      30.0",
    " 128      9.8     11.2    26.9       1434      13.9      29.9",
    " 160     10.6      9.4    24.1       1460      14.0      30.1",
};

// A block caught in the middle of a bulletin, as after a lost byte: it begins
// with none of the known leading texts.
constexpr Lines MIS_SYNCHRONISED = {
    "ONDER IS SWITCHED OFF FROM MA 130 TO 135 WHILE THE S BEACON IS O",
    "N. THE ENGINEERING BEACON MAY BE HEARD AT OTHER TIMES WHEN THE C",
    "OMMAND STATIONS LOAD NEW SOFTWARE INTO THE IHU.  DURING LOADING",
    "THE BLOCK SEQUENCE CHANGES, AND SOME BLOCKS MAY BE REPEATED.    ",
    "                                                                ",
    "THANKS TO ALL WHO SENT TELEMETRY REPORTS LAST MONTH.            ",
    "                                                                ",
    "                                                   COMMAND TEAM ",
};

constexpr bool lines_fit(const Lines& lines) {
  for (std::string_view line : lines) {
    if (line.size() > LINE_CHARS) return false;
  }
  return true;
}
static_assert(lines_fit(SCHEDULE) && lines_fit(NEWS) && lines_fit(NOTES) &&
              lines_fit(WHOLE_ORBIT) && lines_fit(MIS_SYNCHRONISED));

}  // namespace

std::vector<Block> sample_capture() {
  return {
      q_block(frame_telemetry(FRAMES[0])),
      text_block(SCHEDULE),
      text_block(NEWS),
      q_block(frame_telemetry(FRAMES[1])),
      y_block(frame_telemetry(FRAMES[1])),
      text_block(NOTES),
      text_block(WHOLE_ORBIT),
      q_block(frame_telemetry(FRAMES[2])),
      text_block(MIS_SYNCHRONISED),
      q_block(frame_telemetry(FRAMES[3])),
  };
}

}  // namespace sample_blocks
