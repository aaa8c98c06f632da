// Blocks recovered out of those sent, through the modulator and the
// demodulator, for one Eb/N0.
#pragma once

#include <cstdint>

namespace bench {

struct Trial {
  double ebn0_db = 12;
  int blocks = 100;
  double sample_rate = 48000;
  double drift_hz_per_s = 3;
  double clock_ppm = 300;
  std::uint64_t seed = 1;
};

struct Recovery {
  int sent = 0;
  int recovered = 0;     // CRC good and equal to the block sent
  int crc_failures = 0;  // CRC-failed blocks reported (never passed on)
  int false_blocks = 0;  // CRC good but not a block sent
  double seconds_of_signal = 0;
  double seconds_taken = 0;  // demodulation alone, on this thread
};

// Passes of ten blocks of random data back to back, each pass on a carrier at
// a random audio frequency that drifts through the pass; the signal is made
// and demodulated a block at a time, so memory stays small.
Recovery measure(const Trial& trial);

// Probability that all of n bits are right at this Eb/N0: coherent BPSK with
// differential decoding, and differentially coherent detection.
double coherent_differential(double ebn0_db, int bits);
double differentially_coherent(double ebn0_db, int bits);

}  // namespace bench
