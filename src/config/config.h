// The program's set-up files as read from the disk: the configuration file
// ZAVOR.CFG, whose keys set the line, the site and the clock, and the
// element file. Nothing here writes to the terminal or ends the program;
// start-up and the decoder say what they make of a missing file.
#pragma once

#include <string_view>

#include "orbit/orbit.h"
#include "platform/files.h"
#include "shared/shared.h"

namespace config {

inline constexpr const char* CONFIG_FILE_NAME = "ZAVOR.CFG";
// Line buffer of the reader: at most 79 characters, line end included; a
// longer line arrives in pieces of 79, each read as a line of its own.
inline constexpr int CONFIG_LINE_MAX = 80;

// One line of the configuration file. A line that begins with ";" is a
// comment. Every key of the table (SPEED, BAUD, PORT, DSPPORT, LATITUDE,
// LONGITUDE, HEIGHT, DEVICE, CAPTURE, CLOCK, SIDS, CALLSIGN, NORAD) is
// compared at the very start of the line over its own length without regard
// to case; its value starts one character after the key. A value that cannot
// be read, or that lies outside its sensible range, changes nothing; a SIDS
// address cut by the end of the line read is not taken, and says so in
// sids_url_cut.
void apply_configuration_line(zavor::Settings& settings, orbit::Site& site, const char* line);
// Every line of a configuration file's contents, in order.
void read_configuration_text(zavor::Settings& settings, orbit::Site& site, std::string_view text);

// What was found at the path: its kind (nothing is changed unless it is a
// regular file) and whether only the first platform::TEXT_FILE_LIMIT bytes
// were read.
struct ConfigurationRead {
  platform::FileKind kind;
  bool cut;
  bool ok() const { return kind == platform::FileKind::REGULAR; }
};
ConfigurationRead read_configuration_file(zavor::Settings& settings, orbit::Site& site,
                                          const char* path);

// The element file: its sets and report (with the notice of
// platform::text_cut_notice when the file was cut); `opened` is false when
// it is not a regular file that could be read, and `kind` says why.
struct ElementFileRead : orbit::ElementFile {
  bool opened = false;
  platform::FileKind kind = platform::FileKind::MISSING;
};
ElementFileRead read_element_file(const char* path);

}  // namespace config
