// Propagation to the look angles: a function of the set, the observer, the
// sidereal table and the day number, and the tracking state it updates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "config/config.h"
#include "orbit/orbit.h"
#include "orbit/propagation_steps.h"
#include "support/fake_platform.h"

namespace {

// The sets of reference_sets.txt: what the reader makes of AO13_1994_LINES
// and AO13_2026_LINES. The 2026 set has a five-digit revolution number that
// the mean motion runs on into.
constexpr orbit::ElementSet AO13_1994{.name = "AO-13",
                                      .catalogue_number = 19216,
                                      .epoch_year = 94,
                                      .epoch_day = 225.61503472,
                                      .inclination = 56.9923,
                                      .raan = 231.5871,
                                      .eccentricity = 0.7239812,
                                      .arg_perigee = 224.1045,
                                      .mean_anomaly = 48.2371,
                                      .mean_motion = 2.09717543,
                                      .decay = -0.00000154,
                                      .epoch_revolution = 4532};
constexpr orbit::ElementSet AO13_2026{.name = "AO-13",
                                      .catalogue_number = 19216,
                                      .epoch_year = 26,
                                      .epoch_day = 335.51234567,
                                      .inclination = 57.1834,
                                      .raan = 193.4570,
                                      .eccentricity = 0.7201450,
                                      .arg_perigee = 248.3210,
                                      .mean_anomaly = 31.0457,
                                      .mean_motion = 2.09742183295122,
                                      .decay = 0.00000012,
                                      .epoch_revolution = 29512};

// The sets as lines of the element file (check digits by tools/make_elements).
const char* const AO13_1994_LINES =
    "AO-13\n"
    "1 19216U 88051B   94225.61503472 -.00000154  00000-0  10000-3 0  5981\n"
    "2 19216  56.9923 231.5871 7239812 224.1045  48.2371  2.09717543 45329\n";
const char* const AO13_2026_LINES =
    "AO-13\n"
    "1 19216U 88051B   26335.51234567  .00000012  00000-0  10000-4 0  4121\n"
    "2 19216  57.1834 193.4570 7201450 248.3210  31.0457  2.09742183295122\n";

const orbit::SiderealTable SIDEREAL = orbit::build_sidereal_table();
// Marburg.
const orbit::SiteVectors MARBURG = orbit::compute_site_vectors({50.81, 8.77, 20});

// The look angles of the set at the UTC time, seen from Marburg.
zavor::LookAngles angles_at(const orbit::ElementSet& set, const zavor::CalendarTime& time) {
  return orbit::propagate_set(set, MARBURG, SIDEREAL, orbit::day_number(time, &set));
}

// 21 August 1994, 12h UTC: day 233.5.
constexpr zavor::CalendarTime NOON_1994_08_21{1994, 8, 21, 12, 0, 0};

TEST(Propagation, AtTheEpochTheMeanAnomalyIsTheSetsOwn) {
  orbit::ElementSet set = AO13_1994;
  set.epoch_day = 233.5;
  set.decay = 1e-4;  // no effect at the epoch
  const struct {
    double degrees;
    double shown;
  } rows[] = {{180, 128.0}, {90, 64.0}, {0, 0.0}, {48.2371, 48.2371 * 256 / 360}};
  for (const auto& row : rows) {
    set.mean_anomaly = row.degrees;
    EXPECT_NEAR(angles_at(set, NOON_1994_08_21).mean_anomaly, row.shown, 1e-9) << row.degrees;
  }
  const orbit::OrbitSize size = orbit::orbit_size(set, 233.5);
  EXPECT_EQ(size.mean_motion, set.mean_motion);
  EXPECT_NEAR(size.semi_major_axis,
              std::cbrt(orbit::EARTH_GM / (set.mean_motion * set.mean_motion)), 1e-9);
  EXPECT_NEAR(size.semi_major_axis, 25800, 100);
}

TEST(Propagation, MeanAnomalyWrapsAtPerigeeWithoutTheRevolutionCount) {
  orbit::ElementSet set = AO13_1994;
  set.epoch_day = 233.5;
  set.decay = 0;
  set.mean_anomaly = 359.9;  // 255.93 units; 2.097 rev/day gain 0.373 units a minute
  EXPECT_NEAR(angles_at(set, NOON_1994_08_21).mean_anomaly, 359.9 * 256 / 360, 1e-6);
  const double minute_later = angles_at(set, {1994, 8, 21, 12, 1, 0}).mean_anomaly;
  EXPECT_NEAR(minute_later, 255.929 + 60 / 86400.0 * 2.09717543 * 256 - 256, 1e-3);
  EXPECT_GE(minute_later, 0.0);
}

TEST(Propagation, DecayGrowsTheMeanMotionAndTheRevolutionCount) {
  orbit::ElementSet set = AO13_1994;
  set.epoch_day = 223.5;  // ten days before the time
  set.decay = 0;
  const double steady = angles_at(set, NOON_1994_08_21).mean_anomaly;
  EXPECT_EQ(orbit::orbit_size(set, 233.5).mean_motion, set.mean_motion);

  set.decay = 1e-4;
  const double decaying = angles_at(set, NOON_1994_08_21).mean_anomaly;
  EXPECT_NEAR(orbit::orbit_size(set, 233.5).mean_motion, set.mean_motion + 2 * 1e-4 * 10, 1e-12);
  // decay x dt^2 = 0.01 revolution more, 2.56 units.
  EXPECT_NEAR(std::fmod(decaying - steady + 256, 256), 2.56, 1e-6);
}

TEST(Propagation, EpochYearSiderealAngleForEveryYear) {
  orbit::ElementSet set = AO13_1994;
  EXPECT_EQ(orbit::epoch_year_sidereal(set, SIDEREAL), SIDEREAL[13].sidereal_angle);
  set.epoch_year = 26;
  EXPECT_NEAR(orbit::epoch_year_sidereal(set, SIDEREAL), 0.2768755765, 1e-9);
  set.epoch_year = 0;  // not the table's zeros, whatever stands there
  EXPECT_NEAR(orbit::epoch_year_sidereal(set, orbit::SiderealTable{}), 0.2749504090, 1e-9);
}

// The same inputs give the same angles, whatever was propagated in between.
TEST(Propagation, DependsOnItsArgumentsAlone) {
  const orbit::ElementSet set = AO13_1994;
  const zavor::LookAngles first = angles_at(set, NOON_1994_08_21);
  angles_at(AO13_2026, {2026, 12, 22, 14, 6, 0});
  const zavor::LookAngles again = angles_at(set, NOON_1994_08_21);
  EXPECT_EQ(first.azimuth, again.azimuth);
  EXPECT_EQ(first.elevation, again.elevation);
  EXPECT_EQ(first.mean_anomaly, again.mean_anomaly);
}

bool finite(const zavor::LookAngles& angles) {
  return std::isfinite(angles.azimuth) && std::isfinite(angles.elevation) &&
         std::isfinite(angles.mean_anomaly);
}

TEST(Propagation, BrokenSetsEndWithFiniteAngles) {
  // The reader stores none of these; the propagation of one made by hand
  // must still end, and with numbers that can be shown.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double orbit::ElementSet::*field;
    double value;
  } rows[] = {
      // "1e99999" in columns 27 to 33 reads as an infinite eccentricity.
      {"infinite eccentricity", &orbit::ElementSet::eccentricity, inf},
      {"infinite revolution number", &orbit::ElementSet::epoch_revolution, inf},
      {"undefined right ascension", &orbit::ElementSet::raan,
       std::numeric_limits<double>::quiet_NaN()},
      {"mean motion 0", &orbit::ElementSet::mean_motion, 0.0},
      {"infinite decay", &orbit::ElementSet::decay, inf},
  };
  const double mean_anomaly = angles_at(AO13_1994, NOON_1994_08_21).mean_anomaly;
  for (const auto& row : rows) {
    orbit::ElementSet set = AO13_1994;
    set.*row.field = row.value;
    const zavor::LookAngles broken = angles_at(set, NOON_1994_08_21);
    EXPECT_TRUE(finite(broken)) << row.what;
  }
  // The mean anomaly does not depend on the eccentricity.
  orbit::ElementSet set = AO13_1994;
  set.eccentricity = inf;
  EXPECT_EQ(angles_at(set, NOON_1994_08_21).mean_anomaly, mean_anomaly);
}

