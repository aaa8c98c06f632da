// Modem control: the serial link to the controller, its set-up dialogue and
// mode commands, and the synchronisation on the block stream.
#pragma once

#include <cstdint>

#include "platform/serial_port.h"

namespace modem {

inline constexpr std::int32_t WATCHDOG_MS = 30000;
inline constexpr std::int32_t REPLY_TIMEOUT_MS = 5000;

extern platform::SerialPort serial_port;

void open_link();
void start_controller();
void setup_controller();
void select_data_mode();
void select_morse_mode();
void select_rtty_mode();
void sync_link(std::int16_t repeat);
void check_watchdog(std::int32_t deadline, const char* routine);

}  // namespace modem
