// printf-style formatting into a string, for the platform's formatted writers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The text that vprintf would write; empty for a format error.
std::string format_text(const char* format, va_list args);

// Calls write(std::string_view) with the text that vprintf would write. A
// text that fits a small buffer on the stack takes no memory from the heap
// (the main loop prints on every block).
template <typename Write>
void with_formatted_text(const char* format, va_list args, Write&& write) {
  char small[256];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, again);
  va_end(again);
  if (length <= 0) return;
  if (static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
  } else {
    write(std::string_view(format_text(format, args)));
  }
}

}  // namespace platform
