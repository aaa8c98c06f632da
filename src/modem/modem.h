// Modem control: the serial link to the controller, its set-up dialogue and
// mode commands, and the synchronisation on the block stream.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/serial_port.h"
#include "shared/shared.h"

namespace modem {

inline constexpr std::int32_t WATCHDOG_MS = 30000;
inline constexpr std::int32_t REPLY_TIMEOUT_MS = 5000;

// Texts that a controller's reply to MEM holds.
inline constexpr const char* REPLY_MARKERS[] = {"$A3", "$A2"};

// The link to the controller: the clock its time-outs and pauses run on,
// the port, the mode the controller was put in and whether one answered.
struct Link {
  explicit Link(platform::Clock& link_clock) : clock(link_clock) {}

  platform::Clock& clock;
  // How open_link gets the port's device; none: the system's serial device.
  platform::SerialDeviceOpener open_device;
  platform::SerialPort serial_port;
  std::string name;  // the line as the reports name it (line_name), set by open_link
  zavor::ModemMode modem_mode = zavor::MODE_MORSE;
  std::int16_t no_controller = 0;  // 1 when none is attached or it did not answer
  // Why, when no_controller is 1: the line's name and the reason, as in
  // "COM1: CTS is off".
  std::string no_controller_reason;
  // While a capture file is replayed the controller is set up only when a
  // mode command first needs it, so that browsing never waits for it.
  bool set_up_deferred = false;
};

// The line as reports name it: the DEVICE when one is set, else COM n.
std::string line_name(const zavor::Settings& settings);

// Each reports on the console it is given, and a failure ends the program
// with its message there; but while a capture file is replayed, a link
// that cannot be opened or set up leaves no_controller 1 with its reason
// (open_link then gives false) and the program goes on.
bool open_link(platform::Console& con, Link& link, const zavor::Settings& settings,
               bool replaying = false);
// Checks the controller's lines at once, then sets it up and selects data
// mode; while replaying, with the lines on, the set-up waits for the first
// mode command and the blocks are taken as in data mode meanwhile.
void start_controller(platform::Console& con, Link& link, const zavor::Settings& settings,
                      bool replaying = false);
void setup_controller(platform::Console& con, Link& link);
void select_data_mode(platform::Console& con, Link& link, const zavor::Settings& settings);
void select_morse_mode(platform::Console& con, Link& link);
void select_rtty_mode(platform::Console& con, Link& link);
// Waits for a quiet line (once, or until quiet when repeat is not 0) and
// starts the next block from its first byte; nothing while a capture file
// is replayed.
void sync_link(platform::Console& con, Link& link, zavor::BlockStore& blocks, bool replaying,
               std::int16_t repeat);
// Ends the program when the link's clock has passed the deadline.
void check_watchdog(platform::Console& con, Link& link, std::int32_t deadline, const char* routine);

}  // namespace modem