// A set whose decay takes its mean motion down to 0 and below within the
// days the clock can count gives finite angles all the way; the mean motion
// is held at its floor.
TEST(Propagation, DecayedOrbitGivesFiniteAngles) {
  orbit::ElementSet set = AO13_1994;
  set.mean_motion = 1.0;
  set.decay = -0.5;  // the mean motion falls by 1 rev/day each day
  set.epoch_day = 232.5;
  const struct {
    const char* what;
    zavor::CalendarTime time;
    double mean_motion;
  } rows[] = {
      {"half a day on", {1994, 8, 21, 0, 0, 0}, 0.5},
      {"at the floor", {1994, 8, 21, 11, 45, 36}, orbit::MIN_CURRENT_MEAN_MOTION},
      {"exactly 0", NOON_1994_08_21, orbit::MIN_CURRENT_MEAN_MOTION},
      {"negative", {1994, 8, 22, 12, 0, 0}, orbit::MIN_CURRENT_MEAN_MOTION},
      {"far below, in the year after", {1995, 8, 20, 0, 0, 0}, orbit::MIN_CURRENT_MEAN_MOTION},
  };
  for (const auto& row : rows) {
    const double day = orbit::day_number(row.time, &set);
    EXPECT_NEAR(orbit::orbit_size(set, day).mean_motion, row.mean_motion, 1e-9) << row.what;
    EXPECT_TRUE(std::isfinite(orbit::orbit_size(set, day).semi_major_axis)) << row.what;
    const zavor::LookAngles angles = angles_at(set, row.time);
    EXPECT_TRUE(finite(angles)) << row.what;
    EXPECT_GE(angles.azimuth, 0.0) << row.what;
    EXPECT_LT(angles.azimuth, 360.0) << row.what;
    EXPECT_LE(std::fabs(angles.elevation), 90.0) << row.what;
  }
}

