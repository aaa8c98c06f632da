// zavor-mod: a capture file in, the beacon's audio out (WAV, 32-bit float
// or 16-bit), for trying the demodulator and for the tests. The audio is
// written as it is made, a block at a time, so memory stays small whatever
// the length. The capture is read with the project's capture reader; the
// signal is made by the modulator alone, which shares no code with the
// demodulator.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "mod/coded_frame.h"
#include "mod/modulator.h"
#include "version/version.h"

namespace {

// Printed to standard output by --help and to standard error after a bad command line. The option
// names and the ranges given here are repeated by hand in NUMBER_OPTIONS and CHIP_SHAPES, so a
// change has to go into both.
constexpr const char* USAGE =
    "usage: zavor-mod [options] CAPTURE WAV\n"
    "  --rate HZ          sample rate, 8000 to 192000 (default 48000)\n"
    "  --format F         f32 (32-bit float, the default) or s16 (16-bit)\n"
    "  --carrier HZ       audio frequency of the carrier (default 1500; with --iq the offset)\n"
    "  --ebn0 DB          white Gaussian noise for this Eb/N0 (default: none)\n"
    "  --seed N           of the noise and of every random impairment (default 1)\n"
    "  --offset HZ        frequency offset added to the carrier\n"
    "  --drift HZ_PER_S   frequency drift from the start\n"
    "  --ppm PPM          bit clock error\n"
    "  --gap S            seconds without signal before each block and after the last (default 1)\n"
    "  --iq               stereo I/Q output in place of mono audio\n"
    "  --invert-at S      turn the carrier's phase by 180 degrees at this time\n"
    "  --mute-at S --mute-for S   no signal for a while (the noise goes on)\n"
    "  --fec              after each block (and a gap) a coded frame of its first 256 bytes,\n"
    "                     as the beacon sends them; --ebn0 stays per channel symbol, which\n"
    "                     is 4.05 dB more per data bit of a coded frame\n"
    "Impairments of real receivers (see the manual):\n"
    "  --chips SHAPE      square, raised-cosine[=ROLL_OFF] or gaussian[=BT] (default 0.5)\n"
    "  --phase-noise DEG  rms phase noise of a down-converter, most of it below 100 Hz\n"
    "  --fade DB          spin fading this deep at the nulls ...\n"
    "  --fade-period S    ... one null every S seconds (default 2)\n"
    "  --agc-step DB      the AGC's gain steps down and back every 2-8 s\n"
    "  --agc-pump DB      the AGC's gain pumps slowly (0.25 Hz)\n"
    "  --passband LOW-HIGH  the receiver's audio filter, e.g. 300-2800\n"
    "  --via-rate HZ      the audio passes through this sample rate, e.g. 8000\n"
    "  --wow PERCENT      speed wander (wow and flutter) ...\n"
    "  --wow-rate HZ      ... at this rate (default 1)\n"
    "  --hum HZ           mains hum (50 or 60) with harmonics ...\n"
    "  --hum-level DB     ... this strong against the carrier (default 0)\n"
    "  --clip DB          the sound card clips this far above its input's rms\n"
    "  --help, --version  this text, or the version, and nothing else\n";

// The command line as parsed. settings goes whole to the modulator; the other members steer main
// itself. files holds the plain arguments in the order given, capture first, and check_together
// makes sure there are two before main indexes them.
struct Options {
  mod::Settings settings;
  double gap_s = 1;
  bool s16 = false;
  bool fec = false;
  std::vector<std::string> files;
};

// Exit status 2 marks a bad command line, as against 1 from file_error. Being noreturn, it lets
// the callers go on without handling a value that failed its check.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "zavor-mod: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

// %g gives up to six significant digits without trailing zeros: 8000 shows as 8000, 0.2 as 0.2,
// and 1e7 as 1e+07.
std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A number in [low, high]; NaN and infinities are never in range.
double number(std::string_view option, const char* text, double low, double high) {
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  const double value = std::strtod(text, &end);
  // Text with no number at all leaves end at its start, and a tail such as the k of 48k leaves end
  // before the terminator. The range test is the negation of being inside, because every
  // comparison with NaN is false.
  if (end == text || *end != '\0' || errno != 0 || !(value >= low && value <= high)) {
    usage_error(std::string(option) + " wants a number from " + shown(low) + " to " + shown(high));
  }
  return value;
}

// Options that take one number: name, range, where it goes.
struct NumberOption {
  std::string_view name;
  double low;
  double high;
  // A plain function pointer: lambdas that capture nothing convert to it, which lets the table be
  // constexpr.
  void (*set)(Options&, double);
};

// A further option with one number needs a row here and a line in USAGE; parse_options finds it by
// its exact name and checks the range before calling set. The ranges include both ends. Limits
// that depend on another option, such as the carrier against the sample rate, are left to
// check_together.
constexpr NumberOption NUMBER_OPTIONS[] = {
    {"--rate", 8000, 192000, [](Options& o, double v) { o.settings.sample_rate = v; }},
    {"--carrier", -96000, 96000, [](Options& o, double v) { o.settings.carrier_hz = v; }},
    {"--ebn0", -10, 100,
     [](Options& o, double v) {
       // Noise needs a switch of its own, since 0 dB is a valid ratio and cannot stand for no
       // noise.
       o.settings.noise = true;
       o.settings.ebn0_db = v;
     }},
    {"--offset", -10000, 10000, [](Options& o, double v) { o.settings.offset_hz = v; }},
    {"--drift", -100, 100, [](Options& o, double v) { o.settings.drift_hz_per_s = v; }},
    {"--ppm", -10000, 10000, [](Options& o, double v) { o.settings.clock_ppm = v; }},
    {"--gap", 0, 3600, [](Options& o, double v) { o.gap_s = v; }},
    {"--invert-at", 0, 1e7, [](Options& o, double v) { o.settings.invert_at_s = v; }},
    {"--mute-at", 0, 1e7, [](Options& o, double v) { o.settings.mute_from_s = v; }},
    {"--mute-for", 0, 1e7, [](Options& o, double v) { o.settings.mute_s = v; }},
    {"--phase-noise", 0, 30, [](Options& o, double v) { o.settings.phase_noise_deg = v; }},
    {"--fade", 0, 40, [](Options& o, double v) { o.settings.fade_db = v; }},
    {"--fade-period", 0.2, 60, [](Options& o, double v) { o.settings.fade_period_s = v; }},
    {"--agc-step", 0, 40, [](Options& o, double v) { o.settings.agc_step_db = v; }},
    {"--agc-pump", 0, 20, [](Options& o, double v) { o.settings.agc_pump_db = v; }},
    {"--via-rate", 4000, 96000, [](Options& o, double v) { o.settings.via_rate_hz = v; }},
    {"--wow", 0, 5, [](Options& o, double v) { o.settings.wow_percent = v; }},
    {"--wow-rate", 0.1, 20, [](Options& o, double v) { o.settings.wow_hz = v; }},
    {"--hum", 40, 70, [](Options& o, double v) { o.settings.hum_hz = v; }},
    {"--hum-level", -60, 20, [](Options& o, double v) { o.settings.hum_db = v; }},
    {"--clip", -10, 30,
     [](Options& o, double v) {
       // As with the noise, 0 dB is a valid level, so a separate flag says that clipping was asked
       // for.
       o.settings.clip = true;
       o.settings.clip_db = v;
     }},
};

// Chip shapes: name, the shape's range, and its default.
struct ChipShape {
  std::string_view name;
  mod::Chips chips;
  double low;
  double high;
};

constexpr ChipShape CHIP_SHAPES[] = {
    {"square", mod::Chips::SQUARE, 0, 0},
    {"raised-cosine", mod::Chips::RAISED_COSINE, 0, 1},
    {"gaussian", mod::Chips::GAUSSIAN, 0.2, 2},
};

void parse_chips(Options& o, std::string_view text) {
  const std::size_t equals = text.find('=');
  // Without an equals sign, equals is npos and substr takes the whole text as the name.
  const std::string_view name = text.substr(0, equals);
  for (const ChipShape& shape : CHIP_SHAPES) {
    if (name != shape.name) continue;
    o.settings.chips = shape.chips;
    // A name alone leaves settings.shape as it stands.
    if (equals != std::string_view::npos) {
      if (shape.chips == mod::Chips::SQUARE) usage_error("--chips square takes no value");
      // The part after the equals sign is copied into a string because number needs a terminated
      // text. The copy lives until the call is over. An empty value, as in gaussian=, is refused
      // there.
      o.settings.shape =
          number("--chips " + std::string(name), std::string(text.substr(equals + 1)).c_str(),
                 shape.low, shape.high);
    }
    return;
  }
  usage_error("--chips wants square, raised-cosine[=ROLL_OFF] or gaussian[=BT]");
}

void parse_passband(Options& o, const std::string& text) {
  // The search begins at the second character, so that a leading minus sign is read as part of LOW
  // and fails the range check. For 300-2800 the dash is at 3, giving 300 and 2800.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string::npos) usage_error("--passband wants LOW-HIGH in Hz, e.g. 300-2800");
  o.settings.passband_low_hz = number("--passband", text.substr(0, dash).c_str(), 10, 96000);
  o.settings.passband_high_hz = number("--passband", text.substr(dash + 1).c_str(), 10, 96000);
}

// Goes through the arguments once, and a repeated option overwrites its earlier value. Only single
// values are judged here, so options may come in any order; --help and --version end the program
// as soon as they are reached.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (option == "--version") {
      std::printf("zavor-mod %s\n", ZAVOR_VERSION);
      std::exit(0);
    }
    if (option == "--iq") {
      o.settings.iq = true;
      continue;
    }
    if (option == "--fec") {
      o.fec = true;
      continue;
    }
    // Whatever does not begin with a dash is a file name, and so is a lone dash. Negative values
    // such as the one in --carrier -1500 do not come here, as their option has already consumed
    // them.
    if (option.rfind("-", 0) != 0 || option == "-") {
      o.files.push_back(option);
      continue;
    }
    const NumberOption* known = nullptr;
    for (const NumberOption& row : NUMBER_OPTIONS) {
      if (option == row.name) known = &row;
    }
    const bool other =
        option == "--seed" || option == "--format" || option == "--chips" || option == "--passband";
    if (known == nullptr && !other) usage_error("unknown option " + option);
    // Tested before i moves on, since argv[argc] is a null pointer. The next argument is taken as
    // the value whatever it looks like, so --gap --iq fails in number as not numeric.
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const char* value = argv[++i];
    if (known != nullptr) {
      known->set(o, number(option, value, known->low, known->high));
    } else if (option == "--seed") {
      char* end = nullptr;
      errno = 0;
      const unsigned long long seed = std::strtoull(value, &end, 10);
      // strtoull would skip blanks and accept a minus sign, turning -1 into the largest value, so
      // the first character must be a digit. That also refuses an empty text. A seed too large for
      // the type shows in errno.
      if (*value < '0' || *value > '9' || *end != '\0' || errno != 0)
        usage_error("--seed wants a whole number of 0 or more");
      o.settings.seed = seed;
    } else if (option == "--format") {
      if (std::strcmp(value, "s16") != 0 && std::strcmp(value, "f32") != 0)
        usage_error("--format wants f32 or s16");
      o.s16 = std::strcmp(value, "s16") == 0;
    } else if (option == "--chips") {
      parse_chips(o, value);
    } else {
      parse_passband(o, value);
    }
  }
  return o;
}

