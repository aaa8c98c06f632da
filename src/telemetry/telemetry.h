// Telemetry presentation: the channel catalogue and calibrations of the
// telemetry block, the three telemetry pages and the text message blocks.
#pragma once

#include "shared/shared.h"

namespace telemetry {

void draw_temperatures_page(const zavor::TelemetryBlock& block);
void draw_currents_and_voltages_page(const zavor::TelemetryBlock& block);
void draw_communication_page(const zavor::TelemetryBlock& block);
void draw_text_block(const zavor::Block& block);

}  // namespace telemetry
