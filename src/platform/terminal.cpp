#include "platform/terminal.h"

#include <chrono>
#include <ctime>
#include <thread>

// Placeholder until the terminal work lands: no screen, no keys.
namespace platform {

struct Terminal::Impl {};
Terminal::Terminal() : impl_(new Impl) {}
Terminal::~Terminal() { delete impl_; }
bool Terminal::start() { return false; }
void Terminal::stop() {}
bool Terminal::active() const { return false; }
void Terminal::present() {}
bool Terminal::key_waiting() { return false; }
int Terminal::read_key() {
  std::this_thread::sleep_for(std::chrono::hours(1));
  return 0;
}

std::int32_t RealClock::clock_ms() {
  using namespace std::chrono;
  return static_cast<std::int32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void RealClock::pause_ms(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void RealClock::idle(std::int32_t max_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(max_ms)); }
CalendarTime RealClock::utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}
void install_signal_handlers() {}
std::string cp437_to_utf8(const std::string& text) { return text; }

}  // namespace platform
