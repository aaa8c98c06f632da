// Telemetry pages in tests: the keys panel the program shows beside them,
// and the value that a drawn page shows for a field.
#pragma once

#include <string>

#include "screen/screen.h"
#include "telemetry/telemetry.h"

namespace testing_support {

// The panel of a run in data mode with a Q block seen: Communic., NaVigat.,
// Power, Temps, B/W/R and F10 Quit.
screen::KeysPanel data_mode_panel();

// The cells of the field's value on its page as drawn now: from the end of
// its label to the next field of the row (or the frame), blanks trimmed at
// both ends.
std::string drawn_value(const platform::Console& con, const telemetry::PageField& field);

// Draws the field's page from the readings.
void draw_page_of(platform::Console& con, const telemetry::PageField& field,
                  const telemetry::TelemetryReadings& readings, const screen::KeysPanel& panel);

// Blanks trimmed at both ends.
std::string trimmed(std::string_view text);

}  // namespace testing_support
