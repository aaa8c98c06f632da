// zavor-demod: a software controller. It demodulates the 400 bit/s beacon
// from a recording (WAV, FLAC, raw samples, SigMF; mono audio or I/Q), from
// standard input, a UDP audio stream or live from a sound card and presents
// a pseudo-terminal that speaks the controller's command language like
// zavor-sim; in data mode it sends each block whose CRC checked, whole, the
// line quiet where the program synchronises. With --out it also adds the
// blocks to a capture file and its .times.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio_source.h"
#include "capture/capture.h"
#include "emulator/emulator.h"
#include "receiver.h"
#include "shared/shared.h"
#include "sharing.h"
#include "version/version.h"

namespace {

constexpr const char* USAGE =
    "usage: zavor-demod --audio FILE|- [options]\n"
    "       zavor-demod --raw FORMAT --rate HZ [options] [FILE|-]\n"
    "       zavor-demod --sigmf NAME [options]\n"
    "       zavor-demod --udp [ADDRESS:]PORT [--rate HZ] [options]\n"
    "       zavor-demod --alsa DEVICE [options]\n"
    "  --audio FILE|-     WAV or FLAC recording (- standard input): mono audio, or stereo\n"
    "                     I/Q with --iq\n"
    "  --raw FORMAT       raw samples from FILE or standard input: s16le, f32le, u8, s8\n"
    "                     (mono audio) or cu8, cs8, cs16le, cf32le (I/Q)\n"
    "  --rate HZ          sample rate of --raw (needed) and --udp (default 48000)\n"
    "  --sigmf NAME       SigMF recording NAME.sigmf-meta and NAME.sigmf-data\n"
    "  --udp [ADDRESS:]PORT  16-bit mono audio in UDP datagrams (gqrx, SDR++), on the\n"
    "                     loopback unless an ADDRESS is given\n"
    "  --alsa DEVICE      live input from an ALSA capture device (hw:1, plughw:1,0, default),\n"
    "                     at the rate nearest 48 kHz it offers; times from the system clock\n"
    "  --iq               the input holds I/Q pairs (stereo: I left, Q right)\n"
    "  --fast             demodulate a recording as fast as the machine allows\n"
    "                     (default: real time; live input is always real time); the\n"
    "                     line gets the blocks of known kinds only, --out every block\n"
    "  --out CAPTURE      also add the blocks to CAPTURE and their times to CAPTURE.times\n"
    "  --start ISO8601    time of the recording's first sample, as 2024-05-01T12:00:00Z\n"
    "                     (default: the file's modification time less its length;\n"
    "                     standard input: the clock at the first sample)\n"
    "  --path-file FILE   write the device path to FILE once the line is ready\n"
    "  --link PATH        a symbolic link to the device while the line is open (default:\n"
    "                     zavor-line here, the example ZAVOR.CFG's DEVICE); --no-link: none\n"
    "  --gap-ms MS        least quiet time between blocks on the line (default 2500)\n"
    "  --line-rate BITS_PER_SEC  speed of the line, ten bits to a byte as a serial port\n"
    "                     sends them (default 9600; with --fast as fast as the program\n"
    "                     on the line reads), so that the line keeps up with the air\n"
    "  --log FILE         log what the program sends and the line settings it makes\n"
    "  --stay             keep the line open when the input has ended, for programs to come\n"
    "  --help, --version\n"
    "Ends with a summary once a recording has ended and the program on the line (if any)\n"
    "has had every block, or at SIGINT or SIGTERM.\n"
    "A file named alone is read as with --audio.\n"
    "Exit status: 0 done, 1 an input or output could not be opened or failed,\n"
    "2 wrong usage.\n";

constexpr const char* NO_LIVE_INPUT =
    "  (--alsa is not available in this build: built without ALSA)\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "zavor-demod: %s\n%s%s", message.c_str(), USAGE, demod_tool::SHARING_USAGE);
  std::exit(2);
}

