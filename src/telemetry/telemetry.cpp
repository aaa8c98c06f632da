/*
 * Draws the surroundings of each view: the keys panel first, then a cleared data window with a
 * titled box for the telemetry pages, or the message frame for text blocks. The latter selects the
 * data window again at its end.
 */
#include "telemetry/telemetry.h"

#include "screen/screen.h"

namespace telemetry {

// Frames only for now; the calibrated pages arrive with the telemetry work.
void draw_temperatures_page(const zavor::TelemetryBlock&) {
  screen::draw_keys_panel();
  screen::clear_data_window();
  screen::draw_box(1, 11, 80, 24, "Temperatures");
}
void draw_currents_and_voltages_page(const zavor::TelemetryBlock&) {
  screen::draw_keys_panel();
  screen::clear_data_window();
  screen::draw_box(1, 11, 80, 24, "Currents and Voltages");
}
void draw_communication_page(const zavor::TelemetryBlock&) {
  screen::draw_keys_panel();
  screen::clear_data_window();
  screen::draw_box(1, 11, 80, 24, "Communication");
}
void draw_text_block(const zavor::Block&) {
  screen::draw_keys_panel();
  screen::draw_message_frame();
  screen::select_data_window();
}

}  // namespace telemetry
