// The configuration reader over any file contents, line by line as the
// configuration file is read: the site stays a place on the Earth, and a
// clock that is set is a time that is written and read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "orbit/orbit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavor::Settings settings;
  orbit::Site site;
  orbit::set_site_defaults(site);
  config::read_configuration_text(settings, site, {reinterpret_cast<const char*>(data), size});
  // The comparisons are false for a NaN too.
  if (!(site.latitude >= -90.0 && site.latitude <= 90.0) ||
      !(site.longitude >= -180.0 && site.longitude <= 180.0) ||
      !(site.height >= orbit::MIN_SITE_HEIGHT && site.height <= orbit::MAX_SITE_HEIGHT)) {
    std::abort();
  }
  if (settings.clock_set) {
    const std::string written = zavor::iso8601(settings.clock_start);
    zavor::CalendarTime read;
    if (!zavor::parse_calendar_time(written, read) ||
        zavor::calendar_seconds(read) != zavor::calendar_seconds(settings.clock_start)) {
      std::abort();
    }
  }
  return 0;
}
