// Opening and reading the program's input files. Only a regular file (or a
// link to one) is opened: a FIFO without a writer would block the open, and
// a device such as /dev/zero never ends, so neither is ever read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// What a path names.
enum class FileKind { REGULAR, MISSING, DIRECTORY, FIFO, DEVICE, SOCKET, OTHER };

// What keeps a file of the kind from being read, as the messages put it
// after the file's name: "not found" (a directory counts as missing too),
// "is a FIFO", "is a device", "is a socket", "is not a regular file";
// empty for a regular file.
const char* file_kind_problem(FileKind kind);

// The kind of the file that the path names, links followed; MISSING when
// it cannot be examined.
FileKind file_kind(const char* path);

struct InputFile {
  std::FILE* file = nullptr;  // the open file, only ever for a regular one
  FileKind kind = FileKind::MISSING;
};

// Opens a regular file for reading without ever blocking; anything else is
// left unopened and its kind given. A regular file that cannot be opened
// counts as missing.
InputFile open_input_file(const char* path, const char* mode);

// The most of a text file (configuration, element sets) that is read.
inline constexpr std::size_t TEXT_FILE_LIMIT = std::size_t{1} << 20;  // 1 MiB

struct InputText {
  FileKind kind = FileKind::MISSING;
  std::string text;  // the file's bytes, empty unless it is a regular file
  // The file holds more than the limit: text ends at the last line end
  // within the limit (or at the limit when there is none) and the rest is
  // not read.
  bool cut = false;
};

// Reads a regular file, at most limit bytes of it.
InputText read_input_text(const char* path, std::size_t limit = TEXT_FILE_LIMIT);

// Says that the rest of the file beyond TEXT_FILE_LIMIT is not read (no
// line end): "Only the first 1048576 bytes of <path> are read".
std::string text_cut_notice(const char* path);

}  // namespace platform
