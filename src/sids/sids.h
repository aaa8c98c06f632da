// Sharing received frames with a telemetry server by the Simple Downlink
// Share Convention (SiDS): one form-encoded HTTP POST per frame.
//
// A frame handed to submit() is first added to a spool file (normally next
// to the capture, see spool_path_for) and is on the disk when submit()
// returns; a sender thread owned by the Sharer posts the waiting frames in
// the order they came, one at a time, and marks each one shared when the
// server answers 2xx. Any other answer, a time-out or a lost connection
// keeps the frame and tries again after a growing pause. So nothing is lost
// while the server or the network is down, and the caller never waits for
// the network. After a kill at any point, at most the frame that was in
// flight is posted a second time by the next run; no frame is lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sids {

// The station's settings, as every post carries them.
struct Station {
  std::string url;                // the server's submit address, http:// or https://
  std::string callsign;           // the source field: letters, digits, '/' and '-'
  std::int64_t norad_id = 19216;  // the satellite's catalogue number (AO-13)
  double latitude = 0;            // degrees, north positive
  double longitude_east = 0;      // degrees, east positive (west negative)
  std::string version;            // the program's version
};

// Empty when the settings are usable, else one line saying what is wrong.
std::string check_station(const Station& station);

// The address as it may be shown: without a user name, password or query
// (where servers take keys), so that no credentials reach a screen or a log.
std::string shown_url(const std::string& url);

// The spool that goes with a capture file: CAPTURE.sids.
std::string spool_path_for(const std::string& capture_path);

struct Timing {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds transfer_timeout{10'000};  // a whole post, connecting included
  std::chrono::milliseconds first_retry{5'000};
  std::chrono::milliseconds longest_retry{300'000};
};

// The pause before the next try after the given number of failures in a
// row (1 or more): first_retry, doubling each time, at most longest_retry.
std::chrono::milliseconds retry_delay(const Timing& timing, int failures);

// Frames longer than this are not taken.
inline constexpr std::size_t MAX_FRAME_SIZE = 4096;
// What the spool may hold of frames still waiting: about 60000 blocks of 512
// bytes, a week of blocks back to back. A frame that would go beyond it is
// not taken (the capture file still has it), and status says so.
inline constexpr std::uint64_t DEFAULT_SPOOL_LIMIT = 64ULL << 20;

struct Status {
  std::size_t waiting = 0;    // frames in the spool not yet shared
  std::uint64_t sent = 0;     // frames the server took, this run
  std::uint64_t refused = 0;  // frames not taken: the spool was full or could not be written
  std::uint64_t damaged = 0;  // spool lines that were not whole, skipped
  std::string refusal;        // why the latest frame not taken was refused
  bool failing = false;       // the latest post failed
  std::string last_error;     // the latest failed post's reason, kept after the next success
};

// One line for the screen or standard error, e.g. "SiDS: 2 waiting, 40 sent;
// not shared: HTTP 500 from the server" (the error while failing).
std::string status_line(const Status& status);

class Sharer {
 public:
  Sharer(Station station, std::string spool_path, Timing timing = {},
         std::uint64_t spool_limit = DEFAULT_SPOOL_LIMIT);
  // Stops the sender; what is still waiting stays in the spool for the next run.
  ~Sharer();
  Sharer(const Sharer&) = delete;
  Sharer& operator=(const Sharer&) = delete;

  // Checks the station, opens (or creates) the spool, takes up what a former
  // run left in it and starts the sender. False with the reason in error():
  // bad settings, a spool that cannot be opened or that another program
  // holds.
  bool start();
  // Ends the sender at once, a post in flight included (it stays waiting);
  // returns within a few milliseconds whatever the server does.
  void stop();
  const std::string& error() const { return error_; }

  // Adds the frame, received at the given time, to the spool and returns
  // without waiting for the network. False when it could not be kept (not
  // started, empty or longer than MAX_FRAME_SIZE, the spool full or not
  // writable): the reason is in status().refusal.
  bool submit(std::span<const std::uint8_t> frame, std::chrono::system_clock::time_point received);

  Status status() const;

 private:
  struct State;  // the spool, the sender thread and what they share
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace sids
