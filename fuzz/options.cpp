// The option parser over any command line: the input's bytes split at NUL
// into arguments. It runs in an empty directory of its own, so that -D
// finds only what the system holds (devices, FIFOs and links among them).
// Name its corpus by absolute path: the directory changes before it is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/console.h"
#include "platform/program_exit.h"

namespace {
char work_dir[] = "/tmp/zavor-fuzz-options-XXXXXX";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(work_dir) == nullptr || chdir(work_dir) != 0) std::abort();
  std::atexit([] { rmdir(work_dir); });  // the parser creates nothing in it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words{"zavor"};
  words.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  zavor::Settings settings;
  zavor::Replay replay;
  platform::Console con;
  try {
    driver::parse_options(con, settings, replay, static_cast<int>(words.size()), argv.data());
  } catch (const platform::ProgramExit& exit) {
    if (exit.code != 1) std::abort();  // only a capture that cannot be read ends it
  }
  return 0;
}
