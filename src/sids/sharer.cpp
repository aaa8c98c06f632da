// The sharer: the spool on one side, the sender thread posting with libcurl
// on the other. The lock guards the spool and the figures; the network is
// only ever waited on outside it, so submit() never waits for a post.
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sids/sids.h"
#include "sids/spool.h"

namespace sids {
namespace {

// How long the sender sleeps in one wait for the network when nothing
// happens; stop() wakes it at once anyway.
constexpr int POLL_MS = 1000;
// What is kept of a server's answer, for the error text.
constexpr std::size_t ANSWER_EXCERPT = 120;

// Two upper-case digits per byte, high half first: the bytes 0x4F 0x0A give "4F0A".
std::string frame_hex(std::span<const std::uint8_t> frame) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(frame.size() * 2);
  for (std::uint8_t byte : frame) {
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 0x0F];
  }
  return hex;
}

// UTC with milliseconds, as the convention's stations send it; empty for a
// time before 1970 or after 9999.
std::string iso_timestamp(std::chrono::system_clock::time_point time) {
  using std::chrono::milliseconds;
  // Rounding down rather than toward zero makes a time just before 1970 negative, so that the next
  // line refuses it instead of sending it as 1970.
  const auto since_epoch = std::chrono::floor<milliseconds>(time.time_since_epoch()).count();
  if (since_epoch < 0) return {};
  const auto seconds = static_cast<std::time_t>(since_epoch / 1000);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 > 9999) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(since_epoch % 1000));
  return text;
}

// Degrees with four decimals (about 10 m) and the hemisphere's letter, in
// every locale: "8.7700E", "33.9000S".
std::string coordinate(double degrees, char positive, char negative) {
  char text[32];
  const auto [end, failure] =
      std::to_chars(text, text + sizeof text, std::fabs(degrees), std::chars_format::fixed, 4);
  if (failure != std::errc()) return {};
  // The sign lives in the letter alone, as the digits come from the absolute value: -33.9 with 'N'
  // and 'S' gives "33.9000S".
  return std::string(text, end) + (degrees >= 0 ? positive : negative);
}

// Takes the first line that is not empty, at most ANSWER_EXCERPT characters, with other bytes
// shown as '?', so that a server's answer cannot break up a one-line status.
std::string printable_excerpt(const std::string& text) {
  std::string excerpt;
  for (char c : text) {
    if (excerpt.size() >= ANSWER_EXCERPT) break;
    if (c == '\r' || c == '\n') {
      if (!excerpt.empty()) break;
      continue;
    }
    excerpt += (c >= ' ' && c <= '~') ? c : '?';
  }
  return excerpt;
}

// Write callback for libcurl. It reports every byte as taken even when it keeps none, because
// libcurl treats a smaller count as a write error and would fail the post.
std::size_t keep_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = *static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (answer.size() < ANSWER_EXCERPT)
    answer.append(data, std::min(bytes, ANSWER_EXCERPT - answer.size()));
  return bytes;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The parts of the address that may hold credentials, as written and decoded.
std::vector<std::string> secrets_of(const std::string& url) {
  std::vector<std::string> secrets;
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return secrets;
  // Each part is fetched both raw and percent-decoded, since an error text may quote either form:
  // a password written "a%40b" is listed as "a%40b" and as "a@b".
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY}) {
    for (unsigned int flags : {0U, static_cast<unsigned int>(CURLU_URLDECODE)}) {
      char* text = nullptr;
      if (curl_url_get(parsed.get(), part, &text, flags) == CURLUE_OK && text != nullptr) {
        // An empty entry must never be listed: without_secrets would find it at every position and
        // its loop would not end.
        if (*text != '\0') secrets.emplace_back(text);
        curl_free(text);
      }
    }
  }
  return secrets;
}

}  // namespace

