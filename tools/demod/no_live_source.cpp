// Built without ALSA: there is no live input.
#include "audio_source.h"

namespace demod_tool {

bool live_input_available() {
  return false;
}

std::unique_ptr<AudioSource> open_live(const std::string& device, int, std::string& error) {
  error = "cannot open " + device + ": this build has no live input";
  return nullptr;
}

}  // namespace demod_tool
