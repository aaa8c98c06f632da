// The real serial device: a POSIX terminal device (a UART, a USB adapter or
// a pseudo-terminal) driven through termios.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace platform {

// Opens the device of settings.path for exclusive use (TIOCEXCL and a lock),
// non-blocking and without becoming the controlling terminal, raw, with the
// given line; DTR and RTS on. The settings found are kept and put back when
// the device is closed and on every way out of the program.
OpenedDevice open_termios_device(const LineSettings& settings);

// Puts back the settings found at open on every termios device still open.
// Async-signal-safe; registered as a restorer by the first open.
void restore_serial_devices();

// The owner of a device file that could not be opened for want of
// permission, as the permission advice needs it.
struct DeviceFile {
  std::string path;         // as given
  std::string kernel_name;  // the name the kernel gave it (ttyUSB0), for a udev rule
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits
};

// The account names of the system; each gives "" (or false) when it does
// not know the number or name.
struct AccountNames {
  std::function<std::string(unsigned uid)> user_name;
  std::function<std::string(unsigned gid)> group_name;
  std::function<bool(const std::string& group)> group_exists;
};
AccountNames system_accounts();

// The highest group number of a system group: SYS_GID_MAX of the file in
// login.defs form, 999 when it sets none or cannot be read.
unsigned system_gid_max(const std::string& login_defs = "/etc/login.defs");

// What a user who may not open the device can do, in lines without line
// ends: join the device's group where that group is one for serial lines
// (dialout, uucp, or any that is not a system group), or else, as no
// privileged group is to be joined, a udev rule that gives the device to
// one.
std::vector<std::string> permission_advice(const DeviceFile& device, const AccountNames& names,
                                           unsigned gid_max);

// The standard line speed closest to the given one (by ratio).
std::int32_t nearest_standard_speed(std::int32_t speed);

}  // namespace platform
