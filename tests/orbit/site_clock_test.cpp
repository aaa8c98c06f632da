// The site, the sidereal angle at the start of a year and the day number.
#include <gtest/gtest.h>

#include <cmath>

#include "orbit/orbit.h"

namespace {

// Checks the time and place values that propagation starts from: the sidereal angle at the start
// of a year, the day number of a clock time, and the vectors of a site. Day number and sidereal
// angle count from the same instant, January 0, so 1 January 0h is day 1.0. Expected values are
// constants or simple sums, so a mistake in the calendar or the ellipsoid shows here, apart from
// the orbit calculation. The tests share no state and can run in any order.
TEST(SiderealTable, HoldsTheYears1981To1999) {
  const orbit::SiderealTable table = orbit::build_sidereal_table();
  EXPECT_EQ(table.front().table_year, 81.0);
  EXPECT_NEAR(table.front().sidereal_angle, 0.27659747, 1e-8);
  EXPECT_EQ(table[13].table_year, 94.0);
  EXPECT_NEAR(table[13].sidereal_angle, 0.27619103, 1e-8);
  EXPECT_EQ(table.back().table_year, 99.0);
  // The index is the year less 81, so entry 13 is 1994. Angles are fractions of a turn, so 1.0
  // must appear as 0.0.
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].table_year, 81.0 + static_cast<double>(i));
    EXPECT_GE(table[i].sidereal_angle, 0.0);
    EXPECT_LT(table[i].sidereal_angle, 1.0);
  }
}

// The rule must also hold outside the table's years, hence 2000 to 2056. Across the leap year 2000
// the angle gains 366 x 0.0027379 less a whole turn, about 0.0020748, which takes 0.2749504 to
// 0.2770252.
TEST(SiderealTable, RuleGivesTheAngleOfAnyYear) {
  // From the Julian date of each year's January 0 by an independent route
  // (tests/orbit/reference_look_angles.py, sidereal_at_year_start).
  const struct {
    int year;
    double angle;
  } rows[] = {{1981, 0.2765974699}, {1994, 0.2761910275}, {2000, 0.2749504090},
              {2001, 0.2770252311}, {2026, 0.2768755765}, {2056, 0.2761485868}};
  for (const auto& row : rows) {
    EXPECT_NEAR(orbit::sidereal_angle_at_year_start(row.year), row.angle, 1e-9) << row.year;
  }
}

// The day number of the time for a selected set of the epoch year.
double at(zavor::CalendarTime time, double epoch_year) {
  // The braces zero the other fields, so the epoch year is the only input from the set.
  orbit::ElementSet set{};
  set.epoch_year = epoch_year;
  return orbit::day_number(time, &set);
}

// The days of the epoch year are added only when the clock is in the very next year: 15 January
// 1994, 6h, is 365 + 15.25 = 380.25 for epoch 93, but 15.25 for epoch 92 or a later epoch. Epoch
// years have two digits, so 99 to 0 must count as consecutive.
TEST(DayNumber, CountsFromJanuary0OfTheEpochYear) {
  const struct {
    const char* what;
    zavor::CalendarTime time;
    double epoch_year;
    double expected;
  } rows[] = {
      {"1 January 0h, epoch of the same year", {1994, 1, 1, 0, 0, 0}, 94, 1.0},
      {"1 March of a leap year, 12h", {1992, 3, 1, 12, 0, 0}, 92, 61.5},
      {"year after the epoch", {1994, 1, 15, 6, 0, 0}, 93, 380.25},
      {"two years after the epoch: current year only", {1994, 1, 15, 6, 0, 0}, 92, 15.25},
      {"year after a leap year epoch", {1993, 1, 10, 0, 0, 0}, 92, 376.0},
      {"minutes and seconds",
       {1994, 8, 21, 12, 34, 56},
       94,
       212 + 21 + 12 / 24.0 + 34 / 1440.0 + 56 / 86400.0},
      {"epoch later than the clock: current year", {1994, 2, 1, 0, 0, 0}, 95, 32.0},
      {"2000 is a leap year", {2000, 3, 1, 0, 0, 0}, 0, 61.0},
      {"bridge from 1999 into 2000", {2000, 1, 10, 0, 0, 0}, 99, 375.0},
      {"bridge from 2000 into 2001", {2001, 1, 1, 0, 0, 0}, 0, 367.0},
      {"bridge from 2026 into 2027", {2027, 1, 5, 12, 0, 0}, 26, 370.5},
      {"two years after a 2025 epoch: current year only", {2027, 1, 5, 12, 0, 0}, 25, 5.5},
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(at(row.time, row.epoch_year), row.expected, 1e-9) << row.what;
  }
}

