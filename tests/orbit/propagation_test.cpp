// Propagation to the look angles, and the status field that shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orbit/orbit.h"
#include "orbit/propagation_steps.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "shared/shared.h"
#include "support/fake_platform.h"

namespace {

using orbit::element_sets;
using zavor::sat_azimuth;
using zavor::sat_elevation;
using zavor::sat_mean_anomaly;

// An AO-13 orbit of 1994 (the values of the first set of reference_sets.txt).
orbit::ElementSet ao13_1994() {
  orbit::ElementSet set{};
  set.catalogue_number = 19216;
  set.epoch_year = 94;
  set.epoch_day = 225.61503472;
  set.inclination = 56.9923;
  set.raan = 231.5871;
  set.eccentricity = 0.7239812;
  set.arg_perigee = 224.1045;
  set.mean_anomaly = 48.2371;
  set.mean_motion = 2.09717543;
  set.decay = -0.00000154;
  set.epoch_revolution = 4532;
  return set;
}

class PropagationTest : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  void SetUp() override {
    orbit::build_sidereal_table();
    orbit::site_latitude = 50.81;
    orbit::site_longitude = 360 - 8.77;
    orbit::site_height = 20;
    orbit::compute_site_vectors();
    element_sets = {};
    element_sets[0] = ao13_1994();
    zavor::selected_set = 0;
    fake.clock.utc_base = {1994, 8, 21, 12, 0, 0};  // day 233.5
  }
  // Moves the clock on by whole seconds.
  void advance_seconds(int seconds) { fake.clock.now_ms += seconds * 1000; }
};

TEST_F(PropagationTest, AtTheEpochTheMeanAnomalyIsTheSetsOwn) {
  orbit::ElementSet& set = element_sets[0];
  set.epoch_day = 233.5;
  set.decay = 1e-4;  // no effect at the epoch
  const struct {
    double degrees;
    double shown;
  } rows[] = {{180, 128.0}, {90, 64.0}, {0, 0.0}, {48.2371, 48.2371 * 256 / 360}};
  for (const auto& row : rows) {
    set.mean_anomaly = row.degrees;
    orbit::propagate_set(0);
    EXPECT_NEAR(sat_mean_anomaly, row.shown, 1e-9) << row.degrees;
  }
  EXPECT_EQ(set.current_mean_motion, set.mean_motion);
  EXPECT_NEAR(set.semi_major_axis, std::cbrt(orbit::EARTH_GM / (set.mean_motion * set.mean_motion)),
              1e-9);
  EXPECT_NEAR(set.semi_major_axis, 25800, 100);
}

TEST_F(PropagationTest, MeanAnomalyWrapsAtPerigeeWithoutTheRevolutionCount) {
  orbit::ElementSet& set = element_sets[0];
  set.epoch_day = 233.5;
  set.decay = 0;
  set.mean_anomaly = 359.9;  // 255.93 units; 2.097 rev/day gain 0.373 units a minute
  orbit::propagate_set(0);
  EXPECT_NEAR(sat_mean_anomaly, 359.9 * 256 / 360, 1e-6);
  advance_seconds(60);
  orbit::propagate_set(0);
  EXPECT_NEAR(sat_mean_anomaly, 255.929 + 60 / 86400.0 * 2.09717543 * 256 - 256, 1e-3);
  EXPECT_GE(sat_mean_anomaly, 0.0);
}

TEST_F(PropagationTest, DecayGrowsTheMeanMotionAndTheRevolutionCount) {
  orbit::ElementSet& set = element_sets[0];
  set.epoch_day = 223.5;  // ten days before the clock
  set.decay = 0;
  orbit::propagate_set(0);
  const double steady = sat_mean_anomaly;
  EXPECT_EQ(set.current_mean_motion, set.mean_motion);

  set.decay = 1e-4;
  orbit::propagate_set(0);
  EXPECT_NEAR(set.current_mean_motion, set.mean_motion + 2 * 1e-4 * 10, 1e-12);
  // decay x dt^2 = 0.01 revolution more, 2.56 units.
  EXPECT_NEAR(std::fmod(sat_mean_anomaly - steady + 256, 256), 2.56, 1e-6);
}

TEST_F(PropagationTest, EpochYearSiderealAngleForEveryYear) {
  orbit::propagate_set(0);
  EXPECT_EQ(orbit::epoch_year_sidereal, orbit::year_start_sidereal[13].sidereal_angle);

  element_sets[0].epoch_year = 26;
  fake.clock.utc_base = {2026, 8, 21, 12, 0, 0};
  orbit::propagate_set(0);
  EXPECT_NEAR(orbit::epoch_year_sidereal, 0.2768755765, 1e-9);

  element_sets[0].epoch_year = 0;  // not the table's zeros, whatever stands there
  fake.clock.utc_base = {2000, 8, 21, 12, 0, 0};
  orbit::propagate_set(0);
  EXPECT_NEAR(orbit::epoch_year_sidereal, 0.2749504090, 1e-9);
}

