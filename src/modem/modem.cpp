#include "modem/modem.h"

#include "shared/shared.h"

// Placeholders until the modem work lands: no controller, replay only.
namespace modem {

platform::SerialPort serial_port;

void open_link() {}
void start_controller() {
  zavor::no_controller = 1;
}
void setup_controller() {}
void select_data_mode() {}
void select_morse_mode() {}
void select_rtty_mode() {}
void sync_link(std::int16_t) {
  if (zavor::replay_file != nullptr) return;
  zavor::block_fill = 0;
}
void check_watchdog(std::int32_t, const char*) {}

}  // namespace modem
