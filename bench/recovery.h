// Blocks recovered out of those sent, through the modulator and the
// demodulator, for one Eb/N0.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mod/modulator.h"

namespace bench {

struct Impairment;

struct Trial {
  double ebn0_db = 12;
  int blocks = 100;
  double sample_rate = 48000;
  double drift_hz_per_s = 3;
  double clock_ppm = 300;
  std::uint64_t seed = 1;
  const Impairment* impairment = nullptr;  // none: the clean signal
  // After each block, a second later, a coded frame of its first 256
  // bytes, as the beacon sends them; ebn0_db stays per channel symbol.
  bool fec = false;
  double fade_db = 0;  // spin fading, a null every 2 s
};

struct Recovery {
  int sent = 0;
  int recovered = 0;     // CRC good and equal to the block sent
  int crc_failures = 0;  // CRC-failed blocks reported (never passed on)
  int false_blocks = 0;  // CRC good but not a block sent
  double seconds_of_signal = 0;
  double seconds_taken = 0;  // demodulation alone, on this thread
  int coded_sent = 0;
  int coded_recovered = 0;  // decoded and equal to the frame sent
  int coded_failed = 0;     // reported as failed (never passed on)
  int coded_false = 0;      // decoded but not a frame sent
};

// Eb/N0 per data bit of a coded frame at the same channel symbol energy:
// 2,048 data bits in 5,200 symbols, so Eb_data = Es * 5200 / 2048.
inline constexpr double CODED_GAIN_DB = 4.0466;  // 10 log10(5200 / 2048)

// Passes of ten blocks of random data back to back (four with their coded
// frames between them), each pass on a carrier at
// a random audio frequency that drifts through the pass; the signal is made
// and demodulated a block at a time, so memory stays small.
Recovery measure(const Trial& trial);
// Each trial measured, jobs of them at once; the results in the same order.
std::vector<Recovery> measure_each(std::span<const Trial> trials, int jobs);

// What a real receiver or recorder does to the signal: one column of the
// impairment table. The carrier goes where a user would have tuned it with
// that receiver (low and high 0: anywhere, as in the clean signal).
struct Impairment {
  const char* name;
  const char* what;
  double carrier_low_hz;
  double carrier_high_hz;
  void (*apply)(mod::Settings&);
};
std::span<const Impairment> impairments();

// The table of blocks recovered against Eb/N0, the clean signal beside
// each impairment chosen, the Eb/N0 at which each reaches 90 %, and the
// CRC-good blocks that were not sent (never, if the CRC does its job).
struct ImpairmentTable {
  Trial trial;                       // its Eb/N0 and impairment are the table's
  std::vector<std::string> columns;  // names from impairments(); empty: all
  double from_db = 8;
  double to_db = 14;
  double step_db = 0.5;
  int jobs = 4;  // cells measured at once, each in a process of its own
};
// Prints the table; false when a column's name is unknown.
bool print_impairment_table(const ImpairmentTable& table);

// Probability that all of n bits are right at this Eb/N0: coherent BPSK with
// differential decoding, and differentially coherent detection.
double coherent_differential(double ebn0_db, int bits);
double differentially_coherent(double ebn0_db, int bits);

}  // namespace bench
