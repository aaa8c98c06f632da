// The termios device on pseudo-terminals: the settings it makes and puts
// back, exclusive use, the system's failures and a line that goes away.
// The tests wait for the kernel to pass bytes across the pair with poll(),
// never by sleeping.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/restore.h"
#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "support/fake_platform.h"

namespace {

using namespace platform;

// A pseudo-terminal pair; the port opens the slave side.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after both grantpt and unlockpt. GoogleTest's fatal assertions
    // cannot be used in a constructor, hence abort.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into the
    // string.
    slave = ptsname(master);
  }
  ~PseudoTerminal() { hang_up(); }
  void hang_up() {
    if (master >= 0) close(master);
    // Makes a second call do nothing. The destructor calls this again after a test has hung up,
    // and by then the number could belong to another open file.
    master = -1;
  }
  termios settings() const {
    // On Linux the master reports the settings of the pair, so a test can look at them without
    // opening the slave beside the port.
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
  int master = -1;
  std::string slave;
};

// Compares field by field, since whole structures may differ in padding. Of the control characters
// just VMIN and VTIME count.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Waits (up to two seconds) until the descriptor has something to read.
bool readable(int fd, int within_ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  // A timeout gives 0 and an error -1, and both read as false. A hang-up counts as readable,
  // because poll reports it unasked.
  return poll(&p, 1, within_ms) == 1;
}

// The descriptor the port registered for the idle wait; -1 when none.
int registered_fd() {
  int fds[8];
  const int count = input_fds(fds, 8);
  // Takes the last entry, so a test using this relies on its port being the latest registered and
  // on no more than eight descriptors.
  return count > 0 ? fds[count - 1] : -1;
}

class TermiosDeviceTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  PseudoTerminal pty;
};

TEST_F(TermiosDeviceTest, OpensRawWithTheLineAndPutsTheSettingsBackOnClose) {
  // Taken before the port opens, as the reference for the comparison after it closes.
  const termios found = pty.settings();
  {
    // The inner block ends the port's life, which closes the device, while the pair stays open for
    // the checks below.
    SerialPort port = open_port(0, 9600, 'N', 8, 2, pty.slave);
    ASSERT_EQ(port.status, 0) << port.failure_detail;
    ASSERT_EQ(set_xon_xoff(port, 0), 0);
    ASSERT_EQ(set_rts_cts(port, 1), 0);
    const termios t = pty.settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // A pseudo-terminal keeps CS8 without parity whatever it is told.
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CSTOPB | CRTSCTS | CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(registered_fd() >= 0, true) << "the idle wait wakes on the device";
  }
  EXPECT_TRUE(same_settings(pty.settings(), found));
  EXPECT_EQ(registered_fd(), -1);
}

TEST_F(TermiosDeviceTest, RestorerPutsTheSettingsBackWhileTheDeviceIsOpen) {
  const termios found = pty.settings();
  SerialPort port = open_port(0, 115200, 'N', 8, 1, pty.slave);
  ASSERT_EQ(port.status, 0) << port.failure_detail;
  // Without a difference at this point the comparison after the restore would pass even if nothing
  // had been put back.
  ASSERT_FALSE(same_settings(pty.settings(), found));
  restore_serial_devices();  // what a fatal signal or the end of the program runs
  EXPECT_TRUE(same_settings(pty.settings(), found));
}