[[noreturn]] void input_error(const std::string& message) {
  std::fprintf(stderr, "zavor-demod: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  demod_tool::SharingOptions sharing;
  std::string audio, alsa, out, path_file, log;
  std::string raw, sigmf, udp;
  std::string named;       // the file named without an option: --raw's, or else --audio's
  double sample_rate = 0;  // of --raw and --udp; 0: not given
  bool iq = false, fast = false, stay = false;
  bool has_start = false;
  std::time_t start = 0;
  std::int32_t gap_ms = 2500;
  std::int32_t rate = 0;  // of the line; 0: as fast as the input wants
  std::string link = emulator::DEFAULT_LINK;
  bool link_wanted = false;  // named with --link: no line without it
};

std::time_t parse_time(const std::string& text) {
  zavor::CalendarTime time;
  if (!zavor::parse_calendar_time(text, time)) {
    usage_error("--start wants a UTC time as YYYY-MM-DDTHH:MM:SSZ");
  }
  return static_cast<std::time_t>(zavor::calendar_seconds(time));
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    std::string sharing_error;
    if (demod_tool::take_sharing_option(argc, argv, i, o.sharing, sharing_error)) {
      if (!sharing_error.empty()) usage_error(sharing_error);
      continue;
    }
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      std::fputs(demod_tool::SHARING_USAGE, stdout);
      if (!demod_tool::live_input_available()) std::fputs(NO_LIVE_INPUT, stdout);
      std::exit(0);
    }
    if (option == "--version") {
      std::printf("zavor-demod %s\n", ZAVOR_VERSION);
      std::exit(0);
    }
    if (option == "--iq") {
      o.iq = true;
      continue;
    }
    if (option == "--fast") {
      o.fast = true;
      continue;
    }
    if (option == "--stay") {
      o.stay = true;
      continue;
    }
    if (option == "--no-link") {
      o.link.clear();
      continue;
    }
    if (option.empty() || option[0] != '-' || option == "-") {
      if (!o.named.empty()) usage_error("one input only: " + o.named + " or " + option);
      o.named = option;
      continue;
    }
    static constexpr std::string_view WITH_VALUE[] = {
        "--audio", "--alsa", "--raw",       "--sigmf",     "--udp",    "--out", "--start",
        "--rate",  "--log",  "--path-file", "--line-rate", "--gap-ms", "--link"};
    if (std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), option) == std::end(WITH_VALUE)) {
      usage_error("unknown option " + option);
    }
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const std::string value = argv[++i];
    if (option == "--audio") {
      o.audio = value;
    } else if (option == "--alsa") {
      if (!demod_tool::live_input_available()) {
        usage_error("--alsa is not available in this build (built without ALSA)");
      }
      o.alsa = value;
    } else if (option == "--raw") {
      if (demod_tool::raw_encoding(value) == nullptr) {
        usage_error("--raw wants one of " + demod_tool::raw_encoding_names());
      }
      o.raw = value;
    } else if (option == "--sigmf") {
      o.sigmf = value;
    } else if (option == "--udp") {
      const std::string port = value.substr(value.rfind(':') + 1);
      char* end = nullptr;
      const long number = std::strtol(port.c_str(), &end, 10);
      if (port.empty() || *end != '\0' || number < 1 || number > 65535) {
        usage_error("--udp wants [ADDRESS:]PORT, the port 1 to 65535");
      }
      o.udp = value;
    } else if (option == "--out") {
      o.out = value;
    } else if (option == "--start") {
      o.start = parse_time(value);
      o.has_start = true;
    } else if (option == "--path-file") {
      o.path_file = value;
    } else if (option == "--link") {
      if (value.empty()) usage_error("--link wants a path");
      o.link = value;
      o.link_wanted = true;
    } else if (option == "--log") {
      o.log = value;
    } else if (option == "--rate") {
      char* end = nullptr;
      const double hz = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(hz >= 8000 && hz <= 192000)) {
        usage_error("--rate wants a sample rate of 8000 to 192000 Hz");
      }
      o.sample_rate = hz;
    } else if (option == "--line-rate") {
      char* end = nullptr;
      const long bits = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || bits < 1 || bits > 10000000) {
        usage_error("--line-rate wants 1 to 10000000");
      }
      o.rate = static_cast<std::int32_t>(bits);
    } else if (option == "--gap-ms") {
      char* end = nullptr;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600000) usage_error("--gap-ms wants 0 to 600000");
      o.gap_ms = static_cast<std::int32_t>(ms);
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (!o.raw.empty()) {
    if (o.named.empty()) o.named = "-";
    if (o.sample_rate == 0) usage_error("--raw wants the sample rate: --rate HZ");
  } else if (!o.named.empty()) {
    // A recording named alone is read as with --audio.
    if (!o.audio.empty()) usage_error("one input only: " + o.audio + " or " + o.named);
    o.audio = o.named;
  }
  const int inputs =
      !o.audio.empty() + !o.alsa.empty() + !o.raw.empty() + !o.sigmf.empty() + !o.udp.empty();
  if (inputs != 1) usage_error("wants one input: --audio, --raw, --sigmf, --udp or --alsa");
  if ((!o.alsa.empty() || !o.udp.empty()) && o.has_start) {
    usage_error("--start is for recordings; live input takes its times from the system clock");
  }
  if (o.sample_rate != 0 && o.raw.empty() && o.udp.empty()) {
    usage_error("--rate is for --raw and --udp; other inputs say their own rate");
  }
  if (o.iq && (!o.raw.empty() || !o.sigmf.empty() || !o.udp.empty())) {
    usage_error("--iq is for --audio and --alsa; raw and SigMF formats say whether they are I/Q");
  }
  return o;
}

