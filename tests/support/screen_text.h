// Reading the console grid in tests.
#pragma once

#include <string>

namespace testing_support {

// Characters of a screen row from column, count long, with the frame
// characters spelled as ASCII (corners '+', edges '-' and '|').
std::string framed(int column, int row, int count);

}  // namespace testing_support