// What the options allow only together.
void check_together(const Options& o) {
  const mod::Settings& s = o.settings;
  // The rate is later cast to int for the WAV header and used as a count of samples, so a fraction
  // would be lost there.
  if (s.sample_rate != std::floor(s.sample_rate)) usage_error("--rate wants a whole number");
  const double nyquist = s.sample_rate / 2;
  const double carrier = s.carrier_hz + s.offset_hz;
  // An I/Q signal can tell negative frequencies from positive ones, mono audio cannot. At 48000 Hz
  // the carrier may lie between -24000 and 24000 with --iq, but only between 0 and 24000 without,
  // ends excluded. An --offset of -1500 on the default carrier gives 0, which passes only with
  // --iq.
  if (s.iq ? std::abs(carrier) >= nyquist : carrier <= 0 || carrier >= nyquist) {
    std::string range = "the carrier (--carrier plus --offset) wants to be within ";
    if (s.iq) {
      range += '-';
      range += shown(nyquist);
      range += " to ";
    } else {
      range += "0 to ";
    }
    range += shown(nyquist);
    range += " Hz";
    usage_error(range);
  }
  // A HIGH above zero means that --passband was given, as parse_passband accepts nothing below 10.
  if (s.passband_high_hz > 0 &&
      (s.passband_low_hz >= s.passband_high_hz || s.passband_high_hz >= nyquist)) {
    usage_error("--passband wants LOW below HIGH, and HIGH below half the sample rate");
  }
  if (s.via_rate_hz > 0 &&
      (s.via_rate_hz != std::floor(s.via_rate_hz) || s.via_rate_hz >= s.sample_rate)) {
    usage_error("--via-rate wants a whole number below the sample rate");
  }
  if (s.iq && (s.passband_high_hz > 0 || s.via_rate_hz > 0 || s.hum_hz > 0 || s.clip))
    usage_error("--passband, --via-rate, --hum and --clip are for audio, not with --iq");
  // Main takes files[0] and files[1] without a further check and relies on this one.
  if (o.files.size() != 2) usage_error("wants a capture file and a WAV file");
}

