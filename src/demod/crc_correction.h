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

// How far the correction goes; the less it tries, the less it can make up.
// A frame that it tries with N patterns of flips and cannot mend (more
// bits wrong, or noise) comes out with a CRC that agrees by chance with a
// probability of N / 65,535, at most 36 / 65,535 = 5.5e-4 with these
// figures. A frame with more doubtful bits than max_doubtful is not tried
// at all: noise, a fade's deep null and frames some dB below where blocks
// begin to come through, which have far more bits wrong than two flips
// mend. Over the benchmark's failed frames (every impairment, 8 to 14 dB)
// that leaves 1.2e-5 per failed frame, less than the 1.5e-5 of the CRC
// alone on a frame with errors. The figures were chosen on that benchmark:
// more candidates or doubtful bits mend a few more blocks for many more
// chances of a false one.
struct CrcCorrection {
  int candidates = 8;  // the least reliable doubtful bits the flips choose from
  int max_flips = 2;   // flipped together, at most (up to 3)
  // A channel bit is doubtful when its log-likelihood ratio is below this
  // (its chance of being wrong over 1.8 %).
  float doubtful_llr = 4;
  int max_doubtful = 8;
  // Patterns of flips among n candidates.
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
