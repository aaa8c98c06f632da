// A block of any 512 bytes (shorter inputs padded with blanks): its kind,
// its telemetry readings, the three pages and the text block drawn on the
// in-memory console. Every number a page shows is finite. (The screen
// itself cannot be searched for "nan": the pages show the command bytes as
// they came.)
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/console.h"
#include "screen/screen.h"
#include "shared/shared.h"
#include "telemetry/telemetry.h"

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
  platform::Console con;
  for (auto draw : {telemetry::draw_temperatures_page, telemetry::draw_currents_and_voltages_page,
                    telemetry::draw_communication_page}) {
    con.reset();
    draw(con, readings, panel);
  }
  con.reset();
  telemetry::draw_text_block(con, block, panel);
  return 0;
}
