// Orbit prediction: the element file, the observer's site and the clock,
// and the propagation of the tracked set to azimuth, elevation and mean
// anomaly.
#pragma once

#include <array>
#include <cstdint>

namespace orbit {

inline constexpr int MAX_ELEMENT_SETS = 200;
inline constexpr double TRACKED_CATALOGUE_NUMBER = 19216.0;
inline constexpr const char* ELEMENT_FILE_NAME = "zavor.2ln";

struct ElementSet {
  char name[21];
  double catalogue_number;
  double epoch_year;
  double epoch_day;
  double inclination;
  double raan;
  double eccentricity;
  double arg_perigee;
  double mean_anomaly;
  double mean_motion;
  double decay;
  double epoch_revolution;
  double current_mean_motion;
  double semi_major_axis;
};

extern std::array<ElementSet, MAX_ELEMENT_SETS> element_sets;
extern int element_set_count;

// Site values: latitude north positive, longitude held as degrees west of
// Greenwich after start-up's conversion, height in metres.
extern double site_latitude;
extern double site_longitude;
extern double site_height;

void read_element_file();
void set_site_defaults();
void build_sidereal_table();
void compute_site_vectors();
double day_number_now();
void propagate_set(int index);

}  // namespace orbit
