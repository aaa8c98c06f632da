#include "platform/serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/restore.h"

namespace platform {
namespace {

struct StandardSpeed {
  std::int32_t rate;
  speed_t code;
};

constexpr StandardSpeed STANDARD_SPEEDS[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

speed_t speed_code(std::int32_t rate) {
  for (const StandardSpeed& row : STANDARD_SPEEDS) {
    if (row.rate == rate) return row.code;
  }
  return B9600;
}

// The settings found at open, for every device that is open. The fd is
// published last, so that a signal handler sees either nothing or a whole
// entry.
constexpr int MAX_OPEN_DEVICES = 4;
struct SavedSettings {
  std::atomic<int> fd{-1};
  termios settings{};
};
SavedSettings saved_devices[MAX_OPEN_DEVICES];
std::atomic<bool> restorer_registered{false};

int claim_slot(int fd, const termios& settings) {
  for (int slot = 0; slot < MAX_OPEN_DEVICES; ++slot) {
    int expected = -1;
    // Reserve with an impossible descriptor until the settings are in.
    if (saved_devices[slot].fd.compare_exchange_strong(expected, -2)) {
      saved_devices[slot].settings = settings;
      saved_devices[slot].fd.store(fd);
      return slot;
    }
  }
  return -1;
}

void restore_slot(int slot) {
  const int fd = saved_devices[slot].fd.exchange(-1);
  if (fd < 0) return;
  // Unsent bytes are of no use any more, and with the handshake on they
  // could hold up the close for a long time.
  tcflush(fd, TCOFLUSH);
  tcsetattr(fd, TCSANOW, &saved_devices[slot].settings);
  ioctl(fd, TIOCNXCL);
}

// The status code nearest to a system error of the open.
std::int16_t open_status(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SERIAL_INVALID_PORT;
    case EBUSY:
    case EWOULDBLOCK:
      return SERIAL_IN_USE;
    case EACCES:
    case EPERM:
    case EROFS:
      return SERIAL_CONNECT_FAILURE;
    case ENOTTY:
    case EISDIR:
    case EIO:
    case EINVAL:
      return SERIAL_NO_UART;
    case ENOMEM:
      return SERIAL_NO_MEMORY;
    default:
      return SERIAL_GENERAL_ERROR;
  }
}

// Groups that are made for serial lines whatever their number.
constexpr const char* SERIAL_GROUPS[] = {"dialout", "uucp"};
// Groups never to be joined for a serial line, whatever their number: each
// gives far more than the line.
constexpr const char* PRIVILEGED_GROUPS[] = {"root",  "wheel", "sudo", "admin",  "adm",
                                             "staff", "disk",  "kmem", "shadow", "tty"};
// The overflow group that files of unknown owners show.
constexpr unsigned OVERFLOW_GID = 65534;
constexpr unsigned DEFAULT_SYS_GID_MAX = 999;

bool listed(const char* const* first, const char* const* last, const std::string& name) {
  return std::find_if(first, last, [&](const char* entry) { return name == entry; }) != last;
}

bool serial_group(const std::string& name, unsigned gid, unsigned gid_max) {
  if (gid == 0 || gid == OVERFLOW_GID) return false;
  if (listed(std::begin(PRIVILEGED_GROUPS), std::end(PRIVILEGED_GROUPS), name)) return false;
  if (listed(std::begin(SERIAL_GROUPS), std::end(SERIAL_GROUPS), name)) return true;
  return gid > gid_max;
}

std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777U);
  return text;
}

std::string name_or_number(const std::function<std::string(unsigned)>& lookup, unsigned id) {
  std::string name = lookup ? lookup(id) : std::string();
  return name.empty() ? std::to_string(id) : name;
}

std::vector<std::string> system_permission_advice(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  DeviceFile device;
  device.path = path;
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string target = resolved != nullptr ? resolved : path;
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  device.kernel_name = target.substr(target.find_last_of('/') + 1);
  device.uid = info.st_uid;
  device.gid = info.st_gid;
  device.mode = info.st_mode;
  return permission_advice(device, system_accounts(), system_gid_max());
}

