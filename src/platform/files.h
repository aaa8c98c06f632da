// Opening the program's input files.
#pragma once

#include <cstdio>

namespace platform {

// Like fopen, but a directory cannot be opened (on POSIX fopen takes one
// and only the reads fail).
std::FILE* open_input_file(const char* path, const char* mode);

}  // namespace platform
