/*
 * Turns the command line's sharing options into a checked station, and passes good frames to a
 * sids::Sharer that keeps them in a spool file until they are posted. take_sharing_option collects
 * the options one by one, sharing_station then fills in a missing place from the configuration
 * file, and BlockSharing works with the result. Its start must succeed before share or finish has
 * any effect, since both return at once while sharer_ is null. Messages about refused frames,
 * failing posts and frames left over go to messages_; none of them stops the caller.
 */
#include "sharing.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "version/version.h"

namespace demod_tool {
namespace {

// A whole argument as a finite real within the range.
bool read_degrees(const std::string& text, double low, double high, double& value) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // spoil the test below.
  errno = 0;
  const double read = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because end then points at the closing zero as after a full
  // read. strtod also accepts "nan" and "inf", which isfinite turns away; "12x" fails as end stops
  // at the x.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(read)) return false;
  if (read < low || read > high) return false;
  value = read;
  return true;
}

std::string iso_time(double utc) {
  // floor gives the second that had begun, also before 1970, where a plain cast would round
  // towards zero: -0.5 becomes -1, not 0.
  return zavor::iso8601(zavor::calendar_time(static_cast<std::int64_t>(std::floor(utc))));
}

}  // namespace

// True means the argument was one of these options, not that its value was good: the caller must
// look at error too. On false, i and options are untouched. After a value was taken, i stands on
// it, so the caller's loop goes on behind it. An option given twice keeps the last good value.
bool take_sharing_option(int argc, char** argv, int& i, SharingOptions& options,
                         std::string& error) {
  static constexpr std::string_view NAMES[] = {"--sids", "--callsign", "--norad", "--latitude",
                                               "--longitude"};
  const std::string_view option = argv[i];
  bool known = false;
  for (std::string_view name : NAMES)
    known = known || option == name;
  if (!known) return false;
  if (i + 1 >= argc) {
    error = std::string(option) + " wants a value";
    return true;
  }
  // Taken whatever it begins with, so that "--longitude -70.5" works.
  const std::string value = argv[++i];
  if (option == "--sids") {
    options.url = value;
  } else if (option == "--callsign") {
    options.callsign = value;
  } else if (option == "--norad") {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // A number too large for long long is clamped by strtoll and shown only in errno; zero and
    // negative numbers fail the range.
    if (value.empty() || *end != '\0' || errno != 0 || number < 1 || number > 999'999'999) {
      error = "--norad wants a catalogue number of 1 to 999999999";
    } else {
      options.norad_id = number;
    }
  } else if (option == "--latitude") {
    double degrees = 0;
    // options changes only when the value is good, so a bad one leaves the latitude as it was.
    if (read_degrees(value, -90, 90, degrees)) {
      options.latitude = degrees;
    } else {
      error = "--latitude wants -90 to 90 degrees, north positive";
    }
  } else {
    double degrees = 0;
    if (read_degrees(value, -180, 180, degrees)) {
      options.longitude_east = degrees;
    } else {
      error = "--longitude wants -180 to 180 degrees, east positive";
    }
  }
  return true;
}

// There are three outcomes: a station; nothing with error left as it came, when no sharing was
// asked for; nothing with a reason in error. The caller tells the last two apart by error, so it
// should be empty on entry.
std::optional<sids::Station> sharing_station(const SharingOptions& options, std::string& error) {
  if (options.url.empty()) {
    if (!options.callsign.empty() || options.norad_id || options.latitude ||
        options.longitude_east) {
      error = "--callsign, --norad, --latitude and --longitude are for --sids";
    }
    return std::nullopt;
  }
  sids::Station station;
  station.url = options.url;
  station.callsign = options.callsign;
  if (options.norad_id) station.norad_id = *options.norad_id;
  station.version = ZAVOR_VERSION;
  // What is not given comes from the file zavor reads its site from; the
  // keys set only what they can read, so a place not found stays unknown.
  orbit::Site site{NAN, NAN, 0};
  // One missing coordinate is enough to read the file. Settings are read along with the site but
  // not used here.
  if (!options.latitude || !options.longitude_east) {
    zavor::Settings unused;
    config::read_configuration_file(unused, site, config::CONFIG_FILE_NAME);
  }
  // Each coordinate is chosen by itself, the option before the file: --latitude 50 with a file
  // saying 48 and 11 gives 50 and 11.
  const double latitude = options.latitude.value_or(site.latitude);
  const double longitude = options.longitude_east.value_or(site.longitude);
  // NAN is the mark for unknown because 0 is a real latitude and longitude; it equals nothing,
  // itself included, so isnan is needed.
  if (std::isnan(latitude) || std::isnan(longitude)) {
    error = std::string("--sids wants the station's place: --latitude and --longitude, or ") +
            config::CONFIG_FILE_NAME + " here with LATITUDE and LONGITUDE";
    return std::nullopt;
  }
  station.latitude = latitude;
  station.longitude_east = longitude;
  // Empty text means the station was accepted; this also clears error on success.
  error = sids::check_station(station);
  if (!error.empty()) return std::nullopt;
  return station;
}

