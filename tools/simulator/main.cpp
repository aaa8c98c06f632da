// zavor-sim: a simulated DSP-1232/DSP-2232 on a pseudo-terminal, for trying
// the program without hardware and for the end-to-end tests. It prints the
// device path of its side for the program (the DEVICE key of ZAVOR.CFG),
// answers the controller's command language, sends 512-byte blocks in data
// mode and running text in Morse and RTTY mode, and logs what it receives
// and the line settings the program makes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "capture/capture.h"
#include "emulator/emulator.h"
#include "make_capture/sample_blocks.h"
#include "shared/shared.h"
#include "version/version.h"

namespace {

using emulator::Block;
using emulator::Fault;

// The text goes to stdout for --help and to stderr after a usage error. The defaults and fault
// words in it are typed by hand, so a new row in FAULT_NAMES or a changed default has to be
// entered here as well.
constexpr const char* USAGE =
    "usage: zavor-sim [options]\n"
    "  --path-file FILE      write the device path to FILE once the line is ready\n"
    "  --link PATH           a symbolic link to the device while the line is open\n"
    "                        (default: zavor-line in the current directory, where\n"
    "                        the example ZAVOR.CFG's DEVICE looks for it)\n"
    "  --no-link             no link\n"
    "  --help, --version     this text, or the version, and nothing else\n"
    "  --capture FILE        send the blocks of this capture file (default: generated blocks)\n"
    "  --rate BITS_PER_SEC   rate of the block stream, 8 bits to a byte (default 400)\n"
    "  --gap-ms MS           quiet time between blocks (default 2500)\n"
    "  --log FILE            log what the program sends and the line settings it makes\n"
    "  --fault MODE          no-reply, one-line, no-markers, long-line, never-quiet,\n"
    "                        bad-block or hangup-after=N\n"
    "  --stay                wait for the next program when one closes the line\n";

// Pairs a word of --fault with its mode. Only modes that need no number fit in such a row; the
// hang-up carries a count and is parsed apart.
struct FaultName {
  const char* name;
  Fault fault;
};

constexpr FaultName FAULT_NAMES[] = {
    {"no-reply", Fault::NO_REPLY},       {"one-line", Fault::ONE_LINE},
    {"no-markers", Fault::NO_MARKERS},   {"long-line", Fault::LONG_LINE},
    {"never-quiet", Fault::NEVER_QUIET}, {"bad-block", Fault::BAD_BLOCK},
};
// The equals sign belongs to the prefix, so what follows these 13 characters is the number alone.
constexpr std::string_view HANG_UP_FAULT = "hangup-after=";

// What the command line asks for. An empty string means not asked for: no link, or generated
// blocks instead of a capture. The settings' blocks are filled in by main, not by the parser.
struct Options {
  std::string path_file;
  std::string link = emulator::DEFAULT_LINK;
  bool link_wanted = false;  // named with --link: no line without it
  std::string capture;
  std::string log;
  bool stay = false;
  emulator::Settings settings;
};

// Ends the program with status 2. As it never returns, callers carry on as if their check had
// passed, and parse_fault can end on it without a return value.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "zavor-sim: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

// Reads a whole decimal number, both bounds included. "400" passes; "400x" fails because text is
// left over, and an empty string because no digit was read. strtol reports overflow only through
// errno and does not clear it on success, hence the reset beforehand. The callers narrow the
// result to 32 bits or int, so their upper bounds must stay within those types.
long number_option(const char* name, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
    usage_error(std::string(name) + " wants a number from " + std::to_string(low) + " to " +
                std::to_string(high));
  }
  return value;
}

