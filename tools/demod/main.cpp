// zavor-demod: a software controller. It demodulates the 400 bit/s beacon
// from a recording (WAV, FLAC; mono audio or stereo I/Q) or live from a sound
// card and presents a pseudo-terminal that speaks the controller's command
// language like zavor-sim; in data mode it sends each block whose CRC
// checked, whole, with the line quiet in between. With --out it also adds
// the blocks to a capture file and its .times.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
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
    "usage: zavor-demod --audio FILE [options]\n"
    "       zavor-demod --alsa DEVICE [options]\n"
    "  --audio FILE       WAV or FLAC recording: mono audio, or stereo I/Q with --iq\n"
    "  --alsa DEVICE      live input from an ALSA capture device (hw:1, plughw:1,0, default),\n"
    "                     at the rate nearest 48 kHz it offers; times from the system clock\n"
    "  --iq               the input holds I/Q pairs (stereo: I left, Q right)\n"
    "  --fast             demodulate a recording as fast as the machine allows\n"
    "                     (default: real time; live input is always real time)\n"
    "  --out CAPTURE      also add the blocks to CAPTURE and their times to CAPTURE.times\n"
    "  --start ISO8601    time of the recording's first sample, as 2024-05-01T12:00:00Z\n"
    "                     (default: the file's modification time)\n"
    "  --path-file FILE   write the device path to FILE once the line is ready\n"
    "  --gap-ms MS        least quiet time between blocks on the line (default 2500)\n"
    "  --rate BITS_PER_SEC  rate of the block stream on the line (default 400)\n"
    "  --log FILE         log what the program sends and the line settings it makes\n"
    "  --stay             keep the line open when the input has ended, for programs to come\n"
    "  --help, --version\n"
    "Ends with a summary once a recording has ended and the program on the line (if any)\n"
    "has had every block, or at SIGINT or SIGTERM.\n"
    "Exit status: 0 done, 1 the input or the output could not be opened or failed, 2 wrong\n"
    "usage.\n";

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
  bool iq = false, fast = false, stay = false;
  bool has_start = false;
  std::time_t start = 0;
  std::int32_t gap_ms = 2500;
  std::int32_t rate = 400;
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
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const std::string value = argv[++i];
    if (option == "--audio") {
      o.audio = value;
    } else if (option == "--alsa") {
      if (!demod_tool::live_input_available()) {
        usage_error("--alsa is not available in this build (built without ALSA)");
      }
      o.alsa = value;
    } else if (option == "--out") {
      o.out = value;
    } else if (option == "--start") {
      o.start = parse_time(value);
      o.has_start = true;
    } else if (option == "--path-file") {
      o.path_file = value;
    } else if (option == "--log") {
      o.log = value;
    } else if (option == "--rate") {
      char* end = nullptr;
      const long bits = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || bits < 1 || bits > 10000000) usage_error("--rate wants 1 to 10000000");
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
  if (o.audio.empty() == o.alsa.empty()) usage_error("wants either --audio FILE or --alsa DEVICE");
  if (!o.alsa.empty() && o.has_start) {
    usage_error("--start is for recordings; live input takes its times from the system clock");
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
  double start = static_cast<double>(o.start);
  if (!o.has_start) {
    struct stat s {};
    if (stat(o.audio.c_str(), &s) == 0) start = static_cast<double>(s.st_mtime);
  }
  std::unique_ptr<demod_tool::AudioSource> file = demod_tool::open_recording(o.audio, start, error);
  if (file == nullptr) usage_error(error);
  if (o.iq && file->channels() != 2) usage_error("--iq wants a stereo recording");
  if (!o.iq && file->channels() != 1) usage_error("a recording of audio must be mono");
  if (file->sample_rate() < 8000 || file->sample_rate() > 192000) {
    usage_error("the sample rate must be 8 kHz to 192 kHz");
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
  demod_tool::Receiver receiver({options.iq, options.fast}, std::move(input));
  if (!options.out.empty() && !receiver.record_to(options.out)) input_error(receiver.error());
  std::fprintf(stderr, "zavor-demod: %s\n", format.c_str());
  emulator::Log log(options.log);
  emulator::Settings settings;
  settings.repeat = false;
  settings.gap_ms = options.gap_ms;
  settings.rate = options.rate;
  emulator::LineOptions line;
  line.path_file = options.path_file;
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
        receiver.feed(now, [&](const zavor::Block& block, double received) {
          controller.add_block(block);
          sharing.share(block, received);
        });
        return emulator::SourceState{.ended = receiver.done(), .more_now = receiver.more_at_hand()};
      });
  receiver.summarise();
  // A line that ended before its input did was stopped: what waits stays
  // for the next run.
  sharing.finish(receiver.done());
  return receiver.input_failed() || receiver.write_failures() > 0 || sharing.refused() > 0 ? 1 : 0;
}
