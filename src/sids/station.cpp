// The station's settings and what is shown of them.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string_view>

#include "sids/sids.h"

namespace sids {
namespace {

// Checks a station's settings and builds what is derived from them or displayed: a reduced
// address, the spool's path, the pause between tries and the status text. No state is kept between
// calls. Both address functions parse with libcurl's URL API through UrlHandle, which frees the
// parsed URL on every return.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// A part of a parsed address, empty when it has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value = text;
  // libcurl allocated this text, so it is copied first and then released with libcurl's own free.
  curl_free(text);
  return value;
}

bool starts_with_scheme(const std::string& url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      // The cast matters: tolower is undefined for a negative char other than EOF. Upper-case
      // schemes match too.
      same = same && std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

bool is_callsign_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-';
}

constexpr std::size_t MAX_CALLSIGN = 32;
constexpr std::size_t MAX_VERSION = 32;
constexpr std::int64_t MAX_NORAD_ID = 999'999'999;

}  // namespace

// Returns the message of the first check that fails, or an empty string when all pass.
std::string check_station(const Station& station) {
  // The address itself is never part of a message: it may hold a key.
  if (!starts_with_scheme(station.url))
    return "the SiDS address must begin with http:// or https://";
  UrlHandle url(curl_url());
  // libcurl can parse other schemes too, such as ftp, hence the separate prefix check above.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, station.url.c_str(), 0) != CURLUE_OK ||
      url_part(url.get(), CURLUPART_HOST).empty()) {
    return "the SiDS address is not a valid URL";
  }
  if (station.callsign.empty()) return "a callsign is needed to share frames";
  if (station.callsign.size() > MAX_CALLSIGN) return "the callsign is too long";
  for (char c : station.callsign) {
    if (!is_callsign_character(c)) {
      return "the callsign may hold only letters, digits, '/' and '-'";
    }
  }
  if (station.norad_id < 1 || station.norad_id > MAX_NORAD_ID) {
    return "the NORAD catalogue number must be from 1 to 999999999";
  }
  // NaN compares false with any limit, so the range test alone would let it through.
  if (!std::isfinite(station.latitude) || std::fabs(station.latitude) > 90) {
    return "the latitude must be from -90 to 90 degrees";
  }
  if (!std::isfinite(station.longitude_east) || std::fabs(station.longitude_east) > 180) {
    return "the longitude must be from -180 to 180 degrees";
  }
  if (station.version.empty() || station.version.size() > MAX_VERSION) {
    return "the program's version must be 1 to 32 characters";
  }
  for (char c : station.version) {
    // Bytes above 127 fail either way: as a signed char they are negative, as an unsigned one they
    // lie above '~'.
    if (c <= ' ' || c > '~') return "the program's version must be printable, without spaces";
  }
  return {};
}

std::string shown_url(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "(not a valid URL)";
  }
  // A null value clears a part; scheme, host, port and path stay.
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  const std::string shown = url_part(parsed.get(), CURLUPART_URL);
  return shown.empty() ? "(not a valid URL)" : shown;
}

std::string spool_path_for(const std::string& capture_path) {
  return capture_path + ".sids";
}

// One failure gives first_retry and each further one doubles it: with 5 s and a 60 s limit,
// failures 1 to 5 give 5, 10, 20, 40 and 60 s.
std::chrono::milliseconds retry_delay(const Timing& timing, int failures) {
  std::chrono::milliseconds delay = timing.first_retry;
  // 40 doublings pass any longest pause; the bound keeps a zero first pause finite.
  for (int i = 1; i < failures && i < 40 && delay < timing.longest_retry; ++i)
    delay *= 2;
  // The last doubling can overshoot, as from 40 to 80 s in that case.
  return std::min(delay, timing.longest_retry);
}

std::string status_line(const Status& status) {
  std::string line = "SiDS: " + std::to_string(status.waiting) + " waiting, " +
                     std::to_string(status.sent) + " sent";
  if (status.refused > 0) {
    line += ", " + std::to_string(status.refused) + " not kept (" + status.refusal + ")";
  }
  if (status.damaged > 0) line += ", " + std::to_string(status.damaged) + " damaged in the spool";
  // The error text appears only while failing is set, so an old one stays hidden.
  if (status.failing && !status.last_error.empty()) line += "; " + status.last_error;
  return line;
}

}  // namespace sids