// Returns the mode and writes hang_up_after only for the hang-up: "hangup-after=3" gives HANG_UP
// and 3, while "no-reply" leaves the count as it was.
Fault parse_fault(const std::string& text, int& hang_up_after) {
  for (const FaultName& row : FAULT_NAMES) {
    if (text == row.name) return row.fault;
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (text.rfind(HANG_UP_FAULT, 0) == 0) {
    hang_up_after = static_cast<int>(
        number_option("hangup-after", text.c_str() + HANG_UP_FAULT.size(), 1, 1000000));
    return Fault::HANG_UP;
  }
  usage_error("unknown fault mode " + text);
}

// Goes from left to right, so a repeated option's last value counts. --help and --version exit as
// soon as they are reached, whatever follows them.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (option == "--version") {
      std::printf("zavor-sim %s\n", ZAVOR_VERSION);
      std::exit(0);
    }
    if (option == "--stay") {
      options.stay = true;
      continue;
    }
    if (option == "--no-link") {
      options.link.clear();
      continue;
    }
    // Options without a value have been dealt with above, as from here on the next argument is
    // consumed, even one that begins with dashes.
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const char* value = argv[++i];
    if (option == "--path-file") {
      options.path_file = value;
    } else if (option == "--link") {
      // An empty link stands for --no-link, so an empty path can't be accepted here.
      if (*value == '\0') usage_error("--link wants a path");
      options.link = value;
      options.link_wanted = true;
    } else if (option == "--capture") {
      options.capture = value;
    } else if (option == "--log") {
      options.log = value;
    } else if (option == "--rate") {
      options.settings.rate =
          static_cast<std::int32_t>(number_option("--rate", value, 1, 10000000));
    } else if (option == "--gap-ms") {
      options.settings.gap_ms =
          static_cast<std::int32_t>(number_option("--gap-ms", value, 0, 600000));
    } else if (option == "--fault") {
      options.settings.fault = parse_fault(value, options.settings.hang_up_after);
    } else {
      usage_error("unknown option " + option);
    }
  }
  return options;
}

// Copies the file's blocks into memory. A read error ends the program even if some blocks had
// already arrived, whereas an incomplete tail only brings a warning and the whole blocks are used.
std::vector<Block> capture_blocks(const std::string& path) {
  std::vector<Block> blocks;
  const capture::ReadResult read = capture::read_capture(
      path, [&](const capture::CaptureBlock& block) { blocks.push_back(*block.bytes); });
  if (!read.opened() || read.read_error) usage_error("cannot read " + path);
  if (blocks.empty()) usage_error(path + " holds no whole 512-byte block");
  if (read.truncated_bytes != 0) {
    std::fprintf(stderr, "zavor-sim: the last %zu bytes of %s are not a whole block\n",
                 read.truncated_bytes, path.c_str());
  }
  return blocks;
}

// The sample blocks without the one that begins with no known text: that
// one comes with --fault bad-block.
std::vector<Block> generated_blocks() {
  std::vector<Block> blocks;
  for (const Block& block : sample_blocks::sample_capture()) {
    if (zavor::classify_block(block) != zavor::BLOCK_NONE) blocks.push_back(block);
  }
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  // Loaded before the log and the line are set up, so an unusable capture file ends the program
  // first.
  options.settings.blocks =
      options.capture.empty() ? generated_blocks() : capture_blocks(options.capture);
  emulator::Log log(options.log, "zavor-sim");

  emulator::LineOptions line;
  line.path_file = options.path_file;
  line.link = options.link;
  line.link_wanted = options.link_wanted;
  line.program = "zavor-sim";
  line.end = options.stay ? emulator::LineEnd::STAYS : emulator::LineEnd::PROGRAM_LEAVES;
  const emulator::Settings settings = options.settings;
  // The factory builds a new controller from the same settings at each call. It holds settings and
  // log by reference, so both must outlive this call and the controllers.
  emulator::serve_line(
      line, log,
      [&] {
        return std::make_unique<emulator::Controller>(
            settings, [&log](const std::string& text) { log(text); });
      },
      // Every block is there from the start.
      [](emulator::Controller&, std::int64_t) { return emulator::SourceState{.ended = true}; });
  return 0;
}
