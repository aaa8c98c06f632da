/*
 * Loads the element sets and the site into a tracking state, then gives the look angles from it
 * for a given second. Each way out of loading leaves either an error line or the tracking, so
 * callers test the tracking before they have it updated.
 */
#include "decode/position.h"

#include <cstdio>
#include <utility>

#include "config/config.h"

namespace decode {

PositionSource load_position_source(const char* elements_path, const char* config_path) {
  PositionSource source;
  config::ElementFileRead file = config::read_element_file(elements_path);
  if (!file.opened) {
    source.error = std::string(elements_path) + ": cannot read the element file";
    return source;
  }
  source.element_report = std::move(file.report);
  // The built-in site, then what the configuration file says, as start-up
  // takes it.
  orbit::Site site;
  orbit::set_site_defaults(site);
  if (config_path != nullptr) {
    // Only the site is used further on; the settings end with this block.
    zavor::Settings settings;
    if (!config::read_configuration_file(settings, site, config_path).ok()) {
      source.error = std::string(config_path) + ": cannot read the configuration file";
      return source;
    }
  }
  orbit::Tracking tracking = orbit::make_tracking(std::move(file.sets), site);
  if (!tracking.position_available()) {
    char number[32];
    std::snprintf(number, sizeof number, "%.0f", orbit::TRACKED_CATALOGUE_NUMBER);
    source.error = std::string(elements_path) + ": no element set with catalogue number " + number;
    return source;
  }
  source.tracking = std::move(tracking);
  return source;
}

zavor::LookAngles position_at(orbit::Tracking& tracking, std::int64_t unix_seconds) {
  // Overwrites the angles held in tracking; the caller gets a copy, which the next call leaves
  // alone.
  orbit::update_position(tracking, zavor::calendar_time(unix_seconds));
  return tracking.look_angles;
}

}  // namespace decode
