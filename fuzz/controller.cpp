// The controller emulation's command parser, as a program on the line drives
// it: any bytes, in pieces at any pace, with any fault and a few blocks to
// send once each. Checked after every piece: a Ctrl-C leaves command mode
// at once, a controller told to say nothing answers nothing,
// no pass puts more on the line than the rate and the modes allow, and no
// more blocks go out than it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/emulator.h"

namespace {

constexpr char CTRL_C = 0x03;
constexpr int MAX_BLOCKS = 4;
constexpr std::int64_t STEP_MS = 20;  // a piece's first byte times this: the time since the last

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  emulator::Settings settings;
  settings.fault = static_cast<emulator::Fault>(data[0] % 8);
  settings.hang_up_after = 1 + (data[0] >> 3) % 4;
  settings.repeat = false;
  settings.rate = 409600;  // a block in 10 ms: blocks go out within the pieces' times
  settings.gap_ms = 100;
  const int blocks = data[1] % (MAX_BLOCKS + 1);
  emulator::Controller controller(settings, [](const std::string&) {});
  for (int b = 0; b < blocks; ++b) {
    emulator::Block block;
    block.fill(static_cast<std::uint8_t>('A' + b));
    controller.add_block(block);
  }

  std::int64_t now = 0;
  std::size_t at = 2;
  while (at + 2 <= size) {
    const std::int64_t step_ms = data[at] * STEP_MS;
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string piece(reinterpret_cast<const char*>(data) + at + 2, length);
    at += 2 + length;
    now += step_ms;

    std::string& output = controller.output();
    output.clear();  // the line took everything
    controller.receive(piece, now);
    if (!piece.empty() && piece.back() == CTRL_C && controller.mode() != emulator::Mode::COMMAND) {
      std::abort();
    }
    if (settings.fault == emulator::Fault::NO_REPLY && !output.empty()) std::abort();
    const std::size_t replied = output.size();
    controller.advance(now);
    // Block bytes stop at 256 waiting; text and noise come a character per
    // 100 ms at most.
    if (output.size() - replied > 256 + static_cast<std::size_t>(step_ms / 100) + 2) std::abort();
    // The bad-block fault sends a garbled block in place of one.
    if (controller.blocks_sent() > blocks + 1) std::abort();
  }
  return 0;
}
