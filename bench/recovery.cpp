#include "recovery.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "demod/demod.h"
#include "mod/modulator.h"

namespace bench {

namespace {

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

namespace {

// One pass: a few blocks on one carrier, drifting throughout.
void measure_pass(const Trial& trial, int blocks, std::uint64_t seed, Recovery& result) {
  std::mt19937_64 random(seed);
  mod::Settings m;
  m.sample_rate = trial.sample_rate;
  m.carrier_hz = std::uniform_real_distribution<double>(demod::AUDIO_CARRIER_LOW_HZ + 100,
                                                        demod::AUDIO_CARRIER_HIGH_HZ - 100)(random);
  // The drift runs from below to above the carrier over the whole signal.
  const double seconds = blocks * 10.4;
  m.offset_hz = -trial.drift_hz_per_s * seconds / 2;
  m.drift_hz_per_s = trial.drift_hz_per_s;
  m.clock_ppm = trial.clock_ppm;
  m.noise = true;
  m.ebn0_db = trial.ebn0_db;
  m.seed = seed;
  mod::Modulator modulator(m);
  demod::Demodulator demodulator({trial.sample_rate, demod::Input::AUDIO});

  std::vector<mod::Block> sent;
  std::vector<demod::Block> found;
  std::vector<float> samples;
  std::uniform_int_distribution<int> byte(0, 255);
  auto demodulate = [&](bool last) {
    const double start = thread_seconds();
    demodulator.process(samples, found);
    if (last) demodulator.finish(found);
    result.seconds_taken += thread_seconds() - start;
    samples.clear();
  };
  for (int b = 0; b < blocks; ++b) {
    mod::Block block;
    for (std::uint8_t& x : block)
      x = static_cast<std::uint8_t>(byte(random));
    sent.push_back(block);
    if (b == 0) modulator.gap(0.5, samples);
    modulator.block(block, samples);
    demodulate(false);
  }
  modulator.gap(0.5, samples);
  demodulate(true);

  result.sent += blocks;
  result.seconds_of_signal += modulator.time();
  for (const demod::Block& block : found) {
    if (!block.crc_ok) {
      ++result.crc_failures;
    } else if (std::find(sent.begin(), sent.end(), block.data) != sent.end()) {
      ++result.recovered;
    } else {
      ++result.false_blocks;
    }
  }
}

}  // namespace

Recovery measure(const Trial& trial) {
  constexpr int BLOCKS_PER_PASS = 10;
  Recovery result;
  for (int sent = 0, pass = 0; sent < trial.blocks; sent += BLOCKS_PER_PASS, ++pass) {
    measure_pass(trial, std::min(BLOCKS_PER_PASS, trial.blocks - sent),
                 trial.seed * 1000 + static_cast<std::uint64_t>(pass), result);
  }
  return result;
}

namespace {

double q_function(double x) {
  return 0.5 * std::erfc(x / std::sqrt(2.0));
}

}  // namespace

double coherent_differential(double ebn0_db, int bits) {
  // A decision error makes two data bits wrong, unless the next one is
  // wrong too: p = 2 q (1 - q).
  const double ebn0 = std::pow(10.0, ebn0_db / 10);
  const double q = q_function(std::sqrt(2 * ebn0));
  return std::pow(1 - 2 * q * (1 - q), bits);
}

double differentially_coherent(double ebn0_db, int bits) {
  const double ebn0 = std::pow(10.0, ebn0_db / 10);
  return std::pow(1 - 0.5 * std::exp(-ebn0), bits);
}

}  // namespace bench