TEST_F(PropagationTest, IndexOutsideTheTableChangesNothing) {
  sat_azimuth = 1.5;
  sat_elevation = 2.5;
  sat_mean_anomaly = 3.5;
  zavor::selected_set = orbit::MAX_ELEMENT_SETS;
  for (int index : {orbit::MAX_ELEMENT_SETS, -1}) {
    orbit::propagate_set(index);
    EXPECT_EQ(sat_azimuth, 1.5) << index;
    EXPECT_EQ(sat_elevation, 2.5) << index;
    EXPECT_EQ(sat_mean_anomaly, 3.5) << index;
  }
}

TEST_F(PropagationTest, BrokenEccentricityDoesNotHangThePropagation) {
  // "1e99999" in columns 27 to 33 reads as an infinite eccentricity.
  element_sets[0].eccentricity = std::numeric_limits<double>::infinity();
  orbit::propagate_set(0);
  SUCCEED();
}

TEST(Kepler, SolvesWithinTheTolerance) {
  const orbit::KeplerSolution circular = orbit::solve_kepler(1.234, 0.0);
  EXPECT_EQ(circular.repetitions, 1);
  EXPECT_EQ(circular.sin_e, std::sin(1.234));
  EXPECT_EQ(circular.cos_e, std::cos(1.234));

  for (double e : {0.01, 0.3, 0.72, 0.9}) {
    for (int step = 0; step < 64; ++step) {
      const double m = step * orbit::TWO_PI / 64;
      const orbit::KeplerSolution s = orbit::solve_kepler(m, e);
      double ecc_anomaly = std::atan2(s.sin_e, s.cos_e);
      if (ecc_anomaly < 0) ecc_anomaly += orbit::TWO_PI;
      const double residual = std::remainder(ecc_anomaly - e * s.sin_e - m, orbit::TWO_PI);
      EXPECT_LE(std::fabs(residual), orbit::KEPLER_TOLERANCE) << e << " " << m;
      EXPECT_LT(s.repetitions, 10) << e << " " << m;
    }
  }
  const orbit::KeplerSolution broken =
      orbit::solve_kepler(1.0, std::numeric_limits<double>::infinity());
  EXPECT_EQ(broken.repetitions, orbit::KEPLER_MAX_REPETITIONS);
}

TEST(LookAngles, AzimuthByQuadrantAndTheZenith) {
  const struct {
    const char* what;
    double north, east, up;
    double azimuth, elevation;
  } rows[] = {
      {"due north", 1, 0, 1, 0, 45},
      {"due east", 0, 1, 1, 90, 45},
      {"due south", -1, 0, 1, 180, 45},
      {"due west", 0, -1, 1, 270, 45},
      {"north-east", 1, 1, 0, 45, 0},
      {"south-east", -1, 1, 0, 135, 0},
      {"south-west", -1, -1, 0, 225, 0},
      {"north-west", 1, -1, 0, 315, 0},
      {"north below the horizon", 1, 0, -1, 0, -45},
      {"zenith", 0, 0, 1, 90, 90},
      {"nadir", 0, 0, -1, 90, -90},
  };
  for (const auto& row : rows) {
    const double range = std::sqrt(row.north * row.north + row.east * row.east + row.up * row.up);
    const orbit::LookAngles angles = orbit::look_angles(row.north, row.east, row.up, range);
    EXPECT_NEAR(angles.azimuth, row.azimuth, 1e-9) << row.what;
    EXPECT_NEAR(angles.elevation, row.elevation, 1e-9) << row.what;
  }
  // Rounding puts s a little above 1: still the zenith, not a failed root.
  const orbit::LookAngles over = orbit::look_angles(1e-12, 0, 1.0 + 4e-16, 1.0);
  EXPECT_NEAR(over.elevation, 90.0, 1e-9);
}

// Status fields computed independently by tests/orbit/reference_look_angles.py
// (Python, from the same definitions, with its own calendar, Julian date,
// arcsine and two-argument arctangent) for the sets of reference_sets.txt.
// Sites in both hemispheres on both sides of Greenwich; the second clock of
// each set lies in the year after its epoch.
struct ReferenceRow {
  const char* set;
  platform::CalendarTime clock;
  const char* site;
  double latitude, longitude_east, height;
  const char* field;
};