TEST_F(TermiosDeviceTest, BytesTravelBothWays) {
  SerialPort port = open_port(0, 9600, 'N', 8, 1, pty.slave);
  ASSERT_EQ(port.status, 0) << port.failure_detail;
  write_string(port, "MEM\r", -1);
  ASSERT_TRUE(readable(pty.master));
  // Zero-filled, so the four bytes read are followed by an end mark for the string comparison.
  char got[16] = {};
  EXPECT_EQ(read(pty.master, got, sizeof got), 4);
  EXPECT_STREQ(got, "MEM\r");

  // Ten bytes: six of text, CR LF, then XON and XOFF, which a line with software flow control on
  // would swallow.
  ASSERT_EQ(write(pty.master, "$A3 OK\r\n\x11\x13", 10), 10);
  // The limit given to read_line runs on the fake clock, so the real arrival is awaited here
  // first.
  ASSERT_TRUE(readable(registered_fd()));
  char line[256];
  EXPECT_EQ(read_line(port, fake.clock, line, 256, -1, 5000), 0);
  EXPECT_STREQ(line, "$A3 OK");
  EXPECT_EQ(read_byte(port), 0x11) << "XON and XOFF are plain bytes";
  EXPECT_EQ(read_byte(port), 0x13);
  EXPECT_EQ(read_byte(port), SERIAL_BUFFER_EMPTY);
}

// A wait on the line ends only once the threshold's bytes are there, while
// a read still takes the fewer that came.
TEST_F(TermiosDeviceTest, WakeThresholdHoldsTheWaitNotTheRead) {
  SerialPort port = open_port(0, 9600, 'N', 8, 1, pty.slave);
  ASSERT_EQ(port.status, 0) << port.failure_detail;
  set_wake_threshold(port, 3);
  ASSERT_EQ(write(pty.master, "ab", 2), 2);
  // The wait is expected to run out, so it is kept to 100 ms instead of the default two seconds.
  EXPECT_FALSE(readable(registered_fd(), 100)) << "two bytes of three";
  ASSERT_EQ(write(pty.master, "c", 1), 1);
  EXPECT_TRUE(readable(registered_fd()));
  EXPECT_EQ(read_byte(port), 'a');
  // Changing the threshold between reads must not lose the bytes that have already come.
  set_wake_threshold(port, 1);
  EXPECT_EQ(read_byte(port), 'b');
  EXPECT_EQ(read_byte(port), 'c');
  set_wake_threshold(port, 5);
  ASSERT_EQ(write(pty.master, "d", 1), 1);
  EXPECT_FALSE(readable(registered_fd(), 100));
  EXPECT_EQ(read_byte(port), 'd') << "the read takes what is there";
}

TEST_F(TermiosDeviceTest, PseudoTerminalCannotReportModemLines) {
  SerialPort port = open_port(0, 9600, 'N', 8, 1, pty.slave);
  ASSERT_EQ(port.status, 0) << port.failure_detail;
  EXPECT_EQ(cts_asserted(port), SERIAL_NOT_SUPPORTED);
  EXPECT_EQ(dsr_asserted(port), SERIAL_NOT_SUPPORTED);
  // As with the scripted device, an unsupported query leaves the port usable and its status at 0.
  EXPECT_EQ(port.status, 0);
}

TEST_F(TermiosDeviceTest, SecondOpenIsInUse) {
  SerialPort first = open_port(0, 9600, 'N', 8, 1, pty.slave);
  ASSERT_EQ(first.status, 0) << first.failure_detail;
  // The first port is still alive here, and that is what makes the device busy.
  const SerialPort second = open_port(0, 9600, 'N', 8, 1, pty.slave);
  EXPECT_EQ(second.status, SERIAL_IN_USE);
  EXPECT_STREQ(status_text(second.status), "In use");
  // rfind from position 0 can match only at the very start, so this tests for the prefix and
  // leaves the wording after it open.
  EXPECT_EQ(second.failure_detail.rfind(pty.slave + ": ", 0), 0u) << second.failure_detail;
}

TEST_F(TermiosDeviceTest, TerminalOfTheProgramItselfIsInUse) {
  // The pseudo-terminal stands in as the program's standard input.
  const int saved = dup(STDIN_FILENO);
  const int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // From here until the dup2 back, the test program's standard input is the very device being
  // opened.
  dup2(slave, STDIN_FILENO);
  const SerialPort port = open_port(0, 9600, 'N', 8, 1, pty.slave);
  // Standard input is put back before anything is checked, so a failed expectation does not leave
  // later tests with the wrong one.
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(slave);
  EXPECT_EQ(port.status, SERIAL_IN_USE);
  EXPECT_NE(port.failure_detail.find("the terminal this program runs in"), std::string::npos)
      << port.failure_detail;
}

