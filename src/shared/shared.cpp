#include "shared/shared.h"

#include <cstring>

namespace zavor {

void set_line_defaults(Settings& settings) {
  const Settings defaults;
  settings.com_port = defaults.com_port;
  settings.baud_rate = defaults.baud_rate;
  settings.parity = defaults.parity;
  settings.data_bits = defaults.data_bits;
  settings.stop_bits = defaults.stop_bits;
  settings.dsp_port = defaults.dsp_port;
}

BlockKind classify_block(const Block& block) {
  for (const BlockKindInfo& info : BLOCK_KIND_TABLE) {
    if (std::memcmp(block.data(), info.leading_text.data(), info.leading_text.size()) == 0) {
      return info.kind;
    }
  }
  return BLOCK_NONE;
}

}  // namespace zavor
