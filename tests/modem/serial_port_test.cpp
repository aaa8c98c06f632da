// The serial-port layer over a scripted device in virtual time.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "support/fake_platform.h"
#include "support/scripted_serial.h"

namespace {

using namespace platform;
using testing_support::FakePlatform;
using testing_support::ScriptedSerial;

// Runs the serial-port layer against a scripted device, with time taken from a fake clock. The
// fixture opens port 0 through the opener that the device hands out. A test then schedules
// arrivals, failures or transmit room on the device, calls the port functions, and checks the
// returned value, the status kept in the port and what the device saw. Arrival times are absolute
// clock values, so they are built from the start time noted after opening. Tables drive the
// line-reading, opening and status-text cases, while buffer limits, handshake and sending have
// tests of their own.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = open_port(0, 9600, 'N', 8, 1, {}, line.install());
    ASSERT_EQ(port.status, 0);
    start = fake.clock.now_ms;
  }

  // Everything readable now.
  std::string drain() {
    std::string bytes;
    // Statuses are negative and bytes come back as 0 to 255, so a 0xFF byte does not end the loop,
    // while an empty buffer and a device failure both do.
    for (std::int16_t c = read_byte(port); c >= 0; c = read_byte(port)) {
      bytes += static_cast<char>(c);
    }
    return bytes;
  }

  FakePlatform fake;
  // Takes a reference point from fake's clock, so it must be declared after fake.
  ScriptedSerial line{fake.clock};
  SerialPort port;  // goes before the device it holds
  std::int32_t start = 0;
};

// --- read_line ---

struct Burst {
  std::string bytes;
  std::int32_t at_ms;            // after the call
  // With 0 the whole burst arrives at once. Otherwise byte k, counted from 0, arrives at at_ms + k
  // * interval_ms.
  std::int32_t interval_ms = 0;  // between its bytes
};

