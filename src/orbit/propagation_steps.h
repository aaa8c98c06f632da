// Steps of the propagation that stand on their own: the size of the orbit
// at a time, the sidereal angle of the epoch year, Kepler's equation and the
// direction from the observer's local components. propagate_set uses them;
// they are open here for their tests.
#pragma once

#include "orbit/orbit.h"

namespace orbit {

struct OrbitSize {
  double mean_motion;      // revolutions per day at the time
  double semi_major_axis;  // km
};

// The mean motion grown by the decay since the epoch, held at
// MIN_CURRENT_MEAN_MOTION at the least, and the semi-major axis that goes
// with it.
OrbitSize orbit_size(const ElementSet& set, double day_number);

// Sidereal angle (revolutions) at the start of the set's epoch year: the
// table's when it holds that year, the same rule's for any other year.
double epoch_year_sidereal(const ElementSet& set, const SiderealTable& sidereal);

struct KeplerSolution {
  double sin_e;  // sine and cosine of the eccentric anomaly whose residual
  double cos_e;  // was within the tolerance
  int repetitions;
};

// Newton's method on E - e sin E = M (radians), from the start value
// E = M + e sin M + e^2/2 sin 2M.
KeplerSolution solve_kepler(double mean_anomaly, double eccentricity);

struct Direction {
  double azimuth;    // degrees from north through east, 0 to below 360
  double elevation;  // degrees, -90 to 90
};

// From the range vector in local components (north, east, up) and its length.
Direction look_direction(double north, double east, double up, double range);

}  // namespace orbit
