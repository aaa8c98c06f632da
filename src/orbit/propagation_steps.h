// Steps of the propagation that stand on their own: Kepler's equation and
// the look angles from the observer's local components. propagate_set uses
// them; they are open here for their tests.
#pragma once

namespace orbit {

struct KeplerSolution {
  double sin_e;  // sine and cosine of the eccentric anomaly whose residual
  double cos_e;  // was within the tolerance
  int repetitions;
};

// Newton's method on E - e sin E = M (radians), from the start value
// E = M + e sin M + e^2/2 sin 2M.
KeplerSolution solve_kepler(double mean_anomaly, double eccentricity);

struct LookAngles {
  double azimuth;    // degrees from north through east, 0 to below 360
  double elevation;  // degrees, -90 to 90
};

// From the range vector in local components (north, east, up) and its length.
LookAngles look_angles(double north, double east, double up, double range);

}  // namespace orbit
