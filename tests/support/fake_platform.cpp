#include "support/fake_platform.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "shared/shared.h"

namespace testing_support {

platform::CalendarTime FakeClock::utc_now() {
  std::tm base{};
  base.tm_year = utc_base.year - 1900;
  base.tm_mon = utc_base.month - 1;
  base.tm_mday = utc_base.day;
  base.tm_hour = utc_base.hour;
  base.tm_min = utc_base.minute;
  base.tm_sec = utc_base.second;
  const std::time_t seconds = timegm(&base) + (now_ms - utc_base_ms) / 1000;
  std::tm now{};
  gmtime_r(&seconds, &now);
  return {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec};
}

void FakeClock::idle(std::int32_t max_ms) {
  std::int32_t end = now_ms + (max_ms > 0 ? max_ms : 1);
  if (keys != nullptr) end = std::min(end, keys->next_key_time());
  if (next_input_ms) end = std::min(end, next_input_ms());
  // Input that is due already returns at once; a millisecond passes so that
  // a loop that does not take it still moves on.
  wait_until(std::max(end, now_ms + 1));
}

std::int32_t FakeClock::ms_to_next_second() {
  const std::int32_t into = (now_ms - utc_base_ms) % 1000;
  return 1000 - (into < 0 ? into + 1000 : into);
}

void FakeClock::wait_until(std::int32_t end_ms) {
  if (keys != nullptr) {
    const std::int32_t quit_at = keys->quit_key_time();
    if (quit_at >= 0 && quit_at <= end_ms) {
      now_ms = std::max(now_ms, quit_at);
      platform::quit_if_asked(*keys, quit);
    }
  }
  now_ms = std::max(now_ms, end_ms);
}

void ScriptedKeyboard::press(std::vector<int> codes, std::int32_t at_ms) {
  for (int code : codes)
    keys_.push_back({code, at_ms});
}

void ScriptedKeyboard::press_text(const std::string& text, std::int32_t at_ms) {
  for (char c : text)
    keys_.push_back({static_cast<unsigned char>(c), at_ms});
}

void ScriptedKeyboard::press_spaced(const std::string& text, std::int32_t step_ms) {
  std::int32_t at = clock_.now_ms;
  for (char c : text)
    keys_.push_back({static_cast<unsigned char>(c), at += step_ms});
}

bool ScriptedKeyboard::key_waiting() {
  if (keys_.empty()) {
    if (++empty_polls_ > patience) throw ScriptExhausted();
    return false;
  }
  return keys_.front().at_ms <= clock_.now_ms;
}

int ScriptedKeyboard::read_key() {
  wait_for_key();
  const int code = keys_.front().code;
  keys_.pop_front();
  if (on_read) on_read(code);
  return code;
}

void ScriptedKeyboard::wait_for_key() {
  while (!key_waiting())
    clock_.idle(10);
}

bool ScriptedKeyboard::take_quit_key() {
  std::size_t available = 0;
  while (available < keys_.size() && keys_[available].at_ms <= clock_.now_ms)
    ++available;
  const std::ptrdiff_t at =
      platform::quit_key_position(keys_, available, [](const Key& key) { return key.code; });
  if (at < 0) return false;
  keys_.erase(keys_.begin() + at, keys_.begin() + at + 2);
  return true;
}

std::int32_t ScriptedKeyboard::quit_key_time() const {
  const std::ptrdiff_t at =
      platform::quit_key_position(keys_, keys_.size(), [](const Key& key) { return key.code; });
  return at < 0 ? -1 : keys_[static_cast<std::size_t>(at) + 1].at_ms;
}

}  // namespace testing_support
