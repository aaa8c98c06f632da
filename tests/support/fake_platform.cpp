#include "support/fake_platform.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/console.h"
#include "platform/program_exit.h"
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
  while (!key_waiting())
    clock_.idle(10);
  const int code = keys_.front().code;
  keys_.pop_front();
  if (on_read) on_read(code);
  return code;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/zavor-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = made;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  const std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full;
}

FakePlatform::FakePlatform() {
  platform::console().reset();
  platform::install_clock(&clock);
  platform::install_keyboard(&keys);
  platform::set_stdout_on_screen(false);
}

FakePlatform::~FakePlatform() {
  platform::install_clock(nullptr);
  platform::install_keyboard(nullptr);
}

}  // namespace testing_support