// Midnight gives whole days, so exact comparison holds. The leap day counts from March on: 1 March
// 1996 is 59 + 1 + 1 = 61.
TEST(DayNumber, MonthsStartAtTheirDaysOfTheYear) {
  const int before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  for (int month = 1; month <= 12; ++month) {
    const double leap_day = month > 2 ? 1.0 : 0.0;
    EXPECT_EQ(at({1993, month, 1, 0, 0, 0}, 93), before_month[month - 1] + 1.0) << month;
    EXPECT_EQ(at({1996, month, 1, 0, 0, 0}, 96), before_month[month - 1] + 1.0 + leap_day) << month;
  }
}

TEST(DayNumber, WithoutASelectedSetCountsInTheCurrentYear) {
  EXPECT_DOUBLE_EQ(orbit::day_number({1994, 1, 15, 6, 0, 0}, nullptr), 15.25);
  // The same time for a selected set of 1993 is bridged.
  EXPECT_DOUBLE_EQ(at({1994, 1, 15, 6, 0, 0}, 93), 380.25);
}

TEST(SiteVectors, EquatorAndNinetyDegreesEast) {
  const orbit::SiteVectors greenwich = orbit::compute_site_vectors({0, 0, 0});
  EXPECT_NEAR(greenwich.x, 6378.14, 1e-9);
  EXPECT_NEAR(greenwich.y, 0.0, 1e-9);
  EXPECT_NEAR(greenwich.z, 0.0, 1e-9);
  EXPECT_NEAR(greenwich.radius, 6378.14, 1e-9);

  // Longitude is positive to the east, so 90 degrees turns the site from the x axis onto the y
  // axis.
  const orbit::SiteVectors east = orbit::compute_site_vectors({0, 90, 0});
  EXPECT_NEAR(east.x, 0.0, 1e-9);
  EXPECT_NEAR(east.y, 6378.14, 1e-9);
  EXPECT_NEAR(east.sin_lon, 1.0, 1e-12);
}

// The longitude is not 0, to show that it drops out at a pole. The sign of z must follow the
// latitude.
TEST(SiteVectors, PolesLieOnTheAxisOnTheirOwnSide) {
  const double polar_radius = 6378.14 * (1.0 - orbit::EARTH_FLATTENING);
  for (double latitude : {90.0, -90.0}) {
    const orbit::SiteVectors pole = orbit::compute_site_vectors({latitude, 8.77, 0});
    EXPECT_NEAR(pole.geocentric_latitude / orbit::DEG_TO_RAD, latitude, 1e-9) << latitude;
    EXPECT_NEAR(pole.z, std::copysign(polar_radius, latitude), 1e-9) << latitude;
    EXPECT_NEAR(std::hypot(pole.x, pole.y), 0.0, 1e-9) << latitude;
  }
}

TEST(SiteVectors, HeightAddsToTheRadiusAndGeocentricLatitudeIsSmaller) {
  const orbit::SiteVectors sea_level = orbit::compute_site_vectors({45, 0, 0});
  // Geocentric latitude of 45 degrees geodetic on this ellipsoid.
  EXPECT_NEAR(sea_level.geocentric_latitude / orbit::DEG_TO_RAD, 44.8076, 1e-4);
  const orbit::SiteVectors high = orbit::compute_site_vectors({45, 0, 1500});
  // Height is in metres and the radius in kilometres, so 1500 gives 1.5.
  EXPECT_NEAR(high.radius - sea_level.radius, 1.5, 1e-9);
}

TEST(SiteDefaults, MarburgEastPositive) {
  orbit::Site site;
  orbit::set_site_defaults(site);
  EXPECT_EQ(site.latitude, 50.81);
  EXPECT_EQ(site.longitude, 8.77);
  EXPECT_EQ(site.height, 20.0);
}

}  // namespace
