// zavor-demod's sharing of good blocks with a telemetry server (SiDS): its
// options, the station they make, and the sharer through the run and at its
// end. The sharer keeps each frame in its spool before it returns, and posts
// from a thread of its own: demodulation never waits for the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shared/shared.h"
#include "sids/sids.h"

namespace demod_tool {

inline constexpr const char* SHARING_USAGE =
    "Sharing the good blocks with a telemetry server (SiDS), as SatNOGS gathers them:\n"
    "  --sids URL         post each good block to URL, as https://db.satnogs.org/api/telemetry/;\n"
    "                     frames wait in CAPTURE.sids (with --out) or else in\n"
    "                     zavor-demod.sids until the server has them\n"
    "  --callsign CALL    the station's callsign, sent with each frame (needed with --sids)\n"
    "  --norad N          the satellite's NORAD catalogue number (default 19216, AO-13)\n"
    "  --latitude DEG     the station's latitude, north positive, and its longitude, east\n"
    "  --longitude DEG    positive (default: LATITUDE and LONGITUDE of ./ZAVOR.CFG)\n";

// The spool when there is no capture to put it beside: in the working
// directory.
inline constexpr const char* SPOOL_FILE_NAME = "zavor-demod.sids";
// How long the end of a run waits for the server to take what still waits.
inline constexpr std::chrono::seconds END_WAIT{10};

struct SharingOptions {
  std::string url;  // --sids; empty: nothing is shared
  std::string callsign;
  std::optional<std::int64_t> norad_id;
  std::optional<double> latitude, longitude_east;
};

// Takes argv[i] (and its value, moving i on) when it is a sharing option:
// true, with a bad value's reason in error. False for any other argument.
bool take_sharing_option(int argc, char** argv, int& i, SharingOptions& options,
                         std::string& error);

// The station the options give, checked; latitude and longitude not given
// come from the configuration file in the working directory. Nothing
// without --sids; a setting that cannot be used gives its reason in error.
std::optional<sids::Station> sharing_station(const SharingOptions& options, std::string& error);

// The spool beside the capture of --out, else SPOOL_FILE_NAME.
std::string sharing_spool(const std::string& capture_path);

class BlockSharing {
 public:
  explicit BlockSharing(std::FILE* messages = stderr) : messages_(messages) {}

  // Opens the spool and starts the sender: false with the reason in error.
  bool start(const sids::Station& station, const std::string& spool_path, std::string& error);
  bool started() const { return sharer_ != nullptr; }

  // Hands a good block on; a frame that cannot be kept is said at once, a
  // server that fails once until it takes frames again.
  // A block or a coded frame, as received.
  void share(std::span<const std::uint8_t> frame, double received_utc);

  // Ends the sender and says what was shared and what waits. With wait set
  // it first gives the server up to END_WAIT to take what waits, unless
  // the server is failing; SIGINT, SIGTERM or SIGHUP cut the wait short.
  void finish(bool wait);

  // Frames that could not be kept for the server.
  std::uint64_t refused() const { return refused_; }

 private:
  std::FILE* messages_;
  std::unique_ptr<sids::Sharer> sharer_;
  std::string spool_path_;
  bool failure_said_ = false;
  std::uint64_t refused_ = 0;
};

}  // namespace demod_tool