// What the caller's threads and the sender share. The const members need no lock, the mutex guards
// the spool and the figures, and the curl handles, headers and answer belong to the sender while
// it runs: start() sets them up before the thread exists and stop() frees them after joining it.
struct Sharer::State {
  // The secrets are read from the member station, not from station_in, which has been moved from
  // by then; this relies on station being declared before secrets.
  State(Station station_in, std::string path, Timing timing_in, std::uint64_t limit)
      : station(std::move(station_in)),
        spool_path(std::move(path)),
        timing(timing_in),
        spool_limit(limit),
        secrets(secrets_of(station.url)) {}

  // STOPPED means that stop() cut the post short: the frame stays waiting and it does not count as
  // a failure.
  enum class Outcome { SHARED, FAILED, STOPPED };

  bool start_curl(std::string& error);
  void end_curl();
  void run();
  Outcome post(const SpoolEntry& entry, std::string& error);
  std::string form_body(const SpoolEntry& entry) const;
  std::string escaped(const std::string& value) const;
  std::string without_secrets(std::string text) const;

  const Station station;
  const std::string spool_path;
  const Timing timing;
  const std::uint64_t spool_limit;
  const std::vector<std::string> secrets;

  mutable std::mutex mutex;  // guards the spool and what follows it
  std::condition_variable wake;
  Spool spool;
  bool running = false;
  std::uint64_t appended = 0;  // frames submitted, to wake the sender
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::string refusal;
  bool failing = false;
  std::string last_error;

  // Atomic because post() reads it without holding the mutex.
  std::atomic<bool> stopping{false};
  bool curl_initialised = false;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
  char curl_error[CURL_ERROR_SIZE] = {};
  std::thread sender;
};

// On failure it leaves whatever was already made in place; the caller must then run end_curl(),
// which copes with a partial set.
bool Sharer::State::start_curl(std::string& error) {
  // Reference-counted by libcurl, and safe with other threads about in the
  // versions this program builds with.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    error = "libcurl could not be set up";
    return false;
  }
  curl_initialised = true;
  multi = curl_multi_init();
  easy = curl_easy_init();
  // A POST above 1 kB would otherwise wait a second for "100 Continue".
  headers = curl_slist_append(nullptr, "Expect:");
  if (multi == nullptr || easy == nullptr || headers == nullptr) {
    error = "libcurl could not be set up";
    return false;
  }
  const std::string agent = "zavor/" + station.version;
  curl_easy_setopt(easy, CURLOPT_URL, station.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so a 3xx answer reaches post() as it is and counts as a failure.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Ending a post while a name is being looked up leaves the lookup's
  // thread to finish alone instead of waiting for it: stop() stays prompt.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(timing.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timing.transfer_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());  // copied by libcurl
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_answer);
  // libcurl keeps these two pointers for the handle's life, so the answer and the error buffer are
  // members, not locals of post().
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error);
  return true;
}

// Releases only what start_curl() managed to make, then resets it all, so that a second call does
// nothing and a later start() begins afresh. The header list goes after the easy handle that
// refers to it.
void Sharer::State::end_curl() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (headers != nullptr) curl_slist_free_all(headers);
  if (curl_initialised) curl_global_cleanup();
  easy = nullptr;
  multi = nullptr;
  headers = nullptr;
  curl_initialised = false;
}

// Percent-encodes a form value, so '/' in a callsign becomes "%2F" and ':' in a timestamp "%3A".
// Needs the easy handle, hence start_curl() first; gives an empty string if libcurl fails.
std::string Sharer::State::escaped(const std::string& value) const {
  char* text = curl_easy_escape(easy, value.c_str(), static_cast<int>(value.size()));
  if (text == nullptr) return {};
  std::string result = text;
  curl_free(text);
  return result;
}

std::string Sharer::State::form_body(const SpoolEntry& entry) const {
  const std::pair<const char*, std::string> fields[] = {
      {"noradID", std::to_string(entry.norad_id)},
      {"source", station.callsign},
      {"timestamp", entry.timestamp},
      {"frame", entry.frame_hex},
      {"locator", "longLat"},
      {"longitude", coordinate(station.longitude_east, 'E', 'W')},
      {"latitude", coordinate(station.latitude, 'N', 'S')},
      {"version", station.version},
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += escaped(value);
  }
  return body;
}

