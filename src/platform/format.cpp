/*
 * Formats printf-style arguments into a string in two passes: one measures, one writes.
 */
#include "platform/format.h"

#include <cstdio>

namespace platform {

std::string format_text(const char* format, va_list args) {
  // Measuring uses up a va_list, so it works on a copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace platform
