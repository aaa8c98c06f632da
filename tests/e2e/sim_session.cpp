/*
 * Starts the simulator, waits for the device path it puts in sim.path, and only then writes the
 * configuration naming that device and starts the program. The early return leaves session_ null,
 * so session() may be called only once ok() is true.
 */
#include "e2e/sim_session.h"

namespace e2e {

SimulatorSession::SimulatorSession(const WorkDir& dir, const SimulatedRun& run)
    : log_path_(dir.file("sim.log")) {
  std::vector<std::string> arguments = {"--path-file", dir.file("sim.path"), "--log", log_path_};
  arguments.insert(arguments.end(), run.simulator_options.begin(), run.simulator_options.end());
  simulator_ =
      std::make_unique<BackgroundProcess>(sim_binary(), arguments, dir.path(), dir.file("sim.out"));
  const std::optional<std::string> device = wait_for_first_line(dir.file("sim.path"));
  if (!device.has_value()) {
    failure_ = "the simulator gave no device path";
    return;
  }
  // DEVICE is appended directly, so run.configuration must end with a newline.
  dir.write("ZAVOR.CFG", run.configuration + "DEVICE " + *device + "\n");
  dir.copy_example("zavor.2ln");
  SessionOptions options;
  options.program = zavor_binary();
  options.arguments = run.zavor_arguments;
  options.working_directory = dir.path();
  options.shown_before = run.shown_before;
  session_ = std::make_unique<PtySession>(options);
}

}  // namespace e2e
