// The observer's site and the clock: the site's position in the Earth-fixed
// frame, the Greenwich sidereal angle at the start of a year, and a UTC
// time as a day number in the count of the elements' epoch.
#include <cmath>

#include "orbit/orbit.h"

namespace orbit {

namespace {

// The whole part: the largest integer not greater than the value.
double whole(double value) {
  return std::floor(value);
}

// Day count of January 0 of a year: the Julian date minus 1720994.5, so
// that noon of 1 January 2000 is 730550.5.
double day_count_of_year_start(int year) {
  const double century = whole((year - 1) / 100.0);
  return 2.0 - century + whole(century / 4.0) + whole(365.25 * (year - 1)) + 428.0;
}

int days_in_year(int year) {
  return year % 4 == 0 ? 366 : 365;
}

}  // namespace

double sidereal_angle_at_year_start(int year) {
  const double t = (day_count_of_year_start(year) - 730550.5) / 36525.0;
  // Greenwich mean sidereal time at 0h UT (IAU 1982) in revolutions.
  const double g = ((-7.1759593e-11 * t + 1.07759259e-06) * t + 100.002139) * t + 0.279057273;
  return g - whole(g);
}

void set_site_defaults(Site& site) {
  site.latitude = DEFAULT_SITE_LATITUDE;
  site.longitude = DEFAULT_SITE_LONGITUDE_EAST;
  site.height = DEFAULT_SITE_HEIGHT;
}

SiderealTable build_sidereal_table() {
  SiderealTable table{};
  for (int i = 0; i < SIDEREAL_TABLE_YEARS; ++i) {
    const int year = SIDEREAL_TABLE_FIRST_YEAR + i;
    table[static_cast<std::size_t>(i)] = {static_cast<double>(year - 1900),
                                          sidereal_angle_at_year_start(year)};
  }
  return table;
}

SiteVectors compute_site_vectors(const Site& site) {
  const double f = EARTH_FLATTENING;
  const double lat = site.latitude * DEG_TO_RAD;
  SiteVectors v{};
  v.sin_lat = std::sin(lat);
  v.cos_lat = std::cos(lat);
  v.sin_lon = std::sin(site.longitude * DEG_TO_RAD);
  v.cos_lon = std::cos(site.longitude * DEG_TO_RAD);
  v.radius =
      EARTH_RADIUS * ((1.0 - f / 2.0) + (f / 2.0) * std::cos(2.0 * lat)) + site.height / 1000.0;
  // At a pole the cosine is a rounding residue of either sign; the quadrant
  // of the two arguments keeps the geocentric latitude on the site's side.
  v.geocentric_latitude = std::atan2((1.0 - f) * (1.0 - f) * v.sin_lat, v.cos_lat);
  v.z = std::sin(v.geocentric_latitude) * v.radius;
  v.x = std::cos(v.geocentric_latitude) * v.radius * v.cos_lon;
  v.y = std::cos(v.geocentric_latitude) * v.radius * v.sin_lon;
  return v;
}

double day_number(const zavor::CalendarTime& now, const ElementSet* selected) {
  // Days before the month in a common year.
  double days = whole(30.55 * (now.month + 2)) - 2.0 * whole(0.1 * (now.month + 7)) - 91.0;
  if (now.month > 2 && now.year % 4 == 0) days += 1.0;
  // Only the year right after the epoch's is bridged; without a selected set
  // the count stays in the current year.
  if (selected != nullptr && full_epoch_year(selected->epoch_year) == now.year - 1) {
    days += days_in_year(now.year - 1);
  }
  return days + now.day + now.hour / 24.0 + now.minute / 1440.0 + now.second / 86400.0;
}

}  // namespace orbit