// Corners of what the reader stores, each at times a year apart on either
// side of the epoch: every angle finite and in its range.
TEST(Propagation, StoredExtremesGiveFiniteAngles) {
  const struct {
    const char* what;
    double eccentricity, mean_motion, decay, inclination, epoch_day;
  } rows[] = {
      {"nearly parabolic", 0.9999999, 0.01, 0.0, 63.4, 1.0},
      {"grazing, fast decay", 0.0, 17.0, 1.0, 180.0, 366.99},
      {"grazing, fast rise", 0.0, 17.0, -1.0, 0.0, 1.0},
      {"circular equatorial", 0.0, 1.0027, 0.0, 0.0, 200.0},
      {"eccentric with decay", 0.9999999, 16.0, 1.0, 90.0, 366.99},
  };
  const zavor::CalendarTime times[] = {
      {1994, 1, 1, 0, 0, 0}, {1994, 12, 31, 23, 59, 59}, {1995, 12, 31, 23, 59, 59}};
  for (const auto& row : rows) {
    orbit::ElementSet set = AO13_1994;
    set.eccentricity = row.eccentricity;
    set.mean_motion = row.mean_motion;
    set.decay = row.decay;
    set.inclination = row.inclination;
    set.epoch_day = row.epoch_day;
    for (const zavor::CalendarTime& time : times) {
      const zavor::LookAngles angles = angles_at(set, time);
      EXPECT_TRUE(finite(angles)) << row.what << " " << time.year;
      EXPECT_GE(angles.mean_anomaly, 0.0) << row.what;
      EXPECT_LT(angles.mean_anomaly, 256.0) << row.what;
    }
  }
}

class UpdatePositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracking.element_sets = {AO13_2026, AO13_1994};
    tracking.site = {50.81, 8.77, 20};
    tracking.observer = MARBURG;
    tracking.sidereal = SIDEREAL;
  }
  orbit::Tracking tracking;
};

TEST_F(UpdatePositionTest, StoresTheAnglesOfTheSelectedSet) {
  tracking.selected_set = 1;
  ASSERT_TRUE(tracking.position_available());
  orbit::update_position(tracking, NOON_1994_08_21);
  const zavor::LookAngles expected = angles_at(AO13_1994, NOON_1994_08_21);
  EXPECT_EQ(tracking.look_angles.azimuth, expected.azimuth);
  EXPECT_EQ(tracking.look_angles.elevation, expected.elevation);
  EXPECT_EQ(tracking.look_angles.mean_anomaly, expected.mean_anomaly);
}

TEST_F(UpdatePositionTest, WithoutASelectedSetChangesNothing) {
  tracking.look_angles = {1.5, 2.5, 3.5};
  for (int index : {-1, 2, orbit::MAX_ELEMENT_SETS}) {
    tracking.selected_set = index;
    EXPECT_EQ(tracking.position_available(), index >= 0) << index;
    orbit::update_position(tracking, NOON_1994_08_21);
    EXPECT_EQ(tracking.look_angles.azimuth, 1.5) << index;
    EXPECT_EQ(tracking.look_angles.elevation, 2.5) << index;
    EXPECT_EQ(tracking.look_angles.mean_anomaly, 3.5) << index;
  }
}