struct ReadLineCase {
  const char* name;
  std::vector<Burst> arrivals;
  std::int16_t result;
  std::string text;
  std::int32_t elapsed_ms;  // when read_line returned, after the call
  std::string left = "";    // what read_byte gives afterwards
  // Put into the port before the call, to show that a failure already noted becomes the result
  // even though the line is still read.
  std::int16_t status_before = 0;
  std::int16_t status_after = 0;
  // INT32_MAX means that the device does not fail in this case.
  std::int32_t fail_at_ms = INT32_MAX;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadLineCase; a failing case is then shown by its name.
void PrintTo(const ReadLineCase& c, std::ostream* os) {
  *os << c.name;
}

// With the end mark this exactly fills the 256-byte buffer. It must stay above the table, which
// copies it during initialisation in the same order.
const std::string A255(255, 'A');

// A CR is held until the next byte shows whether it ends the line. After 254 characters, CR then B
// means the CR is stored as the 255th, B no longer fits and is lost, and CR LF stays unread. In
// DeadlineCoversWholeLine the 50th byte comes at 50 + 49 * 100 = 4950 ms and the 51st at 5050,
// past the limit, so 50 characters are returned.
const ReadLineCase READ_LINE_CASES[] = {
    {"LineOf255Characters", {{A255 + "\r\n", 0}}, 0, A255, 0},
    {"A256thCharacterOverflows", {{A255 + "B\r\n", 0}}, -31, A255, 0, "\r\n", 0, -31},
    {"CrLfAfterFullBufferStillEndsLine", {{A255 + "\r\nX", 0}}, 0, A255, 0, "X"},
    {"CrBeforeFullBufferOverflows",
     {{std::string(254, 'A') + "\rB\r\n", 0}},
     -31,
     std::string(254, 'A') + "\r",
     0,
     "\r\n",
     0,
     -31},
    {"CrNotFollowedByLfStays", {{"AB\rC\r\n", 0}}, 0, "AB\rC", 0},
    {"SecondCrIsHeldAgain", {{"A\r\r\n", 0}}, 0, "A\r", 0},
    {"LfWithoutCrIsStored", {{"A\nB\r\n", 0}}, 0, "A\nB", 0},
    {"CrLfSplitInTime", {{"OK\r", 0}, {"\n", 3000}}, 0, "OK", 3000},
    {"LoneCrAtTimeOutIsDropped", {{"AB", 0}, {"\r", 4990}}, -8, "AB", 5000},
    {"NothingArrives", {}, -8, "", 5000},
    {"DeadlineCoversWholeLine", {{std::string(60, 'x'), 50, 100}}, -8, std::string(50, 'x'), 5000},
    {"ByteAtDeadlineIsStillTaken", {{"AB", 0}, {"C", 5000}}, -8, "ABC", 5000},
    {"LineAfterDeadlineIsNotWaitedFor", {{"LATE\r\n", 5001}}, -8, "", 5000},
    {"EarlierFailureIsTheResult", {{"OK\r\n", 0}}, -9, "OK", 0, "", -9, -9},
    {"DeviceFailureEndsRead", {{"AB", 0}}, -17, "AB", 1000, "", 0, -17, 1000},
};

// SerialPortTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReadLineTest : public SerialPortTest, public ::testing::WithParamInterface<ReadLineCase> {};

TEST_P(ReadLineTest, ReadsOneLine) {
  const ReadLineCase& c = GetParam();
  for (const Burst& b : c.arrivals)
    line.arrive_spread(b.bytes, start + b.at_ms, b.interval_ms);
  // INT32_MAX is passed on unchanged, because adding a positive start to it would overflow.
  line.fail_from(c.fail_at_ms == INT32_MAX ? INT32_MAX : start + c.fail_at_ms, -17);
  port.status = c.status_before;

  char buffer[256];
  // Bytes that read_line does not write stay '#', so an end mark not set right after the text
  // shows up in the comparison; a zeroed buffer would hide that.
  std::memset(buffer, '#', sizeof buffer);
  // A terminator of -1 selects CR LF as the line end, in contrast to a single byte such as ';'.
  EXPECT_EQ(read_line(port, fake.clock, buffer, 256, -1, 5000), c.result);
  EXPECT_EQ(std::string(buffer), c.text);
  EXPECT_EQ(fake.clock.now_ms - start, c.elapsed_ms);
  EXPECT_EQ(port.status, c.status_after);
  if (c.fail_at_ms == INT32_MAX) {
    EXPECT_EQ(drain(), c.left);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, ::testing::ValuesIn(READ_LINE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, ReadLineWithByteTerminatorEndsAtThatByte) {
  line.arrive("ONE;TWO;", start);
  char buffer[16];
  // The terminator is taken from the input but not stored, so reading resumes at the T of TWO.
  EXPECT_EQ(read_line(port, fake.clock, buffer, 16, ';', 100), 0);
  EXPECT_STREQ(buffer, "ONE");
  EXPECT_EQ(drain(), "TWO;");
}

// --- bytes, the receive buffer and the handshake ---

TEST_F(SerialPortTest, ReadByteGivesWhatArrivedThenTheDeviceFailure) {
  EXPECT_EQ(read_byte(port), SERIAL_BUFFER_EMPTY);
  EXPECT_EQ(port.status, 0) << "an empty buffer is no failure";
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // already end.
  line.arrive(std::string("\x00\xff", 2), start);
  line.fail_from(start + 10, SERIAL_FILE_IO_ERROR);
  // Moves past the failure at +10 ms. The two bytes that came before it must still be delivered
  // first.
  fake.clock.now_ms += 20;
  EXPECT_EQ(read_byte(port), 0);
  EXPECT_EQ(read_byte(port), 255);
  EXPECT_EQ(read_byte(port), SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(port.status, SERIAL_FILE_IO_ERROR);
  EXPECT_STREQ(status_text(port.status), "File I/O error");
}

TEST_F(SerialPortTest, ClearRxBufferDiscardsEverythingThatHasArrived) {
  line.arrive(std::string(3000, 'z'), start);  // more than the buffer holds
  // Due one millisecond later, so it has not arrived when the buffer is cleared and must survive.
  line.arrive("next", start + 1);
  EXPECT_EQ(rx_buffer_empty(port), 0);
  EXPECT_EQ(clear_rx_buffer(port), 0);
  EXPECT_EQ(rx_buffer_empty(port), 1);
  EXPECT_EQ(port.status, 0);
  fake.clock.now_ms += 1;
  EXPECT_EQ(drain(), "next");
}

TEST_F(SerialPortTest, ClearAndEmptyTestReportAFailedDevice) {
  line.arrive("abc", start);
  line.fail_from(start, SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(clear_rx_buffer(port), SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(port.status, SERIAL_FILE_IO_ERROR);
  // Reset so that the next check proves that rx_buffer_empty sets the status itself, not that the
  // old one remained.
  port.status = 0;
  EXPECT_EQ(rx_buffer_empty(port), SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(port.status, SERIAL_FILE_IO_ERROR);
}

TEST_F(SerialPortTest, WithoutHandshakeTheBufferTakesUpTo1050Bytes) {
  line.arrive(std::string(1100, 'd'), start);
  // Asking whether the buffer is empty also fetches from the device: 1050 of the 1100 bytes move
  // over and 50 stay behind.
  EXPECT_EQ(rx_buffer_empty(port), 0);
  EXPECT_EQ(line.pending(), 50u);
}

TEST_F(SerialPortTest, HandshakeDropsRtsAt787AndRaisesItAt262) {
  line.arrive(std::string(1000, 'h'), start);
  // Switching the handshake on already fetches bytes, up to the 787 at which RTS drops, leaving
  // 213 on the line.
  ASSERT_EQ(set_rts_cts(port, 1), 0);
  EXPECT_TRUE(line.rts_cts);
  EXPECT_EQ(line.pending(), 1000u - 787u);
  EXPECT_FALSE(line.rts);

  // 524 reads leave 263 bytes, one above the point where RTS comes back. Nothing is fetched
  // meanwhile, so 213 stay pending.
  for (int i = 0; i < 787 - 263; ++i)
    ASSERT_GE(read_byte(port), 0);
  EXPECT_EQ(rx_buffer_empty(port), 0);
  EXPECT_FALSE(line.rts) << "263 bytes held: RTS stays off";
  EXPECT_EQ(line.pending(), 213u);

  ASSERT_GE(read_byte(port), 0);  // 262 left
  EXPECT_EQ(rx_buffer_empty(port), 0);
  EXPECT_TRUE(line.rts);
  EXPECT_EQ(line.pending(), 0u);
  EXPECT_EQ(drain().size(), 262u + 213u);
}

// --- sending ---

TEST_F(SerialPortTest, WriteStringQueuesWhatTheLineCannotTakeYet) {
  line.transmit_room = 0;
  EXPECT_EQ(write_string(port, std::string(1000, 'a').c_str(), -1), 0);
  // 1000 + 51 is one byte over the limit. The string is refused whole: no 'b' is sent later.
  EXPECT_EQ(write_string(port, std::string(51, 'b').c_str(), -1), SERIAL_BUFFER_FULL)
      << "1050 bytes at most are queued";
  EXPECT_EQ(port.status, SERIAL_BUFFER_FULL);
  EXPECT_EQ(line.sent, "");

  line.transmit_room = INT_MAX;
  rx_buffer_empty(port);  // any operation moves the queue on
  EXPECT_EQ(line.sent, std::string(1000, 'a'));
}

TEST_F(SerialPortTest, WriteStringTerminator) {
  write_string(port, "MEM\r", -1);
  write_string(port, "AB", 'X');
  EXPECT_EQ(line.sent, "MEM\rABX");
}

// --- modem lines and flow control ---

TEST_F(SerialPortTest, ModemLinesAsStatusRegisterBits) {
  struct Row {
    int lines;
    std::int16_t cts, dsr;
  } rows[] = {
      {MODEM_CTS | MODEM_DSR, 0x10, 0x20},
      {MODEM_CTS, 0x10, 0},
      {MODEM_DSR, 0, 0x20},
      {0, 0, 0},
      {SERIAL_NOT_SUPPORTED, SERIAL_NOT_SUPPORTED, SERIAL_NOT_SUPPORTED},  // a pseudo-terminal
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    line.lines = row.lines;
    EXPECT_EQ(cts_asserted(port), row.cts);
    EXPECT_EQ(dsr_asserted(port), row.dsr);
    // A line state that cannot be told is an answer to the query, not a failure of the port.
    EXPECT_EQ(port.status, 0);
  }
}

TEST_F(SerialPortTest, FlowControlSettingsReachTheDevice) {
  EXPECT_EQ(set_xon_xoff(port, 0), 0);
  EXPECT_EQ(set_rts_cts(port, 1), 0);
  EXPECT_FALSE(line.xon_xoff);
  EXPECT_TRUE(line.rts_cts);
  line.flow_control_fails_from_call = 3;
  // Repeats the setting already in force; it must still reach the device, or its failure would go
  // unnoticed.
  EXPECT_EQ(set_xon_xoff(port, 0), SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(port.status, SERIAL_FILE_IO_ERROR);
}

// --- opening ---

struct OpenCase {
  const char* name;
  std::int16_t port;
  std::int32_t speed;
  char parity;
  std::int16_t data_bits, stop_bits;
  std::int16_t status;
  std::int32_t line_speed;  // as the divisor gives it
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

// Speeds become whole divisors of 115200: 115200 / 50000 = 2.304 gives 2, hence 57600, while 400
// divides evenly by 288. In refused rows the line speed is not compared.
const OpenCase OPEN_CASES[] = {
    {"Defaults", 0, 9600, 'N', 8, 1, 0, 9600},
    {"Fastest", 1, 115200, 'n', 8, 1, 0, 115200},
    {"SatelliteRate", 0, 400, 'N', 8, 1, 0, 400},
    {"DivisorRoundsSpeedUp", 0, 50000, 'N', 8, 1, 0, 57600},
    {"Slowest", 0, 1, 'N', 8, 1, 0, 1},
    {"SpeedZero", 0, 0, 'N', 8, 1, -25, 0},
    {"SpeedNegative", 0, -9600, 'N', 8, 1, -25, 0},
    {"SpeedAbove115200", 0, 115201, 'N', 8, 1, -25, 0},
    {"PortBelowCom1", -1, 9600, 'N', 8, 1, -2, 0},
    {"OddEvenMarkSpace", 0, 9600, 's', 7, 2, 0, 9600},
    {"ParityUnknown", 0, 9600, 'X', 8, 1, -26, 0},
    {"FourDataBits", 0, 9600, 'N', 4, 1, -27, 0},
    {"NineDataBits", 0, 9600, 'N', 9, 1, -27, 0},
    {"ThreeStopBits", 0, 9600, 'N', 8, 3, -28, 0},
};

class OpenPortTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenPortTest, ChecksTheLineAndOpensTheDevice) {
  const OpenCase& c = GetParam();
  FakePlatform fake;
  ScriptedSerial line(fake.clock);
  SerialPort port =
      open_port(c.port, c.speed, c.parity, c.data_bits, c.stop_bits, {}, line.install());
  EXPECT_EQ(port.status, c.status);
  EXPECT_EQ(port.state != nullptr, c.status == 0);
  // Bad arguments are refused before the opener is called, so the device counts no open.
  EXPECT_EQ(line.opens, c.status == 0 ? 1 : 0);
  if (c.status == 0) {
    EXPECT_EQ(line.settings.speed, c.line_speed);
    EXPECT_EQ(line.settings.parity, std::toupper(c.parity));
    EXPECT_EQ(line.settings.data_bits, c.data_bits);
    EXPECT_EQ(line.settings.stop_bits, c.stop_bits);
  } else {
    // Nothing is open: every operation says so.
    EXPECT_EQ(read_byte(port), SERIAL_NOT_SET_UP);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenPortTest, ::testing::ValuesIn(OPEN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenPortDevice, PortIndexNamesTtySUnlessADeviceIsConfigured) {
  FakePlatform fake;
  ScriptedSerial line(fake.clock);
  const SerialDeviceOpener opener = line.install();
  // The returned port is a temporary that ends with the statement, so each open here starts after
  // the previous port is gone.
  open_port(0, 9600, 'N', 8, 1, {}, opener);
  EXPECT_EQ(line.settings.path, "/dev/ttyS0");
  open_port(3, 9600, 'N', 8, 1, {}, opener);
  EXPECT_EQ(line.settings.path, "/dev/ttyS3");
  open_port(3, 9600, 'N', 8, 1, "/dev/ttyUSB0", opener);
  EXPECT_EQ(line.settings.path, "/dev/ttyUSB0");
}

TEST(OpenPortDevice, FailedOpenKeepsTheSystemsReason) {
  FakePlatform fake;
  ScriptedSerial line(fake.clock);
  line.open_status = SERIAL_IN_USE;
  line.open_detail = "/dev/ttyS0: Device or resource busy";
  const SerialPort port = open_port(0, 9600, 'N', 8, 1, {}, line.install());
  EXPECT_EQ(port.status, SERIAL_IN_USE);
  EXPECT_EQ(port.failure_detail, "/dev/ttyS0: Device or resource busy");
}

// --- status texts ---

TEST(StatusText, TableAndUnknownCodes) {
  // The rows sit on both sides of the gaps in the table, such as -31, -39 and -40 or -600 and
  // -601, where an index slip would show.
  struct Row {
    std::int16_t code;
    const char* text;
  } rows[] = {
      {0, "Success"},
      {-8, "Buffer empty"},
      {-27, "Ilegal word length"},
      {-28, "Illegal number of stop bits"},
      {-29, "Unknown error code"},
      {-30, "Driver not installed"},
      {-31, "User buffer overflow"},
      {-39, "IRQ line in use"},
      {-40, "Unknown error code"},
      {-600, "Unknown error code"},
      {-601, "Can't allocate xfer buffer"},
      {-619, "No files were sent"},
      {-620, "Unknown error code"},
      {1, "Unknown error code"},
  };
  for (const Row& row : rows)
    EXPECT_STREQ(status_text(row.code), row.text) << row.code;
}

}  // namespace
