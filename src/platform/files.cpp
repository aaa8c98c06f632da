#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

FileKind kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return FileKind::REGULAR;
  if (S_ISDIR(status.st_mode)) return FileKind::DIRECTORY;
  if (S_ISFIFO(status.st_mode)) return FileKind::FIFO;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return FileKind::DEVICE;
  if (S_ISSOCK(status.st_mode)) return FileKind::SOCKET;
  return FileKind::OTHER;
}

struct KindProblem {
  FileKind kind;
  const char* problem;
};

constexpr KindProblem KIND_PROBLEMS[] = {
    {FileKind::REGULAR, ""},
    {FileKind::MISSING, "not found"},
    {FileKind::DIRECTORY, "not found"},
    {FileKind::FIFO, "is a FIFO"},
    {FileKind::DEVICE, "is a device"},
    {FileKind::SOCKET, "is a socket"},
    {FileKind::OTHER, "is not a regular file"},
};

}  // namespace

const char* file_kind_problem(FileKind kind) {
  for (const KindProblem& row : KIND_PROBLEMS) {
    if (row.kind == kind) return row.problem;
  }
  return "is not a regular file";
}

FileKind file_kind(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return FileKind::MISSING;
  return kind_of(status);
}

InputFile open_input_file(const char* path, const char* mode) {
  InputFile input;
  // The kind is looked at before the open, so that nothing but a regular
  // file is ever opened (opening some devices already does something).
  input.kind = file_kind(path);
  if (input.kind != FileKind::REGULAR) return input;
  // Should the path have become something else since, the open still does
  // not wait, and fstat sees what it is.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    input.kind = FileKind::MISSING;
    return input;
  }
  struct stat status {};
  input.kind = fstat(fd, &status) == 0 ? kind_of(status) : FileKind::MISSING;
  if (input.kind == FileKind::REGULAR) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    input.file = fdopen(fd, mode);
  }
  if (input.file == nullptr) {
    close(fd);
    if (input.kind == FileKind::REGULAR) input.kind = FileKind::MISSING;
  }
  return input;
}

InputText read_input_text(const char* path, std::size_t limit) {
  InputText input;
  const InputFile opened = open_input_file(path, "rb");
  input.kind = opened.kind;
  if (opened.file == nullptr) return input;
  // One byte beyond the limit tells whether the file goes on.
  input.text.resize(limit + 1);
  std::size_t length = 0;
  while (length < input.text.size()) {
    const std::size_t got =
        std::fread(input.text.data() + length, 1, input.text.size() - length, opened.file);
    if (got == 0) break;
    length += got;
  }
  std::fclose(opened.file);
  if (length > limit) {
    input.cut = true;
    const std::size_t line_end = limit > 0 ? input.text.rfind('\n', limit - 1) : std::string::npos;
    length = line_end == std::string::npos ? limit : line_end + 1;
  }
  input.text.resize(length);
  return input;
}

std::string text_cut_notice(const char* path) {
  return "Only the first " + std::to_string(TEXT_FILE_LIMIT) + " bytes of " + path + " are read";
}

}  // namespace platform