TEST_F(TermiosDeviceTest, LineThatGoesAwayIsAFailure) {
  SerialPort port = open_port(0, 9600, 'N', 8, 1, pty.slave);
  ASSERT_EQ(port.status, 0) << port.failure_detail;
  ASSERT_EQ(write(pty.master, "last", 4), 4);
  ASSERT_TRUE(readable(registered_fd()));
  // A result of 0 means that bytes are held; the call also fetches them from the device, which
  // must happen before the hang-up.
  ASSERT_EQ(rx_buffer_empty(port), 0);  // the bytes are in the port's buffer now
  pty.hang_up();
  std::string got;
  for (std::int16_t c; (c = read_byte(port)) >= 0;)
    got += static_cast<char>(c);
  EXPECT_EQ(got, "last") << "what the port had received is still read";
  // The loop has already consumed one failure; a further read must report it again.
  EXPECT_EQ(read_byte(port), SERIAL_FILE_IO_ERROR);
  EXPECT_EQ(port.status, SERIAL_FILE_IO_ERROR);
}

TEST(TermiosDeviceFailures, NearestStatusAndTheSystemsReason) {
  testing_support::FakePlatform fake;
  testing_support::TempDir dir;
  const std::string file = dir.write("not-a-tty", "x");
  struct Row {
    std::string path;
    std::int16_t status;
    std::string detail;
  } rows[] = {
      {dir.path() + "/missing", SERIAL_INVALID_PORT,
       dir.path() + "/missing: No such file or directory"},
      {file, SERIAL_NO_UART, file + ": Inappropriate ioctl for device (not a serial device)"},
      {dir.path(), SERIAL_NO_UART, dir.path() + ": Is a directory"},
  };
  // What is no terminal is never locked: another program's lock on it
  // (here our own, on another open file) changes nothing.
  const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not the process, so the port's own open of this path
  // would collide if it tried to lock. The expected status is still SERIAL_NO_UART.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  for (const Row& row : rows) {
    const SerialPort port = open_port(0, 9600, 'N', 8, 1, row.path);
    EXPECT_EQ(port.status, row.status) << row.path;
    EXPECT_EQ(port.failure_detail, row.detail);
  }
  close(held);
}

