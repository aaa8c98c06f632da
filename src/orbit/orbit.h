// Orbit prediction: the element file, the observer's site and the clock,
// and the propagation of an element set to azimuth, elevation and mean
// anomaly. Everything here is a value or a function of its arguments, with
// no file, clock or terminal of its own; the driver owns the Tracking of the
// run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/shared.h"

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
// Revolutions per day of an orbit that grazes the ground; a set that claims
// more is faulty.
inline constexpr double MAX_MEAN_MOTION = 17.0;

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
};

// --- Element file ---

// What the reader found. `report` holds, in order, what the program writes
// to standard output about the file: for each faulty set
// "Error in kepler line #%d\r\n" and then its name line, line 1 and line 2
// as read; at the end, when sets were skipped,
// "Element sets beyond the first 200 skipped: %d\r\n". (The file itself is
// read by the configuration module, which adds the notice of a cut file.)
struct ElementFile {
  std::vector<ElementSet> sets;  // at most MAX_ELEMENT_SETS, in file order
  int skipped = 0;               // good sets after the first MAX_ELEMENT_SETS
  std::string report;
};

// Reads every set of an element file's contents. Writes nothing and never
// ends the program. A set is faulty, reported and not stored, when a line fails its check
// digit, when line 1 has no epoch year in columns 19-20, or when a number is
// not finite or physically impossible: an epoch day outside [1, 367), a
// decay beyond +-1 rev/day^2, an inclination outside [0, 180], an
// eccentricity outside [0, 1), a mean motion not above 0 or above
// MAX_MEAN_MOTION. The report names the line that holds the fault, line 1
// when both do.
ElementFile read_element_text(std::string_view text);

// Sum of columns 1 to 68 modulo 10: each digit its value, each minus sign 1.
int line_checksum(const char* line);
// True when column 69 holds the digit of line_checksum. A line shorter than
// 69 characters fails.
bool line_check_digit(const char* line);

// The four-digit year of a two-digit epoch year: 57-99 are 1957-1999, 00-56
// are 2000-2056.
int full_epoch_year(double epoch_year);

// The set's epoch as seconds since 1970-01-01 00:00:00 UTC.
double epoch_seconds(const ElementSet& set);

// Index of the first set with the catalogue number, or -1 when there is none.
int find_set(const std::vector<ElementSet>& sets, double catalogue_number);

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

// Site values: latitude north positive, longitude east positive (as the
// configuration file gives it, -180 to 180), height in metres.
struct Site {
  double latitude = 0;
  double longitude = 0;
  double height = 0;
};

// Heights, in metres, where an observer can be, from the lowest land to the
// edge of space; a height beyond them is a mistake, not a site.
inline constexpr double MIN_SITE_HEIGHT = -500.0;
inline constexpr double MAX_SITE_HEIGHT = 100000.0;

// Built-in site: Marburg, Germany.
inline constexpr double DEFAULT_SITE_LATITUDE = 50.81;
inline constexpr double DEFAULT_SITE_LONGITUDE_EAST = 8.77;
inline constexpr double DEFAULT_SITE_HEIGHT = 20.0;

void set_site_defaults(Site& site);

// The observer as the propagation needs it.
struct SiteVectors {
  double sin_lat;
  double cos_lat;
  double sin_lon;
  double cos_lon;
  double radius;               // km from the Earth's centre
  double geocentric_latitude;  // radians
  // Earth-fixed position in km: X to latitude 0 longitude 0, Y to 90 degrees
  // east, Z to the north pole.
  double x;
  double y;
  double z;
};

SiteVectors compute_site_vectors(const Site& site);

// Greenwich sidereal angle at 0h UTC of January 0 of each year 1981-1999.
struct YearStartSidereal {
  double table_year;      // 81 to 99
  double sidereal_angle;  // revolutions, 0 to below 1
};
inline constexpr int SIDEREAL_TABLE_FIRST_YEAR = 1981;
inline constexpr int SIDEREAL_TABLE_YEARS = 19;
using SiderealTable = std::array<YearStartSidereal, SIDEREAL_TABLE_YEARS>;

SiderealTable build_sidereal_table();

// The angle of the sidereal table for any year: Greenwich mean sidereal time
// at 0h UTC of January 0 of the year, in revolutions.
double sidereal_angle_at_year_start(int year);

// The UTC calendar time as days from 0h UTC of January 0 of the selected
// set's epoch year, the year after the epoch's bridged; in the time's own
// year when no set is selected (null).
double day_number(const zavor::CalendarTime& time, const ElementSet* selected);

// --- Propagation ---

// A mean motion grown (or shrunk) by the decay to this or below belongs to
// no orbit round the Earth; the propagation holds it here, so that a set
// past its life still gives finite numbers.
inline constexpr double MIN_CURRENT_MEAN_MOTION = 0.01;  // rev/day

// Azimuth, elevation (degrees) and mean anomaly (1/256 revolution) of the
// set at the day number (counted as day_number does for that set), seen
// from the observer. Finite for every set that read_element_file stores.
zavor::LookAngles propagate_set(const ElementSet& set, const SiteVectors& observer,
                                const SiderealTable& sidereal, double day_number);

// The tracking state the driver owns for the run.
struct Tracking {
  std::vector<ElementSet> element_sets;
  int selected_set = -1;  // index into element_sets, -1 when the tracked set is missing
  Site site;
  SiteVectors observer{};
  SiderealTable sidereal{};
  zavor::LookAngles look_angles{};  // 0 until the first propagation
  bool position_available() const { return selected_set >= 0; }
};

// The tracking of the satellite with TRACKED_CATALOGUE_NUMBER among the
// sets, seen from the site: the set selected (none when it is missing), the
// sidereal table and the site's vectors made, no position yet.
Tracking make_tracking(std::vector<ElementSet> sets, const Site& site);

// Propagates the selected set to the time and stores its look angles;
// changes nothing when no set (or no valid index) is selected.
void update_position(Tracking& tracking, const zavor::CalendarTime& now);

}  // namespace orbit