[[noreturn]] void file_error(const std::string& path, const char* reason) {
  std::fprintf(stderr, "zavor-mod: %s: %s\n", path.c_str(), reason);
  std::exit(1);
}

}  // namespace

// The options and both paths are checked before the output is opened, because opening empties it.
// After that the order of the calls on the modulator is the order of the audio: gap, block,
// perhaps gap and coded frame, and at the end a gap and finish.
int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  check_together(options);
  const std::string& input = options.files[0];
  const std::string& output = options.files[1];

  struct stat in_stat {};
  if (stat(input.c_str(), &in_stat) != 0) file_error(input, std::strerror(errno));
  // Only for a regular file does st_size tell how much there is to read, which the next check
  // needs.
  if (!S_ISREG(in_stat.st_mode)) file_error(input, "not a regular file");
  if (in_stat.st_size < 512) file_error(input, "holds no whole 512-byte block");
  struct stat out_stat {};
  // Device and inode also match when the same file is reached by another path or a link. Without
  // this test, O_TRUNC would empty the capture before it is read. An output that does not exist
  // yet makes stat fail, which is fine.
  if (stat(output.c_str(), &out_stat) == 0 && out_stat.st_dev == in_stat.st_dev &&
      out_stat.st_ino == in_stat.st_ino) {
    file_error(output, "is the input");
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(options.settings.sample_rate);
  info.channels = options.settings.iq ? 2 : 1;
  info.format = SF_FORMAT_WAV | (options.s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  // Opened here, so that a failure is told with the system's reason.
  const int descriptor = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) file_error(output, std::strerror(errno));
  // Cleared so that a value other than 0 after a failed sf_open_fd is the system's reason;
  // otherwise libsndfile's own message is used.
  errno = 0;
  // SF_TRUE hands the descriptor over, so sf_close closes it too.
  SNDFILE* out = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (out == nullptr) {
    // Copied into a string before close, which may change errno.
    const std::string reason = errno != 0 ? std::strerror(errno) : sf_strerror(nullptr);
    close(descriptor);
    file_error(output, ("cannot write: " + reason).c_str());
  }
  // The output stays within full scale already; this is only for certain.
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  mod::Modulator modulator(options.settings);
  std::vector<float> samples;
  bool written = true;
  auto flush = [&] {
    const auto count = static_cast<sf_count_t>(samples.size());
    // Once a write falls short, written stays false and nothing more is written. sf_write_float
    // counts single values, not frames, so the size of samples is right for stereo as well.
    written = written && sf_write_float(out, samples.data(), count) == count;
    // clear keeps the capacity, so the same buffer serves for the next block.
    samples.clear();
  };
  // Gaps go out in pieces of a second, so that a long one takes no memory.
  const auto gap_samples =
      static_cast<std::int64_t>(std::llround(options.gap_s * options.settings.sample_rate));
  const auto piece = static_cast<std::int64_t>(options.settings.sample_rate);
  auto gap = [&] {
    // With 2.5 s at 48000 Hz, left runs 120000, 72000, 24000 and the pieces are 48000, 48000 and
    // 24000 samples. A gap of 0 writes nothing.
    for (std::int64_t left = gap_samples; left > 0 && written; left -= piece) {
      modulator.gap_samples(std::min(left, piece), samples);
      flush();
    }
  };
  std::size_t blocks = 0;
  const capture::ReadResult read =
      capture::read_capture(input, [&](const capture::CaptureBlock& captured) {
        // The callback returns nothing to the reader, so after a failed write the remaining blocks
        // are just passed over.
        if (!written) return;
        // Each block brings its own gap ahead of it and one more follows the last: 3 blocks with
        // the default gap have 4 s of silence between and around them, or 7 s with --fec.
        gap();
        modulator.block(*captured.bytes, samples);
        flush();
        ++blocks;
        if (options.fec && written) {
          gap();
          // CodedData holds 256 bytes, so copy_n takes the first half of the 512-byte block.
          mod::CodedData half{};
          std::copy_n(captured.bytes->begin(), half.size(), half.begin());
          modulator.coded(mod::coded_frame(half), samples);
          flush();
        }
      });
  if (!read.opened()) file_error(input, std::strerror(errno));
  if (read.read_error) file_error(input, "read error");
  const std::size_t rest = read.truncated_bytes;
  gap();
  // What finish adds to samples goes out with the flush after it, so both must come before
  // sf_close.
  modulator.finish(samples);
  flush();
  if (!written) {
    // The message is copied while the handle is still valid; after sf_close it must not be used.
    const std::string reason = sf_strerror(out);
    sf_close(out);
    file_error(output, ("cannot write: " + reason).c_str());
  }
  // Closing can still fail while the file is being completed, so its result counts as a write
  // error too.
  if (sf_close(out) != 0) file_error(output, "cannot write");
  // An incomplete block at the end only gives a warning; the audio of the whole blocks stands and
  // the exit status is 0.
  if (rest > 0 && written) {
    std::fprintf(stderr, "zavor-mod: the last %lld bytes of %s are not a whole block\n",
                 static_cast<long long>(rest), input.c_str());
  }
  std::fprintf(stderr, "zavor-mod: %zu blocks%s, %.1f s of signal, output gain %.3f\n", blocks,
               options.fec ? " and their coded frames" : "", modulator.time(),
               modulator.output_gain());
  if (modulator.limited() > 0) {
    std::fprintf(stderr, "zavor-mod: %lld samples beyond full scale were limited\n",
                 static_cast<long long>(modulator.limited()));
  }
  return 0;
}
