// The controller's side of a pseudo-terminal: a new pseudo-terminal whose
// path is printed (and written to a file), the program's bytes handed to
// the controller emulation and its output written back, the line settings
// the program makes logged. Shared by the simulator and the demodulator,
// which differ only in where their blocks come from.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "simulator/controller.h"

namespace simulator {

// What the controller received and the line settings, with the time since
// start, to a file (nothing without a path).
class Log {
 public:
  explicit Log(const std::string& path);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  void operator()(const std::string& text);
  std::int64_t elapsed_ms() const;

 private:
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct LineOptions {
  std::string path_file;  // written with the device path once the line is ready
  bool stay = false;      // a fresh controller for the next program when one closes the line
};

using MakeController = std::function<std::unique_ptr<Controller>()>;
// Called on every pass with the controller and the time: the block source.
using Feed = std::function<void(Controller&, std::int64_t now_ms)>;

// Runs until a termination signal, the controller's hang-up, or the
// program closing the line (unless options.stay).
void serve_line(const LineOptions& options, Log& log, const MakeController& make, const Feed& feed);

}  // namespace simulator
