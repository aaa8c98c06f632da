// The program against the controller simulator, as most end-to-end tests
// start it: the simulator in the background on its pseudo-terminal, a work
// directory with the sample element file and a configuration naming the
// simulator's device, and the program on a terminal of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace e2e {

struct SimulatedRun {
  std::vector<std::string> simulator_options;  // after --path-file and --log
  std::vector<std::string> zavor_arguments;
  std::string configuration = "; end-to-end test\nSPEED 9600\nDSPPORT 1\n";  // DEVICE follows
  std::string shown_before;
};

class SimulatorSession {
 public:
  // Starts both; ok() is false (with the reason in failure()) when the
  // simulator gave no device.
  SimulatorSession(const WorkDir& dir, const SimulatedRun& run);
  bool ok() const { return session_ != nullptr; }
  const std::string& failure() const { return failure_; }
  PtySession& session() { return *session_; }
  std::string log_path() const { return log_path_; }

 private:
  std::unique_ptr<BackgroundProcess> simulator_;
  std::unique_ptr<PtySession> session_;
  std::string log_path_;
  std::string failure_;
};

}  // namespace e2e