// A group is named for joining only when it is meant for serial lines;
// otherwise the owner is told and a udev rule suggested.
TEST(PermissionAdvice, NamesOnlyAGroupMeantForSerialLines) {
  const std::string rule_dialout = "KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\"";
  // dialout and uucp are joined by name. Other groups qualify only above gid_max: radio, 1001, is
  // joined with a limit of 999 but not with 1999. The number alone is not enough, as wheel with
  // 1005 and nogroup with 65534 are refused. A group without a name is given by its number.
  struct Row {
    const char* group;  // "" when the system knows no name for the number
    unsigned gid;
    unsigned gid_max;
    const char* system_group;  // the serial group the system has
    std::string first_line;
    std::string rule;  // "" when the advice is to join the group
  } rows[] = {
      {"dialout", 20, 999, "dialout",
       "Join group dialout: sudo usermod -aG dialout $USER, then log in again.", ""},
      {"uucp", 14, 999, "uucp", "Join group uucp: sudo usermod -aG uucp $USER, then log in again.",
       ""},
      {"radio", 1001, 999, "dialout",
       "Join group radio: sudo usermod -aG radio $USER, then log in again.", ""},
      {"", 2000, 999, "dialout", "Join group 2000: sudo usermod -aG 2000 $USER, then log in again.",
       ""},
      {"radio", 1001, 1999, "dialout",
       "/dev/ttyUSB0 belongs to root, group radio, mode 0660: not a group to join.", rule_dialout},
      {"root", 0, 999, "dialout",
       "/dev/ttyUSB0 belongs to root, group root, mode 0660: not a group to join.", rule_dialout},
      {"root", 0, 999, "uucp",
       "/dev/ttyUSB0 belongs to root, group root, mode 0660: not a group to join.",
       "KERNEL==\"ttyUSB0\", GROUP=\"uucp\", MODE=\"0660\""},
      {"tty", 5, 999, "dialout",
       "/dev/ttyUSB0 belongs to root, group tty, mode 0660: not a group to join.", rule_dialout},
      {"wheel", 1005, 999, "dialout",
       "/dev/ttyUSB0 belongs to root, group wheel, mode 0660: not a group to join.", rule_dialout},
      {"sudo", 27, 999, "dialout",
       "/dev/ttyUSB0 belongs to root, group sudo, mode 0660: not a group to join.", rule_dialout},
      {"nogroup", 65534, 999, "dialout",
       "/dev/ttyUSB0 belongs to root, group nogroup, mode 0660: not a group to join.",
       rule_dialout},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.group) + " " + std::to_string(row.gid));
    AccountNames names;
    names.user_name = [](unsigned uid) { return uid == 0 ? "root" : ""; };
    names.group_name = [&](unsigned gid) { return gid == row.gid ? row.group : ""; };
    names.group_exists = [&](const std::string& name) { return name == row.system_group; };
    // The mode is octal: 020000 marks a character device and 0660 gives owner and group read and
    // write access.
    DeviceFile device{"/dev/ttyUSB0", "ttyUSB0", 0, row.gid, 020660};
    const std::vector<std::string> advice = permission_advice(device, names, row.gid_max);
    ASSERT_FALSE(advice.empty());
    EXPECT_EQ(advice[0], row.first_line);
    // Advice to join is a single line. Otherwise there are four, with the refusal first, the rule
    // third and the command for joining the serial group fourth.
    if (row.rule.empty()) {
      EXPECT_EQ(advice.size(), 1u);
    } else {
      ASSERT_EQ(advice.size(), 4u);
      EXPECT_EQ(advice[2], row.rule);
      EXPECT_NE(advice[3].find("usermod -aG " + std::string(row.system_group)), std::string::npos);
    }
    for (const std::string& line : advice)
      EXPECT_EQ(line.find("-aG root"), std::string::npos) << line;
  }
}

TEST(PermissionAdvice, SystemGroupsEndWhereLoginDefsSays) {
  testing_support::TempDir dir;
  // A commented-out entry, a value that is no number and an empty text all fall back to 999, as
  // does a file that does not exist.
  const struct {
    const char* text;
    unsigned gid_max;
  } rows[] = {
      {"SYS_GID_MIN 100\nSYS_GID_MAX   1499\n", 1499},
      {"#SYS_GID_MAX 1499\n", 999},
      {"SYS_GID_MAX many\n", 999},
      {"", 999},
  };
  for (const auto& row : rows)
    EXPECT_EQ(system_gid_max(dir.write("login.defs", row.text)), row.gid_max) << row.text;
  EXPECT_EQ(system_gid_max(dir.path() + "/missing"), 999u);
}

// For 7200 both 4800 and 9600 are 2400 away, but the ratios are 1.5 and 1.33, so 9600 is chosen.
// For 400, 300 wins with 1.33 against 1.5 for 600. A speed of 1 ends at the lowest, 50.
TEST(StandardSpeeds, NearestByRatio) {
  struct Row {
    std::int32_t asked, set;
  } rows[] = {{9600, 9600}, {400, 300}, {7200, 9600}, {1, 50}, {110, 110}, {100000, 115200}};
  for (const Row& row : rows)
    EXPECT_EQ(nearest_standard_speed(row.asked), row.set) << row.asked;
}

}  // namespace
