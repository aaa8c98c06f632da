// The CRC step's second try at a block whose CRC failed. The bits are
// decided one by one, and where blocks begin to come through (and all the
// more under a fade, whose nulls take the bits down by the handful), a
// failed block has most often one or two weak channel bits wrong. The CRC
// says which: flipping the least reliable bits, one or two at a time, until
// data and CRC agree. No library does this for a CRC over a differential
// code, and it is a few lines on the CRC's linearity.
#pragma once

#include "demod/stages.h"

namespace demod {

// How far the correction goes: the more it tries, the more it can make
// up. Every pattern of flips tried on a frame it cannot mend (more bits
// wrong, or noise) is a chance of 1 in 32,768 that the CRC agrees all the
// same: errors through the differential code always pass the CRC
// polynomial's factor x + 1, which leaves 15 bits of check. A frame with at
// most 8 doubtful bits is tried with at most 36 patterns (1.1e-3); one with
// more, which has more bits wrong than two flips mend nearly always (noise,
// a fade's deep null, frames a dB or more below where blocks begin to come
// through), is not tried at all. Over the benchmark's 3,000 failed frames
// (every impairment, 8 to 14 dB) the patterns tried come to 2.2e-5 wrong
// blocks a failed frame; on frames at 7.5 to 8 dB, where most failed ones
// are tried, to 8e-5 (measured: 11 wrong in 135,000, 8.6 expected). The CRC
// alone lets 3.1e-5 of the frames with many bits wrong through. These
// figures were chosen on that benchmark: 12 doubtful bits mend a quarter
// more blocks for twice the chance of a wrong one.
struct CrcCorrection {
  // A channel bit is doubtful when its log-likelihood ratio is below this
  // (its chance of being wrong over 1.8 %).
  float doubtful_llr = 4;
  int max_doubtful = 8;  // up to 32
  int max_flips = 2;     // of them together, up to 3
  // Patterns of flips among n doubtful bits.
  int patterns(int n) const;
};
inline constexpr CrcCorrection CRC_CORRECTION{};

struct Corrected {
  int flipped = 0;  // channel bits flipped to make the CRC agree; 0: the frame is unchanged
  int patterns_tried = 0;
};

// For a frame whose CRC failed: flips its least reliable channel bits until
// the CRC agrees. A frame that more than one pattern would make good is
// left as it is, as one that none does.
Corrected correct_weak_bits(Framer::Frame& frame, const CrcCorrection& correction = CRC_CORRECTION);

}  // namespace demod
