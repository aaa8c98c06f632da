// The beacon's signal made from blocks, for tests, the benchmark and for
// trying the demodulator: each block as sync vector, data and CRC,
// differentially encoded, Manchester encoded and sent as BPSK on a carrier,
// with white Gaussian noise, frequency offset and drift, bit clock error and
// gaps. It is written apart from the demodulator on purpose and shares no
// code with it, so that it measures the demodulator independently.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace mod {

// Its own 512-byte block type, not the program's zavor::Block: the modulator
// links nothing of the program or the demodulator, so a fault in their shared
// code cannot hide itself by appearing on both sides.
using Block = std::array<std::uint8_t, 512>;

struct Settings {
  double sample_rate = 48000;
  bool iq = false;            // I/Q pairs, the carrier as an offset from zero
  double carrier_hz = 1500;   // audio frequency of the carrier (I/Q: offset)
  double offset_hz = 0;       // added to the carrier
  double drift_hz_per_s = 0;  // from the start of the signal
  double clock_ppm = 0;       // bit clock error
  bool noise = false;         // add white Gaussian noise of ebn0_db
  double ebn0_db = 20;
  std::uint64_t seed = 1;
  double amplitude = 0.25;  // of the carrier's peak
  double invert_at_s = -1;  // from then on the carrier's phase turns by 180 degrees
  double mute_from_s = -1;  // the carrier is off (noise goes on) from then ...
  double mute_s = 0;        // ... for so long
};

inline constexpr double BIT_RATE = 400;

class Modulator {
 public:
  explicit Modulator(const Settings& settings);
  // Appends the samples of one block (I/Q: pairs) to out.
  void block(const Block& data, std::vector<float>& out);
  // Appends seconds of no signal, only the noise.
  void gap(double seconds, std::vector<float>& out);
  // Seconds of signal so far.
  double time() const { return static_cast<double>(samples_) / settings_.sample_rate; }

 private:
  void sample(double chip, std::vector<float>& out);
  Settings settings_;
  std::mt19937_64 random_;
  std::normal_distribution<double> gauss_{0.0, 1.0};
  double sigma_ = 0;      // noise per sample (per component for I/Q)
  double phase_ = 0;      // carrier, radians
  double bit_clock_ = 0;  // bits sent of the current block, fractional
  bool encoded_ = false;  // the differential encoder's state
  std::int64_t samples_ = 0;
};

// The 4144 bits of one block on the air, before the differential code.
std::vector<bool> block_bits(const Block& data);
// The CCITT CRC (0x1021, preset 0xFFFF) that follows the data.
std::uint16_t block_crc(std::span<const std::uint8_t> data);

}  // namespace mod
