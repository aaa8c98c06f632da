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
// Line buffer of the element file reader: at most 79 characters, line end
// included; a longer line arrives in pieces of 79.
inline constexpr int ELEMENT_LINE_MAX = 80;
// Column of the check digit, counted from 1; the digit sums columns 1 to 68.
inline constexpr int CHECK_DIGIT_COLUMN = 69;
inline constexpr int ELEMENT_NAME_MAX = 20;

struct ElementSet {
  char name[ELEMENT_NAME_MAX + 1];
  double catalogue_number;
  double epoch_year;  // last two digits of the year
  double epoch_day;   // 1.0 is 1 January, 0h UTC
  double inclination;
  double raan;
  double eccentricity;
  double arg_perigee;
  double mean_anomaly;
  double mean_motion;  // revolutions per day
  double decay;        // first derivative of the mean motion / 2, rev/day^2
  double epoch_revolution;
  double current_mean_motion;  // written on every propagation
  double semi_major_axis;      // km, written on every propagation
};

extern std::array<ElementSet, MAX_ELEMENT_SETS> element_sets;
extern int element_set_count;

// --- Element file ---

// Reads every set of "zavor.2ln" in the current directory into
// element_sets, reporting faulty sets on standard output. Ends the program
// with exit code 1 when the file cannot be opened.
void read_element_file();
// The same for a file of any name (tests, tools).
void read_element_file(const char* path);

// Sum of columns 1 to 68 modulo 10: each digit its value, each minus sign 1.
int line_checksum(const char* line);
// True when column 69 holds the digit of line_checksum. A line shorter than
// 69 characters fails.
bool line_check_digit(const char* line);

// The four-digit year of a two-digit epoch year: 57-99 are 1957-1999, 00-56
// are 2000-2056.
int full_epoch_year(double epoch_year);

// --- Model constants ---
inline constexpr double PI = 3.1415926535898;
inline constexpr double TWO_PI = 2.0 * PI;
inline constexpr double DEG_TO_RAD = PI / 180.0;
inline constexpr double EARTH_RADIUS = 6378.14;  // equatorial, km
inline constexpr double EARTH_FLATTENING = 1.0 / 298.257;
// GM / (2 pi)^2 in km^3/day^2: a mean motion in rev/day gives the
// semi-major axis in km.
inline constexpr double EARTH_GM = 7.5369793e13;
inline constexpr double SIDEREAL_RATE = 1.0027379093;  // sidereal revolutions per solar day
inline constexpr double KEPLER_TOLERANCE = 1e-5;       // radians
// Far beyond what any orbit with an eccentricity below 1 needs; only a
// broken set (an eccentricity scanned as infinity) gets near it.
inline constexpr int KEPLER_MAX_REPETITIONS = 100;

// --- Site and clock ---

// Site values: latitude north positive, longitude held as degrees west of
// Greenwich after start-up's conversion, height in metres.
extern double site_latitude;
extern double site_longitude;
extern double site_height;

// Built-in site: Marburg, Germany. The longitude is east positive here, as
// in the configuration file; start-up converts it with the rest.
inline constexpr double DEFAULT_SITE_LATITUDE = 50.81;
inline constexpr double DEFAULT_SITE_LONGITUDE_EAST = 8.77;
inline constexpr double DEFAULT_SITE_HEIGHT = 20.0;

// Observer values, from compute_site_vectors.
extern double site_sin_lat;
extern double site_cos_lat;
extern double site_sin_lon;  // of the east longitude
extern double site_cos_lon;
extern double site_radius;               // km from the Earth's centre
extern double site_geocentric_latitude;  // radians
// Earth-fixed position in km: X to latitude 0 longitude 0, Y to 90 degrees
// east, Z to the north pole.
extern double site_x;
extern double site_y;
extern double site_z;

// Greenwich sidereal angle at 0h UTC of January 0 of each year 1981-1999.
struct YearStartSidereal {
  double table_year;      // 81 to 99
  double sidereal_angle;  // revolutions, 0 to below 1
};
inline constexpr int SIDEREAL_TABLE_FIRST_YEAR = 1981;
inline constexpr int SIDEREAL_TABLE_YEARS = 19;
extern std::array<YearStartSidereal, SIDEREAL_TABLE_YEARS> year_start_sidereal;

// The angle of year_start_sidereal for any year: Greenwich mean sidereal time
// at 0h UTC of January 0 of the year, in revolutions.
double sidereal_angle_at_year_start(int year);

void set_site_defaults();
void build_sidereal_table();
void compute_site_vectors();
// The clock as days from 0h UTC of January 0 of the selected set's epoch
// year, the year after the epoch's bridged; in the current year when no set
// is selected.
double day_number_now();

// --- Propagation ---

// Sidereal angle (revolutions) at the start of the epoch year of the set
// propagated last.
extern double epoch_year_sidereal;

// Advances the set to the clock and writes the look angles; an index outside
// element_sets does nothing.
void propagate_set(int index);

}  // namespace orbit
