#include "decode/position.h"

#include <cstdio>

#include "driver/driver.h"

namespace decode {

PositionSource load_position_source(const char* elements_path, const char* config_path) {
  PositionSource source;
  orbit::ElementFile file = orbit::read_element_file(elements_path);
  if (!file.opened) {
    source.error = std::string(elements_path) + ": cannot read the element file";
    return source;
  }
  source.element_report = std::move(file.report);
  orbit::Tracking tracking;
  tracking.element_sets = std::move(file.sets);
  tracking.selected_set = orbit::find_set(tracking.element_sets, orbit::TRACKED_CATALOGUE_NUMBER);
  if (!tracking.position_available()) {
    char number[32];
    std::snprintf(number, sizeof number, "%.0f", orbit::TRACKED_CATALOGUE_NUMBER);
    source.error = std::string(elements_path) + ": no element set with catalogue number " + number;
    return source;
  }
  // As start-up does it: the built-in site, then what the configuration
  // file says, the longitude turned to degrees west either way.
  orbit::set_site_defaults(tracking.site);
  if (config_path == nullptr) {
    driver::turn_longitude_west(tracking.site);
  } else {
    zavor::Settings settings;
    if (!driver::read_configuration_file(settings, tracking.site, config_path).ok()) {
      source.error = std::string(config_path) + ": cannot read the configuration file";
      return source;
    }
  }
  tracking.sidereal = orbit::build_sidereal_table();
  tracking.observer = orbit::compute_site_vectors(tracking.site);
  source.tracking = std::move(tracking);
  return source;
}

zavor::LookAngles position_at(orbit::Tracking& tracking, std::int64_t unix_seconds) {
  orbit::update_position(tracking, zavor::calendar_time(unix_seconds));
  return tracking.look_angles;
}

}  // namespace decode
