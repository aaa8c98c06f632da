#include "orbit/orbit.h"

// Placeholders until the orbit work lands: no sets, a site at 0/0, no motion.
namespace orbit {

std::array<ElementSet, MAX_ELEMENT_SETS> element_sets{};
int element_set_count = 0;
double site_latitude = 0.0;
double site_longitude = 0.0;
double site_height = 20.0;

void read_element_file() {}
void set_site_defaults() {}
void build_sidereal_table() {}
void compute_site_vectors() {}
double day_number_now() { return 0.0; }
void propagate_set(int) {}

}  // namespace orbit
