// SigMF recordings: the samples in NAME.sigmf-data, what they are in the
// JSON of NAME.sigmf-meta (read with nlohmann-json).
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio_source.h"
#include "shared/shared.h"

namespace demod_tool {

namespace {

constexpr const char* META = ".sigmf-meta";
constexpr const char* DATA = ".sigmf-data";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "2024-05-01T12:00:00.250Z" (fraction optional) as UTC seconds.
bool parse_datetime(const std::string& text, double& seconds) {
  std::string whole = text;
  double fraction = 0;
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) {
    std::size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    // At least one digit must follow the point and Z must close the text: "12:00:00.Z" and
    // "12:00:00.25+01:00" are both refused.
    if (end == dot + 1 || text.substr(end) != "Z") return false;
    std::string digits = "0";  // "0.25" from ".25"; built in place (GCC 12 warns on "0" + ...)
    digits.append(text, dot, end - dot);
    fraction = std::stod(digits);
    // The calendar parser gets the time without its fraction, "12:00:00.250Z" as "12:00:00Z"; the
    // 0.250 is added to its whole seconds afterwards.
    whole = text.substr(0, dot) + "Z";
  }
  zavor::CalendarTime time;
  if (!zavor::parse_calendar_time(whole, time)) return false;
  seconds = static_cast<double>(zavor::calendar_seconds(time)) + fraction;
  return true;
}

}  // namespace

// Takes the bare name or the path of either file of the pair. The metadata is checked here and
// turned into encoding, rate and start time; the samples are then left to open_raw. On failure the
// result is null and error holds the reason, led by the metadata's path when that file is at
// fault.
std::unique_ptr<AudioSource> open_sigmf(const std::string& name, StartTime start,
                                        std::string& error) {
  std::string base = name;
  if (ends_with(base, META) || ends_with(base, DATA)) {
    // Both suffixes are 11 characters long, so the length of META serves for DATA too. Suffixes of
    // unequal length would need a cut each.
    base.resize(base.size() - std::string(META).size());
  }
  const std::string meta_path = base + META, data_path = base + DATA;
  std::ifstream meta_file(meta_path);
  if (!meta_file) {
    error = meta_path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto bad = [&](const std::string& why) {
    error = meta_path + ": " + why;
    return nullptr;
  };
  // With exceptions turned off, malformed JSON gives a discarded value instead of a throw, so it
  // has to be tested before anything is looked up in it.
  const nlohmann::json meta = nlohmann::json::parse(meta_file, nullptr, false);
  if (meta.is_discarded() || !meta.is_object()) return bad("not SigMF metadata (malformed JSON)");
  const auto global = meta.find("global");
  if (global == meta.end() || !global->is_object()) return bad("no \"global\" object");
  const auto datatype = global->find("core:datatype");
  if (datatype == global->end() || !datatype->is_string()) return bad("no core:datatype");
  const SampleEncoding* encoding = sigmf_encoding(datatype->get<std::string>());
  if (encoding == nullptr) {
    return bad("core:datatype " + datatype->get<std::string>() +
               " is not read here (cu8, ci8, ci16_le, cf32_le, ru8, ri8, ri16_le, rf32_le are)");
  }
  const auto rate = global->find("core:sample_rate");
  // The type test comes first because get<double>() throws on a value that is not a number. Zero
  // must not pass: the rate is a divisor below.
  if (rate == global->end() || !rate->is_number() || !std::isfinite(rate->get<double>()) ||
      rate->get<double>() <= 0) {
    return bad("no core:sample_rate");
  }
  const auto channels = global->find("core:num_channels");
  // A recording that does not state its channel count is taken as having one.
  if (channels != global->end() && (!channels->is_number_integer() || channels->get<int>() != 1)) {
    return bad("only recordings of one channel are read here");
  }
  const double sample_rate = rate->get<double>();
  // The first capture's time belongs to its first sample.
  const auto captures = meta.find("captures");
  // A start time from the caller wins, and the capture's datetime is then not even parsed, so a
  // malformed one goes unreported.
  if (!start && captures != meta.end() && captures->is_array() && !captures->empty()) {
    const nlohmann::json& first = captures->front();
    const auto datetime = first.is_object() ? first.find("core:datetime") : first.end();
    if (first.is_object() && datetime != first.end()) {
      double at = 0;
      if (!datetime->is_string() || !parse_datetime(datetime->get<std::string>(), at)) {
        return bad("core:datetime is not a UTC time as 2024-05-01T12:00:00Z");
      }
      const auto sample_start = first.find("core:sample_start");
      if (sample_start != first.end() && sample_start->is_number_unsigned()) {
        // The datetime is that of sample number core:sample_start, while start is the time of the
        // file's first sample. At 48000 samples a second, a sample_start of 96000 moves the time
        // back by 2 seconds.
        at -= static_cast<double>(sample_start->get<std::uint64_t>()) / sample_rate;
      }
      start = at;
    }
  }
  return open_raw(data_path, *encoding, sample_rate, start, error);
}

}  // namespace demod_tool
