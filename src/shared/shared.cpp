#include "shared/shared.h"

namespace zavor {

void set_line_defaults() {
  com_port = 0;
  baud_rate = 9600;
  parity = 'N';
  data_bits = 8;
  stop_bits = 1;
  dsp_port = 1;
}

void reset_shared_state() {
  set_line_defaults();
  device_path.clear();
  if (replay_file != nullptr) std::fclose(replay_file);
  replay_file = nullptr;
  replay_path.clear();
  selected_set = 0;
  incoming_block = {};
  block_fill = 0;
  block_copy = {};
  block_seen = {};
  block_kind = BLOCK_NONE;
  text_page = 0;
  telemetry_page = PAGE_DEFAULT;
  replay_offset = 0;
  modem_mode = MODE_MORSE;
  no_controller = 0;
  sat_azimuth = 0.0;
  sat_elevation = 0.0;
  sat_mean_anomaly = 0.0;
  position_available = true;
}

}  // namespace zavor
