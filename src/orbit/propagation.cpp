// Propagation of an element set to a day number: Keplerian motion with a
// linearly growing mean motion and the secular drift of node and perigee
// from the Earth's oblateness, seen from the observer's site.
#include <cmath>
#include <utility>
#include <vector>

#include "orbit/orbit.h"
#include "orbit/propagation_steps.h"

namespace orbit {

OrbitSize orbit_size(const ElementSet& set, double day) {
  const double dt = day - set.epoch_day;
  double n = set.mean_motion + 2.0 * set.decay * dt;
  if (!(n >= MIN_CURRENT_MEAN_MOTION)) n = MIN_CURRENT_MEAN_MOTION;
  return {n, std::pow(EARTH_GM / (n * n), 1.0 / 3.0)};
}

double epoch_year_sidereal(const ElementSet& set, const SiderealTable& sidereal) {
  const int year = full_epoch_year(set.epoch_year);
  for (const YearStartSidereal& entry : sidereal) {
    if (1900 + static_cast<int>(entry.table_year) == year) return entry.sidereal_angle;
  }
  return sidereal_angle_at_year_start(year);
}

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

Direction look_direction(double north, double east, double up, double range) {
  Direction angles{};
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
  // A hair west of north adds up to a whole turn.
  if (angles.azimuth >= 360.0) angles.azimuth -= 360.0;
  return angles;
}

zavor::LookAngles propagate_set(const ElementSet& set, const SiteVectors& observer,
                                const SiderealTable& sidereal, double day) {
  zavor::LookAngles result;
  const double e = set.eccentricity;

  // Time and the size of the orbit.
  const double t = day;
  const double dt = t - set.epoch_day;
  const double a = orbit_size(set, t).semi_major_axis;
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
  result.mean_anomaly = fraction * 256.0;
  const KeplerSolution kepler = solve_kepler(fraction * TWO_PI, e);

  // Position in the orbit plane and in the inertial frame, km.
  const double xw = a * (kepler.cos_e - e);
  const double yw = a * w * kepler.sin_e;
  const double sx = xw * px + yw * qx;
  const double sy = xw * py + yw * qy;
  const double sz = xw * pz + yw * qz;

  const double g = t * SIDEREAL_RATE + epoch_year_sidereal(set, sidereal);
  const double gs = (g - std::floor(g)) * TWO_PI;

  // Earth-fixed position and the range vector from the site.
  const double ex = sx * std::cos(gs) + sy * std::sin(gs);
  const double ey = -sx * std::sin(gs) + sy * std::cos(gs);
  const double ez = sz;
  const double rx = ex - observer.x;
  const double ry = ey - observer.y;
  const double rz = ez - observer.z;
  const double range = std::sqrt(rx * rx + ry * ry + rz * rz);

  const double up = rx * observer.cos_lon * observer.cos_lat +
                    ry * observer.sin_lon * observer.cos_lat + rz * observer.sin_lat;
  const double north = -rx * observer.cos_lon * observer.sin_lat -
                       ry * observer.sin_lon * observer.sin_lat + rz * observer.cos_lat;
  const double east = ry * observer.cos_lon - rx * observer.sin_lon;

  const Direction direction = look_direction(north, east, up, range);
  result.azimuth = direction.azimuth;
  result.elevation = direction.elevation;
  // Out of reach for a stored set, whose numbers keep every step finite; a
  // set made by hand (or a satellite at the observer's own place) could
  // still give an undefined value, which the status field must not show.
  for (double* value : {&result.azimuth, &result.elevation, &result.mean_anomaly}) {
    if (!std::isfinite(*value)) *value = 0.0;
  }
  return result;
}

Tracking make_tracking(std::vector<ElementSet> sets, const Site& site) {
  Tracking tracking;
  tracking.selected_set = find_set(sets, TRACKED_CATALOGUE_NUMBER);
  tracking.element_sets = std::move(sets);
  tracking.site = site;
  tracking.sidereal = build_sidereal_table();
  tracking.observer = compute_site_vectors(site);
  return tracking;
}

void update_position(Tracking& tracking, const zavor::CalendarTime& now) {
  const int index = tracking.selected_set;
  if (index < 0 || index >= static_cast<int>(tracking.element_sets.size())) return;
  const ElementSet& set = tracking.element_sets[static_cast<std::size_t>(index)];
  tracking.look_angles =
      propagate_set(set, tracking.observer, tracking.sidereal, day_number(now, &set));
}

}  // namespace orbit
