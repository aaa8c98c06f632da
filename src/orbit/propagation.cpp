// Propagation of an element set to the clock: Keplerian motion with a
// linearly growing mean motion and the secular drift of node and perigee
// from the Earth's oblateness, seen from the observer's site.
#include <cmath>

#include "orbit/orbit.h"
#include "orbit/propagation_steps.h"
#include "shared/shared.h"

namespace orbit {

double epoch_year_sidereal = 0.0;

KeplerSolution solve_kepler(double mean_anomaly, double eccentricity) {
  const double m = mean_anomaly;
  const double e = eccentricity;
  double ecc_anomaly = m + e * std::sin(m) + 0.5 * e * e * std::sin(2.0 * m);
  KeplerSolution solution{0.0, 1.0, 0};
  for (;;) {
    solution.sin_e = std::sin(ecc_anomaly);
    solution.cos_e = std::cos(ecc_anomaly);
    ++solution.repetitions;
    const double slope = 1.0 - e * solution.cos_e;
    const double residual = ecc_anomaly - e * solution.sin_e - m;
    ecc_anomaly -= residual / slope;
    // The sine and cosine kept are those of the value whose residual was
    // within the tolerance, not of its last correction.
    if (std::fabs(residual) <= KEPLER_TOLERANCE) break;
    if (solution.repetitions >= KEPLER_MAX_REPETITIONS) break;
  }
  return solution;
}

LookAngles look_angles(double north, double east, double up, double range) {
  LookAngles angles{};
  const double s = up / range;
  // Rounding may bring s x s a little above 1 at the zenith or the nadir.
  const double c = std::sqrt(std::fmax(0.0, 1.0 - s * s));
  if (c > 0.0) {
    angles.elevation = std::atan(s / c) / DEG_TO_RAD;
  } else {
    angles.elevation = (s < 0.0 ? -PI / 2.0 : PI / 2.0) / DEG_TO_RAD;
  }

  double azimuth;
  if (north < 0.0) {
    azimuth = std::atan(east / north) + PI;
  } else if (north > 0.0) {
    azimuth = std::atan(east / north) + (east >= 0.0 ? 0.0 : TWO_PI);
  } else {
    azimuth = east >= 0.0 ? PI / 2.0 : 3.0 * PI / 2.0;
  }
  angles.azimuth = azimuth / DEG_TO_RAD;
  return angles;
}

namespace {

// The table's angle when it holds the epoch's year, the same rule for any
// other year.
double sidereal_angle_of_epoch(const ElementSet& set) {
  const int year = full_epoch_year(set.epoch_year);
  for (const YearStartSidereal& entry : year_start_sidereal) {
    if (1900 + static_cast<int>(entry.table_year) == year) return entry.sidereal_angle;
  }
  return sidereal_angle_at_year_start(year);
}

}  // namespace

void propagate_set(int index) {
  if (index < 0 || index >= MAX_ELEMENT_SETS) return;
  ElementSet& set = element_sets[index];
  const double e = set.eccentricity;

  // Time and the size of the orbit.
  const double t = day_number_now();
  const double dt = t - set.epoch_day;
  const double n = set.mean_motion + 2.0 * set.decay * dt;
  set.current_mean_motion = n;
  const double a = std::pow(EARTH_GM / (n * n), 1.0 / 3.0);
  set.semi_major_axis = a;
  const double q = 1.0 - e * e;
  const double w = std::sqrt(q);
  const double revolutions_at_epoch = set.epoch_revolution + set.mean_anomaly / 360.0;

  // Drift of the orbit plane, degrees per day.
  const double precession_rate = 9.95 * std::pow(EARTH_RADIUS / a, 3.5) / (q * q);
  const double si = std::sin(set.inclination * DEG_TO_RAD);
  const double ci = std::cos(set.inclination * DEG_TO_RAD);
  const double node = set.raan - dt * precession_rate * ci;
  const double sw = std::sin(node * DEG_TO_RAD);
  const double cw = std::cos(node * DEG_TO_RAD);
  const double perigee = set.arg_perigee + dt * precession_rate * (2.5 * ci * ci - 0.5);
  const double sp = std::sin(perigee * DEG_TO_RAD);
  const double cp = std::cos(perigee * DEG_TO_RAD);
  // Unit vectors of the orbit plane, P to perigee and Q a quarter turn on.
  const double px = cp * cw - sp * sw * ci;
  const double qx = -sp * cw - cp * sw * ci;
  const double py = cp * sw + sp * cw * ci;
  const double qy = -sp * sw + cp * cw * ci;
  const double pz = sp * si;
  const double qz = cp * si;

  // Mean anomaly; the whole revolutions are not shown.
  const double orbit_count = dt * (set.decay * dt + set.mean_motion) + revolutions_at_epoch;
  const double fraction = orbit_count - std::floor(orbit_count);
  zavor::sat_mean_anomaly = fraction * 256.0;
  const KeplerSolution kepler = solve_kepler(fraction * TWO_PI, e);

  // Position in the orbit plane and in the inertial frame, km.
  const double xw = a * (kepler.cos_e - e);
  const double yw = a * w * kepler.sin_e;
  const double sx = xw * px + yw * qx;
  const double sy = xw * py + yw * qy;
  const double sz = xw * pz + yw * qz;

  epoch_year_sidereal = sidereal_angle_of_epoch(set);
  const double g = t * SIDEREAL_RATE + epoch_year_sidereal;
  const double gs = (g - std::floor(g)) * TWO_PI;

  // Earth-fixed position and the range vector from the site.
  const double ex = sx * std::cos(gs) + sy * std::sin(gs);
  const double ey = -sx * std::sin(gs) + sy * std::cos(gs);
  const double ez = sz;
  const double rx = ex - site_x;
  const double ry = ey - site_y;
  const double rz = ez - site_z;
  const double range = std::sqrt(rx * rx + ry * ry + rz * rz);

  const double up =
      rx * site_cos_lon * site_cos_lat + ry * site_sin_lon * site_cos_lat + rz * site_sin_lat;
  const double north =
      -rx * site_cos_lon * site_sin_lat - ry * site_sin_lon * site_sin_lat + rz * site_cos_lat;
  const double east = ry * site_cos_lon - rx * site_sin_lon;

  const LookAngles angles = look_angles(north, east, up, range);
  zavor::sat_azimuth = angles.azimuth;
  zavor::sat_elevation = angles.elevation;
}

}  // namespace orbit
