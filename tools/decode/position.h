// The tracked satellite's position at the blocks' times: the element set
// and the site that the program itself would use, put through the
// propagation behind its status field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orbit/orbit.h"
#include "shared/shared.h"

namespace decode {

// What loading the element file and the site gave: the tracking state, or
// the reason there is none as a line for the user.
struct PositionSource {
  std::optional<orbit::Tracking> tracking;
  std::string error;
  std::string element_report;  // what the element file reader found faulty
};

// The set of orbit::TRACKED_CATALOGUE_NUMBER from the element file, the
// site from the configuration file, or the built-in site when config_path
// is null.
PositionSource load_position_source(const char* elements_path, const char* config_path);

// The look angles at the time, as the status field would show them with the
// calendar clock at that second.
zavor::LookAngles position_at(orbit::Tracking& tracking, std::int64_t unix_seconds);

}  // namespace decode