// Replaces each occurrence of each listed secret. The search goes on behind the inserted stars, so
// a secret that itself consists of stars is not found again in its own replacement.
std::string Sharer::State::without_secrets(std::string text) const {
  for (const std::string& secret : secrets) {
    constexpr std::string_view HIDDEN = "***";
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + HIDDEN.size())) {
      text.replace(at, secret.size(), HIDDEN);
    }
  }
  return text;
}

// Sends one entry and waits for the outcome; run() calls it with the mutex released. The multi
// interface is used for a single transfer because its poll can be woken by stop(). The error is
// set only for FAILED.
Sharer::State::Outcome Sharer::State::post(const SpoolEntry& entry, std::string& error) {
  const std::string body = form_body(entry);
  // The size has to be set before the body, because libcurl uses it to decide how much to copy.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  answer.clear();
  // Cleared so that a failure without a message of its own does not report the previous post's.
  curl_error[0] = '\0';
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    error = "libcurl could not start a post";
    return Outcome::FAILED;
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running_transfers = 0;
    if (curl_multi_perform(multi, &running_transfers) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    // Tested before stopping, so a post that has just finished is still counted and marked, and
    // not sent again by the next run.
    if (done) break;
    if (stopping) {
      curl_multi_remove_handle(multi, easy);
      return Outcome::STOPPED;
    }
    // Sleeps until the network moves, POLL_MS passes or stop() calls curl_multi_wakeup().
    curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    if (stopping) {
      curl_multi_remove_handle(multi, easy);
      return Outcome::STOPPED;
    }
  }
  // The handle must leave the multi handle before the next post can add it again.
  curl_multi_remove_handle(multi, easy);
  if (result != CURLE_OK) {
    error = without_secrets(curl_error[0] != '\0' ? curl_error : curl_easy_strerror(result));
    return Outcome::FAILED;
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  // So 200 and 204 count as shared, while 302, 404 and 500 keep the frame for another try.
  if (code >= 200 && code <= 299) return Outcome::SHARED;
  error = "HTTP " + std::to_string(code) + " from the server";
  const std::string excerpt = printable_excerpt(answer);
  // A server may echo the request's address in its answer, so the excerpt is masked too.
  if (!excerpt.empty()) error += ": " + without_secrets(excerpt);
  return Outcome::FAILED;
}

// The sender thread's loop: takes the next waiting frame, posts it, then marks it shared or
// pauses. The mutex is held throughout except during the post and the waits. A failed frame is not
// marked, so it stays in the spool to be tried again.
void Sharer::State::run() {
  int failures = 0;
  std::unique_lock lock(mutex);
  while (!stopping) {
    SpoolEntry entry;
    const std::uint64_t seen = appended;
    if (!spool.next(entry)) {
      // The count is compared because the wait can also end for no reason; with the lock held
      // since it was read, no submit() can slip in unnoticed.
      wake.wait(lock, [&] { return stopping || appended != seen; });
      continue;
    }
    // Released for the whole post, so submit() and status() go on while the server is slow.
    lock.unlock();
    std::string error;
    const Outcome outcome = post(entry, error);
    lock.lock();
    if (outcome == Outcome::STOPPED) break;
    if (outcome == Outcome::SHARED) {
      ++sent;
      failures = 0;
      std::string spool_error;
      // The server has the frame by now, so it counts as sent even if marking fails; failing then
      // reports the spool's trouble instead of the network's.
      failing = !spool.mark_shared(spool_error);
      if (failing) last_error = "spool: " + spool_error;
      continue;
    }
    failing = true;
    last_error = "not shared: " + error;
    ++failures;
    // New frames also notify this condition, but the predicate looks at stopping alone, so they do
    // not shorten the pause.
    wake.wait_for(lock, retry_delay(timing, failures), [&] { return stopping.load(); });
  }
}

Sharer::Sharer(Station station, std::string spool_path, Timing timing, std::uint64_t spool_limit)
    : state_(std::make_unique<State>(std::move(station), std::move(spool_path), timing,
                                     spool_limit)) {}

// The thread has to be joined before State goes, since destroying a joinable std::thread ends the
// program.
Sharer::~Sharer() {
  stop();
}

// Returns true at once if the sender already runs. The order matters: the station is checked
// before the spool is touched, and spool and curl are ready before the thread that uses them; a
// failure of curl closes the spool again.
bool Sharer::start() {
  State& state = *state_;
  if (state.sender.joinable()) return true;
  error_ = check_station(state.station);
  if (!error_.empty()) return false;
  {
    std::lock_guard lock(state.mutex);
    if (!state.spool.open(state.spool_path, state.spool_limit / 2, error_)) return false;
  }
  if (!state.start_curl(error_)) {
    state.end_curl();
    std::lock_guard lock(state.mutex);
    state.spool.close();
    return false;
  }
  // Cleared for a start after an earlier stop(); otherwise the new sender would leave its loop at
  // once.
  state.stopping = false;
  {
    std::lock_guard lock(state.mutex);
    state.running = true;
  }
  // The sender (and the threads libcurl starts from it to look names up)
  // takes no signals: they go to the program's own threads, whose waits
  // they are meant to cut short.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits the mask of the one that creates it, so all signals are blocked just for
  // the creation and the caller's mask is put back after it, also when the creation throws.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    state.sender = std::thread([&state] { state.run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

// Does nothing unless a sender was started, so a repeated call and the destructor's are harmless.
void Sharer::stop() {
  State& state = *state_;
  if (!state.sender.joinable()) return;
  {
    // Set under the mutex so that the sender cannot test its predicate, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    state.running = false;
  }
  state.wake.notify_all();
  // The sender may be waiting on the condition or inside curl_multi_poll(), so both are woken.
  curl_multi_wakeup(state.multi);
  // Joined before end_curl(), as the sender uses the handles up to its last step.
  state.sender.join();
  state.end_curl();
  std::lock_guard lock(state.mutex);
  state.spool.close();
}

// The first problem found decides the refusal, and each later check is skipped once there is one.
// A refused frame is counted and leaves the spool's waiting frames alone.
bool Sharer::submit(std::span<const std::uint8_t> frame,
                    std::chrono::system_clock::time_point received) {
  State& state = *state_;
  SpoolEntry entry;
  std::string problem;
  if (frame.empty() || frame.size() > MAX_FRAME_SIZE) {
    problem = "a frame of " + std::to_string(frame.size()) + " bytes";
  } else {
    entry.norad_id = state.station.norad_id;
    entry.timestamp = iso_timestamp(received);
    entry.frame_hex = frame_hex(frame);
    if (entry.timestamp.empty()) problem = "a reception time out of range";
  }
  // Built before the lock is taken, to keep the sender waiting as briefly as possible.
  const std::string line = problem.empty() ? spool_line(entry) : std::string();
  std::lock_guard lock(state.mutex);
  if (problem.empty() && !state.running) problem = "the sharer is stopped";
  // A line that fills the spool exactly to the limit is still taken; one byte more is refused.
  if (problem.empty() && state.spool.waiting_bytes() + line.size() > state.spool_limit) {
    problem = "the spool is full with " + std::to_string(state.spool.waiting()) + " frames waiting";
  }
  std::string spool_error;
  if (problem.empty() && !state.spool.append(line, spool_error)) problem = "spool: " + spool_error;
  if (!problem.empty()) {
    ++state.refused;
    state.refusal = problem;
    return false;
  }
  // Raised before the notification, because the sender's wait ends only when this count has
  // changed.
  ++state.appended;
  state.wake.notify_one();
  return true;
}

// Copies all figures under one lock, so they belong to the same moment.
Status Sharer::status() const {
  const State& state = *state_;
  std::lock_guard lock(state.mutex);
  Status status;
  status.waiting = state.spool.waiting();
  status.sent = state.sent;
  status.refused = state.refused;
  status.damaged = state.spool.damaged();
  status.refusal = state.refusal;
  status.failing = state.failing;
  status.last_error = state.last_error;
  return status;
}

}  // namespace sids