OpenedDevice open_failure(int error, const std::string& path, const char* hint = nullptr) {
  OpenedDevice result;
  result.status = open_status(error);
  result.detail = path + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    result.advice = system_permission_advice(path);
  } else if (hint != nullptr) {
    result.detail += hint;
  }
  return result;
}

bool same_device(int fd, int other) {
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool is_own_terminal(int fd) {
  if (same_device(fd, STDIN_FILENO) || same_device(fd, STDOUT_FILENO)) return true;
  // The controlling terminal, under whatever name it was opened.
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

int transfer_status(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return 0;
  return SERIAL_FILE_IO_ERROR;
}

class TermiosDevice : public SerialDevice {
 public:
  TermiosDevice(int fd, int slot) : fd_(fd), slot_(slot) { register_input_fd(fd_); }
  ~TermiosDevice() override {
    unregister_input_fd(fd_);
    restore_slot(slot_);
    close(fd_);
  }
  TermiosDevice(const TermiosDevice&) = delete;
  TermiosDevice& operator=(const TermiosDevice&) = delete;

  int receive(std::uint8_t* data, int capacity) override {
    const ssize_t got = read(fd_, data, static_cast<std::size_t>(capacity));
    if (got > 0) return static_cast<int>(got);
    // With VMIN 1 an empty line gives EAGAIN; end of file means the line
    // was hung up (a USB adapter pulled out).
    if (got == 0) return SERIAL_FILE_IO_ERROR;
    return transfer_status(errno);
  }

  int transmit(const std::uint8_t* data, int count) override {
    const ssize_t sent = write(fd_, data, static_cast<std::size_t>(count));
    if (sent >= 0) return static_cast<int>(sent);
    return transfer_status(errno);
  }

  int modem_lines() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      // A pseudo-terminal has no modem lines.
      return errno == ENOTTY || errno == EINVAL ? SERIAL_NOT_SUPPORTED : SERIAL_FILE_IO_ERROR;
    }
    return ((bits & TIOCM_CTS) != 0 ? MODEM_CTS : 0) | ((bits & TIOCM_DSR) != 0 ? MODEM_DSR : 0);
  }

  int set_flow_control(bool xon_xoff, bool rts_cts) override {
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0) return SERIAL_FILE_IO_ERROR;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (xon_xoff) settings.c_iflag |= IXON | IXOFF;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (rts_cts) settings.c_cflag |= CRTSCTS;
    if (tcsetattr(fd_, TCSANOW, &settings) != 0) return SERIAL_FILE_IO_ERROR;
    return SERIAL_SUCCESS;
  }

  // With CRTSCTS the kernel drives RTS from its own buffer; the port layer
  // holds the sender back by leaving bytes in that buffer.
  void set_rts(bool) override {}

  // The line discipline's VMIN: poll reports the line readable only once
  // that many bytes wait (with VTIME 0); a non-blocking read still takes
  // whatever is there.
  void set_wake_threshold(int bytes) override {
    if (bytes == wake_threshold_) return;
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0) return;
    settings.c_cc[VMIN] = static_cast<cc_t>(bytes);
    if (tcsetattr(fd_, TCSANOW, &settings) == 0) wake_threshold_ = bytes;
  }

 private:
  int fd_;
  int slot_;
  int wake_threshold_ = 1;
};

