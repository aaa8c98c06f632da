// The real serial device: a POSIX terminal device (a UART, a USB adapter or
// a pseudo-terminal) driven through termios.
#pragma once

#include <cstdint>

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

// The standard line speed closest to the given one (by ratio).
std::int32_t nearest_standard_speed(std::int32_t speed);

}  // namespace platform