// Start-up and the decoder make their tracking alike: the first set of the
// tracked satellite, seen from the site as given.
TEST(MakeTracking, SelectsTheTrackedSetSeenFromTheSite) {
  orbit::ElementSet other = AO13_1994;
  other.catalogue_number = 12345;
  const orbit::Site boulder{40.015, -105.27, 1655.0};
  orbit::Tracking tracking = orbit::make_tracking({other, AO13_2026, AO13_1994}, boulder);
  ASSERT_EQ(tracking.selected_set, 1);
  EXPECT_EQ(tracking.site.longitude, -105.27);
  orbit::update_position(tracking, NOON_1994_08_21);
  const zavor::LookAngles expected =
      orbit::propagate_set(AO13_2026, orbit::compute_site_vectors(boulder), SIDEREAL,
                           orbit::day_number(NOON_1994_08_21, &AO13_2026));
  EXPECT_EQ(tracking.look_angles.azimuth, expected.azimuth);
  EXPECT_EQ(tracking.look_angles.elevation, expected.elevation);
  EXPECT_EQ(tracking.look_angles.mean_anomaly, expected.mean_anomaly);

  EXPECT_FALSE(orbit::make_tracking({other}, boulder).position_available());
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

TEST(LookDirection, AzimuthByQuadrantAndTheZenith) {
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
    const orbit::Direction angles = orbit::look_direction(row.north, row.east, row.up, range);
    EXPECT_NEAR(angles.azimuth, row.azimuth, 1e-9) << row.what;
    EXPECT_NEAR(angles.elevation, row.elevation, 1e-9) << row.what;
  }
  // A hair west of north is not a whole turn.
  const orbit::Direction hair = orbit::look_direction(1.0, -1e-18, 0.0, 1.0);
  EXPECT_GE(hair.azimuth, 0.0);
  EXPECT_LT(hair.azimuth, 360.0);
  // Rounding puts s a little above 1: still the zenith, not a failed root.
  const orbit::Direction over = orbit::look_direction(1e-12, 0, 1.0 + 4e-16, 1.0);
  EXPECT_NEAR(over.elevation, 90.0, 1e-9);
}

// Look angles, as the status field shows them, computed independently by
// tests/orbit/reference_look_angles.py (Python, from the same definitions,
// with its own calendar, Julian date, arcsine and two-argument arctangent)
// for the sets of reference_sets.txt. Sites in both hemispheres on both
// sides of Greenwich; the second time of each set lies in the year after its
// epoch.
struct ReferenceRow {
  const char* set;
  zavor::CalendarTime clock;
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

// The sets of the rows are those the reader makes of the lines that the
// reference computation reads.
TEST(ReferenceSets, AreWhatTheReaderMakesOfTheirLines) {
  testing_support::TempDir dir;
  const struct {
    const char* lines;
    orbit::ElementSet set;
  } rows[] = {{AO13_1994_LINES, AO13_1994}, {AO13_2026_LINES, AO13_2026}};
  for (const auto& row : rows) {
    const std::string path = dir.write("reference.2ln", row.lines);
    const config::ElementFileRead file = config::read_element_file(path.c_str());
    ASSERT_EQ(file.sets.size(), 1u) << row.lines;
    const orbit::ElementSet& read = file.sets[0];
    const orbit::ElementSet& set = row.set;
    EXPECT_STREQ(read.name, set.name);
    for (double orbit::ElementSet::*field :
         {&orbit::ElementSet::catalogue_number, &orbit::ElementSet::epoch_year,
          &orbit::ElementSet::epoch_day, &orbit::ElementSet::inclination, &orbit::ElementSet::raan,
          &orbit::ElementSet::eccentricity, &orbit::ElementSet::arg_perigee,
          &orbit::ElementSet::mean_anomaly, &orbit::ElementSet::mean_motion,
          &orbit::ElementSet::decay, &orbit::ElementSet::epoch_revolution}) {
      EXPECT_EQ(read.*field, set.*field) << row.lines;
    }
  }
}

// (set, site, time) -> look angles, in the form of the status field.
TEST(Propagation, AgreesWithAnIndependentComputation) {
  for (const ReferenceRow& row : REFERENCE_ROWS) {
    const std::string what = std::string(row.set) + " at " + row.site + " on " +
                             std::to_string(row.clock.year) + "-" +
                             std::to_string(row.clock.month) + "-" + std::to_string(row.clock.day);
    const orbit::ElementSet set = std::string(row.set) == "AO13_1994" ? AO13_1994 : AO13_2026;
    const orbit::SiteVectors observer =
        orbit::compute_site_vectors({row.latitude, row.longitude_east, row.height});
    const zavor::LookAngles angles =
        orbit::propagate_set(set, observer, SIDEREAL, orbit::day_number(row.clock, &set));
    char shown[64];
    std::snprintf(shown, sizeof shown, "Az %3.1f    Ele %3.1f    MA %3.1f", angles.azimuth,
                  angles.elevation, angles.mean_anomaly);
    EXPECT_EQ(std::string(shown), row.field) << what;
  }
}

}  // namespace
