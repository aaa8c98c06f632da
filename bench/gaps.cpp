/*
 * Sends random blocks through the modulator and demodulator with a set silence between them and
 * counts how many come back. Each cell has its own modulator and demodulator, which last through
 * the whole run, so the blocks arrive as one continuous signal. The table pairs a noise-free with
 * a noisy cell for each gap and flushes after each row, so finished rows show while later ones
 * run.
 */
#include "gaps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "demod/demod.h"
#include "mod/modulator.h"

namespace bench {

namespace {

constexpr double GAPS_S[] = {0, 0.02, 0.05, 0.1, 0.15, 0.2, 0.3, 0.5, 1, 2, 3};
constexpr double NOISY_EBN0_DB = 12;

struct Cell {
  int recovered = 0;
  int crc_failures = 0;
};

// Blocks of random data with the gap before each and after the last, on
// one carrier, made and demodulated a block at a time.
Cell measure_gap(double gap_s, bool noise, int blocks, double sample_rate) {
  mod::Settings m;
  m.sample_rate = sample_rate;
  m.carrier_hz = 1500;
  m.noise = noise;
  m.ebn0_db = NOISY_EBN0_DB;
  m.seed = 7;
  mod::Modulator modulator(m);
  demod::Demodulator demodulator({sample_rate, demod::Input::AUDIO});
  // The seeds are fixed, so cells differ in gap and noise but not in the bytes sent.
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<mod::Block> sent;
  std::vector<demod::Block> found;
  std::vector<float> samples;
  for (int b = 0; b < blocks; ++b) {
    mod::Block block;
    for (std::uint8_t& x : block)
      x = static_cast<std::uint8_t>(byte(random));
    sent.push_back(block);
    modulator.gap(gap_s, samples);
    modulator.block(block, samples);
    demodulator.process(samples, found);
    // found gathers over the whole run, but samples must be emptied, or the next call would
    // demodulate this block again.
    samples.clear();
  }
  modulator.gap(gap_s, samples);
  demodulator.process(samples, found);
  demodulator.finish(found);
  Cell cell;
  for (const demod::Block& block : found) {
    if (!block.crc_ok) {
      ++cell.crc_failures;
    } else if (std::find(sent.begin(), sent.end(), block.data) != sent.end()) {
      // A CRC-good block that matches nothing sent is counted in neither field.
      ++cell.recovered;
    }
  }
  return cell;
}

}  // namespace

void print_gap_table(int blocks, double sample_rate) {
  std::printf("%d blocks per cell at %.0f Hz, carrier 1500 Hz: recovered (CRC failed)\n", blocks,
              sample_rate);
  std::printf("  gap s  noise-free  %5.1f dB\n", NOISY_EBN0_DB);
  for (double gap : GAPS_S) {
    const Cell clean = measure_gap(gap, false, blocks, sample_rate);
    const Cell noisy = measure_gap(gap, true, blocks, sample_rate);
    std::printf("%7.2f  %5d (%2d)  %5d (%2d)\n", gap, clean.recovered, clean.crc_failures,
                noisy.recovered, noisy.crc_failures);
    std::fflush(stdout);
  }
  std::printf("\n");
}

}  // namespace bench