std::string sharing_spool(const std::string& capture_path) {
  return capture_path.empty() ? std::string(SPOOL_FILE_NAME) : sids::spool_path_for(capture_path);
}

bool BlockSharing::start(const sids::Station& station, const std::string& spool_path,
                         std::string& error) {
  // Held locally until it has started: after a failure sharer_ is unchanged, and reception can go
  // on without sharing.
  auto sharer = std::make_unique<sids::Sharer>(station, spool_path);
  if (!sharer->start()) {
    error = spool_path + ": " + sharer->error();
    return false;
  }
  const std::size_t waiting = sharer->status().waiting;
  std::fprintf(messages_, "zavor-demod: sharing good blocks with %s as %s",
               sids::shown_url(station.url).c_str(), station.callsign.c_str());
  if (waiting > 0) std::fprintf(messages_, "; %zu frames of an earlier run wait", waiting);
  std::fprintf(messages_, "\n");
  sharer_ = std::move(sharer);
  spool_path_ = spool_path;
  return true;
}

void BlockSharing::share(std::span<const std::uint8_t> frame, double received_utc) {
  if (!sharer_) return;
  using namespace std::chrono;
  // The clock counts in whole ticks, so seconds held as a double need an explicit cast.
  const system_clock::time_point received(
      duration_cast<system_clock::duration>(duration<double>(received_utc)));
  // A refusal is counted and reported for each frame, unlike a failing server below.
  if (!sharer_->submit(frame, received)) {
    ++refused_;
    std::fprintf(messages_, "zavor-demod: SiDS: the frame of %s is not kept for sharing (%s)\n",
                 iso_time(received_utc).c_str(), sharer_->status().refusal.c_str());
    return;
  }
  const sids::Status status = sharer_->status();
  // Said once per run of failures: failing, failing, well, failing prints at the first and the
  // fourth. The state is looked at only when a frame is submitted, so a change shows with the next
  // one.
  if (status.failing && !failure_said_) {
    std::fprintf(messages_, "zavor-demod: %s; they wait in %s\n", sids::status_line(status).c_str(),
                 spool_path_.c_str());
  }
  failure_said_ = status.failing;
}

void BlockSharing::finish(bool wait) {
  if (!sharer_) return;
  // A server that fails would not take them in the time either.
  const auto worth_waiting = [this] {
    const sids::Status status = sharer_->status();
    return status.waiting > 0 && !status.failing;
  };
  if (wait && worth_waiting()) {
    std::fprintf(messages_,
                 "zavor-demod: SiDS: %zu waiting to be posted; up to %lld s more (Ctrl-C leaves "
                 "them for the next run)\n",
                 sharer_->status().waiting, static_cast<long long>(END_WAIT.count()));
    // The line has ended and its handlers do nothing more: the signals are
    // taken here, as they come, and end the wait.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&ending, signal);
    // sigtimedwait can take only signals that are blocked; unblocked, they would go to their
    // handlers and the wait would run on.
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    const auto until = std::chrono::steady_clock::now() + END_WAIT;
    const timespec step{0, 50'000'000};
    // Each turn sleeps at most 50 ms, then looks again whether frames still wait, the server still
    // answers and END_WAIT has not passed. The steady clock keeps the limit true if the time of
    // day is set.
    while (worth_waiting() && std::chrono::steady_clock::now() < until) {
      // A signal's number is positive; a timeout gives -1 and the loop goes on. The signal taken
      // here is used up and does not reach a handler once the mask is restored.
      if (sigtimedwait(&ending, nullptr, &step) > 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  // Stopped before the status is read, so that the last line reports the final counts.
  sharer_->stop();
  const sids::Status status = sharer_->status();
  std::fprintf(messages_, "zavor-demod: %s", sids::status_line(status).c_str());
  if (status.waiting > 0)
    std::fprintf(messages_, " (kept in %s for the next run)", spool_path_.c_str());
  std::fprintf(messages_, "\n");
}

}  // namespace demod_tool