// Opens the input the options name, checked against the input they want.
std::unique_ptr<demod_tool::AudioSource> open_input(const Options& o) {
  std::string error;
  const int channels = o.iq ? 2 : 1;
  if (!o.alsa.empty()) {
    std::unique_ptr<demod_tool::AudioSource> live = demod_tool::open_live(o.alsa, channels, error);
    if (live == nullptr) input_error(error);
    return live;
  }
  if (!o.udp.empty()) {
    std::unique_ptr<demod_tool::AudioSource> udp =
        demod_tool::open_udp(o.udp, o.sample_rate != 0 ? o.sample_rate : 48000, error);
    if (udp == nullptr) input_error(error);
    return udp;
  }
  demod_tool::StartTime start;
  if (o.has_start) start = static_cast<double>(o.start);
  std::unique_ptr<demod_tool::AudioSource> file;
  // What the input is, for a message about it.
  const std::string name = !o.raw.empty()     ? (o.named == "-" ? "standard input" : o.named)
                           : !o.sigmf.empty() ? o.sigmf
                           : o.audio == "-"   ? "standard input"
                                              : o.audio;
  if (!o.raw.empty()) {
    file = demod_tool::open_raw(o.named, *demod_tool::raw_encoding(o.raw), o.sample_rate, start,
                                error);
  } else if (!o.sigmf.empty()) {
    file = demod_tool::open_sigmf(o.sigmf, start, error);
  } else {
    file = demod_tool::open_recording(o.audio, start, error);
    if (file != nullptr && o.iq && file->channels() != 2) {
      input_error(name + ": not a stereo recording, as --iq wants");
    }
    if (file != nullptr && !o.iq && file->channels() != 1) {
      input_error(name + ": " + std::to_string(file->channels()) +
                  " channels; audio must be mono (--iq reads stereo I/Q)");
    }
  }
  if (file == nullptr) input_error(error);
  if (file->sample_rate() < 8000 || file->sample_rate() > 192000) {
    input_error(name + ": a sample rate of " +
                std::to_string(static_cast<long long>(file->sample_rate())) +
                " Hz; 8 kHz to 192 kHz are read");
  }
  return file;
}

// A capture that is the recording itself (or whose times file is) would be
// written into the input.
void refuse_output_onto_input(const Options& o) {
  if (o.out.empty() || o.audio.empty()) return;
  for (const std::string& output : {o.out, capture::times_path(o.out)}) {
    if (capture::same_file(output, o.audio)) {
      input_error(output + " is the input " + o.audio + "; not written to");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::string sharing_problem;
  const std::optional<sids::Station> station =
      demod_tool::sharing_station(options.sharing, sharing_problem);
  if (!sharing_problem.empty()) usage_error(sharing_problem);
  refuse_output_onto_input(options);
  std::unique_ptr<demod_tool::AudioSource> input = open_input(options);
  const std::string format = input->describe();
  const bool iq = input->channels() == 2;
  demod_tool::Receiver receiver({iq, options.fast}, std::move(input));
  if (!options.out.empty() && !receiver.record_to(options.out)) {
    input_error(receiver.error());
  }
  emulator::Log log(options.log, "zavor-demod");
  std::fprintf(stderr, "zavor-demod: %s\n", format.c_str());
  emulator::Settings settings;
  settings.repeat = false;
  settings.gap_ms = options.gap_ms;
  // A serial line at 9600 bit/s, seven times the air's 400, and no pause
  // between known blocks: a block leaves as soon as it was found, is on the
  // line half a second later, and the line never falls behind the air.
  // With --fast nothing paces it: the blocks go as fast as the program on
  // the line takes them.
  settings.rate = options.rate != 0 ? options.rate : options.fast ? 0 : 9600;
  settings.bits_per_byte = 10;
  settings.gap_to_resync_only = true;
  emulator::LineOptions line;
  line.path_file = options.path_file;
  line.link = options.link;
  line.link_wanted = options.link_wanted;
  line.program = "zavor-demod";
  line.end = options.stay ? emulator::LineEnd::STAYS : emulator::LineEnd::SOURCE_DONE;
  demod_tool::BlockSharing sharing;
  const std::string spool = demod_tool::sharing_spool(options.out);
  if (station && !options.audio.empty() && capture::same_file(spool, options.audio)) {
    input_error(spool + " is the input " + options.audio + "; not written to");
  }
  if (station && !sharing.start(*station, spool, sharing_problem)) input_error(sharing_problem);
  emulator::serve_line(
      line, log,
      [&] {
        return std::make_unique<emulator::Controller>(
            settings, [&log](const std::string& text) { log(text); });
      },
      [&](emulator::Controller& controller, std::int64_t now) {
        // A failed input ends the line like a finished one; the receiver
        // has said why and summed up.
        // What is shared is what came off the air: each good block and
        // each decoded coded frame, never a half bulletin made from one.
        receiver.feed(
            now,
            [&](const zavor::Block& block, const demod_tool::Passing& passing) {
              // With --fast only blocks the program shows: after one of no
              // known kind it would wait two seconds for a quiet line to
              // synchronise again. In real time every block goes on.
              if (!options.fast || zavor::classify_block(block) != zavor::BLOCK_NONE) {
                controller.add_block(block);
              }
              if (!passing.half_bulletin()) sharing.share(block, passing.received_utc);
            },
            [&](const demod::CodedFrame& frame, double received) {
              sharing.share(frame.data, received);
            });
        return emulator::SourceState{.ended = receiver.done(), .more_now = receiver.more_at_hand()};
      });
  receiver.summarise();
  // A line that ended before its input did was stopped: what waits stays
  // for the next run.
  sharing.finish(receiver.done());
  return receiver.input_failed() || receiver.write_failures() > 0 || sharing.refused() > 0 ? 1 : 0;
}
