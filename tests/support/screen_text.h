// Reading the console grid in tests.
#pragma once

#include <string>

#include "platform/console.h"

namespace testing_support {

// Characters of a screen row from column, count long, with the frame
// characters spelled as ASCII (corners '+', edges '-' and '|').
std::string framed(const platform::Console& con, int column, int row, int count);

}  // namespace testing_support
