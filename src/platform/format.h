// printf-style formatting into a string, for the platform's formatted writers.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// The text that vprintf would write; empty for a format error.
std::string format_text(const char* format, va_list args);

}  // namespace platform
