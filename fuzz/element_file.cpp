// The element file reader over any file contents: every set it keeps is
// within its limits and propagates to finite look angles.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orbit/orbit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orbit::ElementFile file =
      orbit::read_element_text({reinterpret_cast<const char*>(data), size});
  if (file.sets.size() > static_cast<std::size_t>(orbit::MAX_ELEMENT_SETS)) std::abort();
  orbit::Site site;
  orbit::set_site_defaults(site);
  static const orbit::SiderealTable sidereal = orbit::build_sidereal_table();
  const orbit::SiteVectors observer = orbit::compute_site_vectors(site);
  for (const orbit::ElementSet& set : file.sets) {
    // At the epoch and a year on, when the decay has had its full effect.
    for (const double days_after : {0.0, 365.0}) {
      const zavor::LookAngles angles =
          orbit::propagate_set(set, observer, sidereal, set.epoch_day + days_after);
      if (!std::isfinite(angles.azimuth) || !std::isfinite(angles.elevation) ||
          !std::isfinite(angles.mean_anomaly)) {
        std::abort();
      }
    }
  }
  return 0;
}
