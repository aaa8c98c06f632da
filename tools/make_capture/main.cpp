// zavor-make-capture: writes the sample capture, a plain sequence of 512-byte
// blocks, to the file given (sample.cap when none is).
#include <cstdio>
#include <cstring>

#include "make_capture/sample_blocks.h"

namespace {

constexpr const char* USAGE =
    "Usage: zavor-make-capture [FILE]\n"
    "Writes the sample capture (blocks Q, L, M, Q, Y, N, K, Q, an unrecognised one, Q)\n"
    "to FILE, sample.cap when none is given.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // A lone "-" is not an option here and goes on as a file name. Usage errors exit with 2, file
  // errors with 1.
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    std::fprintf(stderr, "zavor-make-capture: unknown option %s\n%s", argv[1], USAGE);
    return 2;
  }
  const char* path = argc > 1 ? argv[1] : "sample.cap";
  // Binary mode keeps the bytes as they are; an existing file is emptied at once.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  // Ten blocks go out back to back with nothing between them, 5120 bytes in all. A failed write
  // leaves the partial file behind.
  for (const sample_blocks::Block& block : sample_blocks::sample_capture()) {
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
      std::perror(path);
      std::fclose(file);
      return 1;
    }
  }
  // Buffered bytes may reach the disk only at this point, so a full disk can first show as a
  // failed close.
  if (std::fclose(file) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}
