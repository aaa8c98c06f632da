// A block of any 512 bytes (shorter inputs padded with blanks): its kind,
// its telemetry readings, the three pages and the text block drawn on the
// in-memory console. No page may show a number that is not finite.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "screen/screen.h"
#include "shared/shared.h"
#include "telemetry/telemetry.h"

namespace {

bool screen_shows_non_finite() {
  for (int row = 1; row <= platform::SCREEN_ROWS; ++row) {
    const std::string text = platform::console().text_at(1, row, platform::SCREEN_COLUMNS);
    if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavor::Block block;
  block.fill(' ');
  std::copy_n(data, std::min(size, block.size()), block.begin());
  const zavor::BlockKind kind = zavor::classify_block(block);
  if (kind < 0 || kind > zavor::BLOCK_NONE) std::abort();

  const screen::KeysPanel panel;
  const telemetry::TelemetryReadings readings = telemetry::read_telemetry(block);
  telemetry::for_each_shown_value(readings, [](const auto&, const telemetry::FieldValue& value) {
    if (value.numeric && !std::isfinite(value.number)) std::abort();
  });
  for (auto draw : {telemetry::draw_temperatures_page, telemetry::draw_currents_and_voltages_page,
                    telemetry::draw_communication_page}) {
    platform::console().reset();
    draw(readings, panel);
    if (screen_shows_non_finite()) std::abort();
  }
  platform::console().reset();
  telemetry::draw_text_block(block, panel);
  return 0;
}
