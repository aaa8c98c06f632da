// The configuration reader over any file contents, line by line as
// read_configuration takes them: the site values stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavor::Settings settings;
  orbit::Site site;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  char line[driver::CONFIG_LINE_MAX];
  while (platform::next_line(text, line, sizeof line))
    driver::apply_configuration_line(settings, site, line);
  if (!std::isfinite(site.latitude) || !std::isfinite(site.longitude) ||
      !std::isfinite(site.height)) {
    std::abort();
  }
  if (settings.clock_set) (void)zavor::calendar_seconds(settings.clock_start);
  return 0;
}
