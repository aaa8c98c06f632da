// The configuration reader over any file contents, line by line as
// the configuration file is read: the site values stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "orbit/orbit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavor::Settings settings;
  orbit::Site site;
  config::read_configuration_text(settings, site, {reinterpret_cast<const char*>(data), size});
  if (!std::isfinite(site.latitude) || !std::isfinite(site.longitude) ||
      !std::isfinite(site.height)) {
    std::abort();
  }
  if (settings.clock_set) (void)zavor::calendar_seconds(settings.clock_start);
  return 0;
}
