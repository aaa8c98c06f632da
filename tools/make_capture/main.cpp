// zavor-make-capture: writes the sample capture, a plain sequence of 512-byte
// blocks, to the file given (sample.cap when none is).
#include <cstdio>

#include "make_capture/sample_blocks.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "sample.cap";
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  for (const sample_blocks::Block& block : sample_blocks::sample_capture()) {
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
      std::perror(path);
      std::fclose(file);
      return 1;
    }
  }
  if (std::fclose(file) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}
