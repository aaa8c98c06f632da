// zavor-mod: a capture file in, the beacon's audio out (WAV, 32-bit float),
// for trying the demodulator and for the tests. The capture is read with the
// project's capture reader; the signal is made by the modulator alone, which
// shares no code with the demodulator.
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "mod/modulator.h"

namespace {

constexpr const char* USAGE =
    "usage: zavor-mod [options] CAPTURE WAV\n"
    "  --rate HZ          sample rate (default 48000)\n"
    "  --carrier HZ       audio frequency of the carrier (default 1500; with --iq the offset)\n"
    "  --ebn0 DB          white Gaussian noise for this Eb/N0 (default: none)\n"
    "  --seed N           of the noise (default 1)\n"
    "  --offset HZ        frequency offset added to the carrier\n"
    "  --drift HZ_PER_S   frequency drift from the start\n"
    "  --ppm PPM          bit clock error\n"
    "  --gap S            seconds without signal before each block and after the last (default 1)\n"
    "  --iq               stereo I/Q output in place of mono audio\n"
    "  --invert-at S      turn the carrier's phase by 180 degrees at this time\n"
    "  --mute-at S --mute-for S   no signal for a while (the noise goes on)\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "zavor-mod: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

double number(const std::string& option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0) usage_error(option + " wants a number");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  mod::Settings settings;
  double gap_s = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (option == "--iq") {
      settings.iq = true;
      continue;
    }
    if (option.rfind("--", 0) != 0) {
      files.push_back(option);
      continue;
    }
    if (i + 1 >= argc) usage_error(option + " wants a value");
    const double value = number(option, argv[++i]);
    if (option == "--rate") {
      if (value < 8000 || value > 192000) usage_error("--rate wants 8000 to 192000");
      settings.sample_rate = value;
    } else if (option == "--carrier") {
      settings.carrier_hz = value;
    } else if (option == "--ebn0") {
      settings.noise = true;
      settings.ebn0_db = value;
    } else if (option == "--seed") {
      settings.seed = static_cast<std::uint64_t>(value);
    } else if (option == "--offset") {
      settings.offset_hz = value;
    } else if (option == "--drift") {
      settings.drift_hz_per_s = value;
    } else if (option == "--ppm") {
      settings.clock_ppm = value;
    } else if (option == "--gap") {
      if (value < 0) usage_error("--gap wants a time of 0 or more");
      gap_s = value;
    } else if (option == "--invert-at") {
      settings.invert_at_s = value;
    } else if (option == "--mute-at") {
      settings.mute_from_s = value;
    } else if (option == "--mute-for") {
      settings.mute_s = value;
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (files.size() != 2) usage_error("wants a capture file and a WAV file");

  std::vector<mod::Block> blocks;
  const capture::ReadResult read = capture::read_capture(
      files[0], [&](const capture::CaptureBlock& block) { blocks.push_back(*block.bytes); });
  if (!read.opened() || read.read_error) usage_error("cannot read " + files[0]);
  if (blocks.empty()) usage_error(files[0] + " holds no whole block");

  SF_INFO info{};
  info.samplerate = static_cast<int>(settings.sample_rate);
  info.channels = settings.iq ? 2 : 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(files[1].c_str(), SFM_WRITE, &info);
  if (out == nullptr) {
    std::fprintf(stderr, "zavor-mod: %s: %s\n", files[1].c_str(), sf_strerror(nullptr));
    return 1;
  }
  mod::Modulator modulator(settings);
  std::vector<float> samples;
  bool ok = true;
  auto flush = [&] {
    const auto count = static_cast<sf_count_t>(samples.size());
    ok = ok && sf_write_float(out, samples.data(), count) == count;
    samples.clear();
  };
  for (const mod::Block& block : blocks) {
    modulator.gap(gap_s, samples);
    modulator.block(block, samples);
    flush();
  }
  modulator.gap(gap_s, samples);
  flush();
  if (sf_close(out) != 0 || !ok) {
    std::fprintf(stderr, "zavor-mod: cannot write %s\n", files[1].c_str());
    return 1;
  }
  std::fprintf(stderr, "zavor-mod: %zu blocks, %.1f s of signal\n", blocks.size(),
               modulator.time());
  return 0;
}