tcflag_t size_flag(std::int16_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t parity_flags(char parity) {
  switch (parity) {
    case 'O':
      return PARENB | PARODD;
    case 'E':
      return PARENB;
    case 'M':
      return PARENB | PARODD | CMSPAR;
    case 'S':
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

}  // namespace

std::int32_t nearest_standard_speed(std::int32_t speed) {
  std::int32_t best = STANDARD_SPEEDS[0].rate;
  double best_distance = HUGE_VAL;
  for (const StandardSpeed& row : STANDARD_SPEEDS) {
    const double distance = std::fabs(std::log(static_cast<double>(row.rate) / speed));
    if (distance < best_distance) {
      best_distance = distance;
      best = row.rate;
    }
  }
  return best;
}

void restore_serial_devices() {
  for (int slot = 0; slot < MAX_OPEN_DEVICES; ++slot)
    restore_slot(slot);
}

AccountNames system_accounts() {
  AccountNames names;
  names.user_name = [](unsigned uid) -> std::string {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : "";
  };
  names.group_name = [](unsigned gid) -> std::string {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : "";
  };
  names.group_exists = [](const std::string& name) { return getgrnam(name.c_str()) != nullptr; };
  return names;
}

unsigned system_gid_max(const std::string& login_defs) {
  std::ifstream in(login_defs);
  std::string line;
  unsigned found = DEFAULT_SYS_GID_MAX;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    long long value = 0;
    if (words >> key && key == "SYS_GID_MAX" && words >> value && value > 0 &&
        value < OVERFLOW_GID) {
      found = static_cast<unsigned>(value);
    }
  }
  return found;
}

std::vector<std::string> permission_advice(const DeviceFile& device, const AccountNames& names,
                                           unsigned gid_max) {
  const std::string group = name_or_number(names.group_name, device.gid);
  if (serial_group(group, device.gid, gid_max)) {
    return {"Join group " + group + ": sudo usermod -aG " + group + " $USER, then log in again."};
  }
  // The group a rule gives the device to: the one this system has for
  // serial lines.
  std::string serial = SERIAL_GROUPS[0];
  for (const char* candidate : SERIAL_GROUPS) {
    if (names.group_exists && names.group_exists(candidate)) {
      serial = candidate;
      break;
    }
  }
  return {
      device.path + " belongs to " + name_or_number(names.user_name, device.uid) + ", group " +
          group + ", mode " + mode_text(device.mode) + ": not a group to join.",
      "A udev rule in /etc/udev/rules.d/70-serial.rules can give it to " + serial + ":",
      "KERNEL==\"" + device.kernel_name + "\", GROUP=\"" + serial + "\", MODE=\"0660\"",
      "then: sudo udevadm trigger; sudo usermod -aG " + serial + " $USER; log in again.",
  };
}

OpenedDevice open_termios_device(const LineSettings& line) {
  const int fd = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return open_failure(errno, line.path);
  auto give_up = [&](int error, const char* hint = nullptr) {
    close(fd);
    return open_failure(error, line.path, hint);
  };
  // Only a terminal device is locked: a lock on something else (/dev/null,
  // say) would keep every other program from it for nothing.
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    return give_up(errno, errno == ENOTTY ? " (not a serial device)" : nullptr);
  }
  // A second program gets EBUSY from the open (TIOCEXCL) or, running as
  // root, which TIOCEXCL lets through, the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return give_up(errno, errno == EWOULDBLOCK ? " (locked by another program)" : nullptr);
  }
  // The terminal the program itself runs in (/dev/tty, say) is no line to a
  // controller: the command words would land on the screen.
  if (is_own_terminal(fd)) return give_up(EBUSY, " (the terminal this program runs in)");

  if (!restorer_registered.exchange(true)) register_restorer(restore_serial_devices);
  const int slot = claim_slot(fd, found);
  if (slot < 0) {
    close(fd);
    OpenedDevice result;
    result.status = SERIAL_TOO_MANY_PORTS;
    return result;
  }
  auto device = std::make_shared<TermiosDevice>(fd, slot);

  ioctl(fd, TIOCEXCL);
  termios settings = found;
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD | size_flag(line.data_bits) | parity_flags(line.parity);
  if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  const speed_t speed = speed_code(nearest_standard_speed(line.speed));
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int error = errno;
    OpenedDevice result = open_failure(error, line.path);
    if (error == EINVAL) result.status = SERIAL_ILLEGAL_BAUD_RATE;
    return result;  // the device closes and puts the settings back
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // a pseudo-terminal has none: no matter

  OpenedDevice result;
  result.device = std::move(device);
  return result;
}

}  // namespace platform
