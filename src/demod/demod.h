// The 400 bit/s beacon demodulator: audio samples in (real audio, or I/Q
// pairs), 512-byte blocks and the coded frames between them out. The chain finds the suppressed
// carrier in the passband by itself, tracks it through Doppler drift, recovers the bit clock
// through a sound card's clock error, decodes Manchester and the differential
// code (which resolves the 180-degree ambiguity), finds the sync vector
// allowing a few bit errors and checks each block's CRC (mending one or two
// weak bits where the CRC says which). No screen, no
// globals: every Demodulator owns its whole state, and memory stays bounded
// whatever the length of the input.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shared/shared.h"

namespace demod {

inline constexpr std::size_t BLOCK_BYTES = zavor::BLOCK_SIZE;
inline constexpr double BIT_RATE = 400;

enum class Input {
  AUDIO,  // real samples, the carrier somewhere in the audio passband
  IQ,     // interleaved I/Q pairs, the carrier near zero
};

struct Settings {
  double sample_rate = 48000;  // 8 kHz to 192 kHz
  Input input = Input::AUDIO;
};

struct Block {
  zavor::Block data{};
  std::int64_t sample = 0;  // input sample (pair, for I/Q) at which the sync vector begins
  double carrier_hz = 0;    // audio frequency (I/Q: offset from zero) of the carrier
  double ebn0_db = 0;       // estimated from the spread of the bit decisions
  bool crc_ok = false;
  int mended_bits = 0;  // weak channel bits flipped before the CRC agreed (0: as decided)
};

// The coded frames the beacon sends between its blocks: 256 data bytes
// under Reed-Solomon and convolutional coding, found in the same pass as
// the blocks, from the same carrier loop and chip clock.
inline constexpr std::size_t FEC_DATA_BYTES = 256;

struct CodedFrame {
  std::array<std::uint8_t, FEC_DATA_BYTES> data{};  // all zero when !ok
  std::int64_t sample = 0;  // input sample (pair, for I/Q) at which the frame begins
  double carrier_hz = 0;
  double ebn0_db = 0;  // per data bit (2,048 of them in 5,200 channel symbols)
  bool ok = false;     // the Reed-Solomon decoder corrected every codeword
  int corrected = 0;   // bytes the Reed-Solomon decoder corrected
};

// Where the carrier search may find the carrier: audio from LOW to HIGH,
// or within SPAN of zero for I/Q input.
inline constexpr double AUDIO_CARRIER_LOW_HZ = 600;
inline constexpr double AUDIO_CARRIER_HIGH_HZ = 3400;
inline constexpr double IQ_CARRIER_SPAN_HZ = 1400;

struct Status {
  std::int64_t samples = 0;  // input samples (pairs) taken in so far
  bool locked = false;       // the carrier loop holds a carrier
  double carrier_hz = 0;
};

class Demodulator {
 public:
  explicit Demodulator(const Settings& settings);
  ~Demodulator();
  Demodulator(const Demodulator&) = delete;
  Demodulator& operator=(const Demodulator&) = delete;

  // Takes samples (I/Q: I, Q, I, Q ...; an odd last value waits for its
  // pair), full scale 1; appends the blocks completed, CRC-failed ones
  // included (but not chance matches of the sync vector in random bits), to
  // out. A value that is not finite or over 1000 is taken as
  // zero, so that it costs at most the block it falls in.
  void process(std::span<const float> samples, std::vector<Block>& out);
  // The same, also appending the coded frames completed (failed ones
  // included) to coded.
  void process(std::span<const float> samples, std::vector<Block>& out,
               std::vector<CodedFrame>& coded);
  // The input has ended: runs what is still buffered through the chain.
  void finish(std::vector<Block>& out);
  void finish(std::vector<Block>& out, std::vector<CodedFrame>& coded);
  Status status() const;

 private:
  struct Chain;
  std::unique_ptr<Chain> chain_;
};

// CCITT CRC-16 (polynomial 0x1021, preset to all ones, not reflected), most
// significant bit first. Over a block's data and its CRC together it is 0.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

}  // namespace demod
