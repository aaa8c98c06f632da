// The words that the program prints for --help and --version, before and
// instead of the full screen.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

namespace driver {
namespace {

// One literal built from adjacent pieces. It repeats facts that the code holds elsewhere, so a
// change there has to be made here too: the letters B, C, D and P and the leading - or / are read
// by parse_options, which stores -C2 as port 1, and the 60 days and the year are the limits behind
// the warnings of check_element_age.
constexpr const char* USAGE =
    "Usage: zavor [-Bspeed] [-Cn] [-Dcapture-file] [-Pn]\n"
    "       zavor --help | --version\n"
    "\n"
    "Receives the telemetry and bulletin blocks of the satellite AO-13 through a\n"
    "multimode data controller on a serial port, shows them on an 80x25 screen and\n"
    "keeps the satellite's azimuth, elevation and mean anomaly on the bottom line.\n"
    "\n"
    "Options (begin with - or /, any case, several in one argument: -C2P2):\n"
    "  -Bspeed         line speed to the controller in bit/s (default 9600)\n"
    "  -Cn             serial port COM n, /dev/ttyS(n-1) (default 1)\n"
    "  -Dcapture-file  replay a capture file block by block (F: next block)\n"
    "  -Pn             the controller's radio port, 1 or 2 (default 1)\n"
    "\n"
    "Configuration (ZAVOR.CFG in the current directory; its values win):\n"
    "  SPEED, BAUD     line speed           PORT       serial port number\n"
    "  DEVICE          serial device path   DSPPORT    radio port\n"
    "  LATITUDE        degrees north        LONGITUDE  degrees east\n"
    "  HEIGHT          metres               CAPTURE    file to record live blocks to\n"
    "  CLOCK           UTC start time of the program's clock, YYYY-MM-DD HH:MM:SS\n"
    "\n"
    "Files: ZAVOR.CFG and zavor.2ln (two-line element sets; the set with catalogue\n"
    "number 19216 is tracked) in the current directory; both must exist.\n"
    "\n"
    "CLOCK and the element file go together: the position is propagated from the\n"
    "tracked set's epoch (line 1, columns 19-32), so for a set of past years set\n"
    "CLOCK near that epoch. A set is outdated 60 days after its epoch; a clock more\n"
    "than a year before it is warned of. Without CLOCK the system clock is used.\n"
    "\n"
    "Keys: T, P, C telemetry page; L, M, N bulletin kind; B data mode; R RTTY;\n"
    "W Morse; F10 (or Esc 0) quit; Ctrl-C stop. Replaying a capture: F or PgDn\n"
    "next block, Backspace or PgUp the one before, Home first, End last.\n"
    "\n"
    "Exit codes: 0 after F10, 1 after an error, 2 when the controller did not go\n"
    "quiet within 30 seconds, 128 + n after signal n (130 after Ctrl-C).\n";

}  // namespace

// Looks at the first argument alone and in exact case. The result true means that the text has
// been written and start-up is not wanted. The check has to come before parse_options, which
// refuses neither word: it would skip their letters and let the program start.
bool print_help_or_version(int argc, char** argv, std::FILE* out) {
  // With no argument argv[1] is a null pointer, which strcmp must not be given.
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    // Written with fputs, not as a format, so a percent sign added to the text would print as it
    // stands.
    std::fputs(USAGE, out);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::fprintf(out, "%s\n", VERSION_TEXT);
    return true;
  }
  return false;
}

}  // namespace driver