const ReferenceRow REFERENCE_ROWS[] = {
    // clang-format off
    {"AO13_1994", {1994, 8, 21, 12, 0, 0}, "Marburg", 50.81, 8.77, 20.0, "Az 42.5    Ele 13.5    MA 171.5"},
    {"AO13_1994", {1994, 8, 21, 12, 0, 0}, "BuenosAires", -34.6, -58.38, 25.0, "Az 353.1    Ele -79.7    MA 171.5"},
    {"AO13_1994", {1994, 8, 21, 12, 0, 0}, "Boulder", 40.015, -105.27, 1655.0, "Az 328.5    Ele -2.1    MA 171.5"},
    {"AO13_1994", {1994, 8, 21, 12, 0, 0}, "Sydney", -33.87, 151.21, 58.0, "Az 341.3    Ele -3.0    MA 171.5"},
    {"AO13_1994", {1995, 1, 10, 3, 25, 41}, "Marburg", 50.81, 8.77, 20.0, "Az 47.3    Ele 27.7    MA 175.5"},
    {"AO13_1994", {1995, 1, 10, 3, 25, 41}, "BuenosAires", -34.6, -58.38, 25.0, "Az 28.2    Ele -70.8    MA 175.5"},
    {"AO13_1994", {1995, 1, 10, 3, 25, 41}, "Boulder", 40.015, -105.27, 1655.0, "Az 342.7    Ele -2.5    MA 175.5"},
    {"AO13_1994", {1995, 1, 10, 3, 25, 41}, "Sydney", -33.87, 151.21, 58.0, "Az 333.9    Ele -15.0    MA 175.5"},
    {"AO13_2026", {2026, 12, 22, 14, 6, 0}, "Marburg", 50.81, 8.77, 20.0, "Az 297.3    Ele 22.3    MA 74.2"},
    {"AO13_2026", {2026, 12, 22, 14, 6, 0}, "BuenosAires", -34.6, -58.38, 25.0, "Az 343.6    Ele 3.0    MA 74.2"},
    {"AO13_2026", {2026, 12, 22, 14, 6, 0}, "Boulder", 40.015, -105.27, 1655.0, "Az 80.4    Ele 66.7    MA 74.2"},
    {"AO13_2026", {2026, 12, 22, 14, 6, 0}, "Sydney", -33.87, 151.21, 58.0, "Az 65.4    Ele -55.0    MA 74.2"},
    {"AO13_2026", {2027, 1, 5, 22, 47, 13}, "Marburg", 50.81, 8.77, 20.0, "Az 26.8    Ele 7.3    MA 105.7"},
    {"AO13_2026", {2027, 1, 5, 22, 47, 13}, "BuenosAires", -34.6, -58.38, 25.0, "Az 314.4    Ele -69.2    MA 105.7"},
    {"AO13_2026", {2027, 1, 5, 22, 47, 13}, "Boulder", 40.015, -105.27, 1655.0, "Az 318.1    Ele 11.3    MA 105.7"},
    {"AO13_2026", {2027, 1, 5, 22, 47, 13}, "Sydney", -33.87, 151.21, 58.0, "Az 357.6    Ele -1.2    MA 105.7"},
    // clang-format on
};

// The sets as lines of the element file (check digits by tools/make_elements).
std::string element_file_of(const std::string& set) {
  if (set == "AO13_1994") {
    return "AO-13\n"
           "1 19216U 88051B   94225.61503472 -.00000154  00000-0  10000-3 0  5981\n"
           "2 19216  56.9923 231.5871 7239812 224.1045  48.2371  2.09717543 45329\n";
  }
  return "AO-13\n"
         "1 19216U 88051B   26335.51234567  .00000012  00000-0  10000-4 0  4121\n"
         "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122\n";
}

TEST(StatusField, AgreesWithAnIndependentComputation) {
  for (const ReferenceRow& row : REFERENCE_ROWS) {
    const std::string what = std::string(row.set) + " at " + row.site + " on " +
                             std::to_string(row.clock.year) + "-" +
                             std::to_string(row.clock.month) + "-" + std::to_string(row.clock.day);
    testing_support::FakePlatform fake;
    testing_support::TempDir dir;
    fake.clock.utc_base = row.clock;
    dir.write(orbit::ELEMENT_FILE_NAME, element_file_of(row.set));
    orbit::read_element_file();
    zavor::selected_set = 0;
    ASSERT_EQ(element_sets[0].catalogue_number, orbit::TRACKED_CATALOGUE_NUMBER) << what;
    orbit::site_latitude = row.latitude;
    orbit::site_longitude = 360 - row.longitude_east;  // as start-up keeps it
    orbit::site_height = row.height;
    orbit::build_sidereal_table();
    orbit::compute_site_vectors();

    orbit::propagate_set(zavor::selected_set);
    screen::update_status_field();
    const std::string field = row.field;
    const std::string shown = platform::console().text_at(screen::STATUS_FIELD.left, 25, 41);
    EXPECT_EQ(shown, field + std::string(41 - field.size(), ' ')) << what;
  }
}

}  // namespace
