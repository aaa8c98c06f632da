/*
 * Keeps the openings and end times of recent good blocks in a ring and judges each decoded coded
 * frame against them.
 */
#include "coded_frames.h"

#include <algorithm>

namespace demod_tool {

void TwinCheck::block(const zavor::Block& data, double start_s) {
  Seen& seen = seen_[next_];
  next_ = (next_ + 1) % seen_.size();
  std::copy_n(data.begin(), seen.first.size(), seen.first.begin());
  seen.end_s = start_s + BLOCK_SECONDS;
}

CodedOutcome TwinCheck::frame(std::span<const std::uint8_t, capture::FEC_FRAME_BYTES> data,
                              double start_s, zavor::Block& half) const {
  bool arrived = false;
  for (const Seen& seen : seen_) {
    // A block begun at 100 s ends at 110.36 s, so it counts for frames starting from 109.36 to
    // 125.36 s; unfilled slots drop out here.
    if (seen.end_s > start_s + SLACK_SECONDS || seen.end_s < start_s - WINDOW_SECONDS) continue;
    if (std::equal(data.begin(), data.end(), seen.first.begin())) return CodedOutcome::CONFIRMS;
    // The search goes on, as another slot may still match.
    arrived = true;
  }
  if (arrived) return CodedOutcome::BLOCK_ARRIVED;
  const zavor::Block candidate = capture::half_block(data);
  const zavor::BlockKindInfo* info = zavor::block_kind_info(zavor::classify_block(candidate));
  if (info == nullptr || !info->is_text) return CodedOutcome::KEPT_BACK;
  half = candidate;
  return CodedOutcome::HALF_BULLETIN;
}

}  // namespace demod_tool
