// Modem control: the serial link to the controller, its set-up dialogue and
// mode commands, and the synchronisation on the block stream.
#pragma once

#include <cstdint>

#include "platform/serial_port.h"
#include "shared/shared.h"

namespace modem {

inline constexpr std::int32_t WATCHDOG_MS = 30000;
inline constexpr std::int32_t REPLY_TIMEOUT_MS = 5000;

// Texts that a controller's reply to MEM holds.
inline constexpr const char* REPLY_MARKERS[] = {"$A3", "$A2"};

// The link to the controller: the port, the mode the controller was put in
// and whether one answered.
struct Link {
  platform::SerialPort serial_port;
  zavor::ModemMode modem_mode = zavor::MODE_MORSE;
  std::int16_t no_controller = 0;         // 1 when none is attached or it did not answer
  const char* no_controller_reason = "";  // why, when no_controller is 1
};

void open_link(Link& link, const zavor::Settings& settings);
void start_controller(Link& link, const zavor::Settings& settings);
void setup_controller(Link& link);
void select_data_mode(Link& link, const zavor::Settings& settings);
void select_morse_mode(Link& link);
void select_rtty_mode(Link& link);
// Waits for a quiet line (once, or until quiet when repeat is not 0) and
// starts the next block from its first byte; nothing while a capture file
// is replayed.
void sync_link(Link& link, zavor::BlockStore& blocks, bool replaying, std::int16_t repeat);
void check_watchdog(std::int32_t deadline, const char* routine);

}  // namespace modem
