// Time: the millisecond clock behind every time-out, the blocking pause,
// a short idle wait for the polling loops, and the UTC calendar time.
#pragma once

#include <cstdint>

#include "shared/shared.h"

namespace platform {

// The clock tells the time as the shared calendar value.
using CalendarTime = zavor::CalendarTime;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds that never go back while the program runs; compare as
  // signed 32-bit values.
  virtual std::int32_t clock_ms() = 0;
  // Blocks the program for the given time.
  virtual void pause_ms(std::int32_t ms) = 0;
  // Lets the machine rest for at most max_ms, or less when input arrives.
  // Used by loops that poll for data.
  virtual void idle(std::int32_t max_ms) = 0;
  // Milliseconds until the calendar time's next whole second, 1 to 1000.
  virtual std::int32_t ms_to_next_second() = 0;
  virtual CalendarTime utc_now() = 0;
};

// Millisecond arithmetic that stays right when the 32-bit count wraps.
inline std::int32_t ms_after(std::int32_t time, std::int32_t ms) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(time) +
                                   static_cast<std::uint32_t>(ms));
}
inline std::int32_t ms_between(std::int32_t earlier, std::int32_t later) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                   static_cast<std::uint32_t>(earlier));
}

}  // namespace platform
