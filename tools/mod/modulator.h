// The beacon's signal made from blocks, for tests, the benchmark and for
// trying the demodulator: each block as sync vector, data and CRC,
// differentially encoded, Manchester encoded and sent as BPSK on a carrier,
// with white Gaussian noise, frequency offset and drift, bit clock error and
// gaps, and what real receivers and recorders do to it: shaped chips, phase
// noise, spin fading, AGC, an audio passband, a resampler's edge, wow and
// flutter, mains hum and clipping. It is written apart from the demodulator
// on purpose and shares no code with it, so that it measures the
// demodulator independently.
//
// Eb/N0 is that of the signal as it arrives, before the receiver: Eb is the
// signal's mean power (that of the carrier for square chips, less for shaped
// ones, whose filtering takes some of it; over the fades: spin fading keeps
// the mean power and so gives the mean Eb/N0) times a bit's time, N0 the
// density of the white noise added there. The AGC, the passband, the resampler and the sound card
// come after the noise and act on signal and noise alike, so they leave the
// density ratio in the band as it was.
//
// The output never exceeds full scale: the whole output is scaled by one
// fixed gain (at most 1) so that the signal's peak plus seven times the
// noise's rms and the hum's peak fit within [-1, 1]; a sample beyond that
// (odds below 1e-11 each) is limited to full scale and counted in
// limited(). Scaling keeps the signal undistorted and Eb/N0 as given, where
// clipping would change both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace mod {

// Its own 512-byte block type, not the program's zavor::Block: the modulator
// links nothing of the program or the demodulator, so a fault in their shared
// code cannot hide itself by appearing on both sides.
using Block = std::array<std::uint8_t, 512>;

enum class Chips {
  SQUARE,
  RAISED_COSINE,  // each chip a raised-cosine pulse of roll-off `shape`
  GAUSSIAN,       // square chips through a Gaussian filter, bandwidth `shape` times the chip rate
};

struct Settings {
  double sample_rate = 48000;
  bool iq = false;            // I/Q pairs, the carrier as an offset from zero
  double carrier_hz = 1500;   // audio frequency of the carrier (I/Q: offset)
  double offset_hz = 0;       // added to the carrier
  double drift_hz_per_s = 0;  // from the start of the signal
  double clock_ppm = 0;       // bit clock error
  bool noise = false;         // add white Gaussian noise of ebn0_db
  double ebn0_db = 20;
  std::uint64_t seed = 1;   // of the noise and of every random impairment
  double amplitude = 0.25;  // of the carrier's peak, before the output's scaling
  double invert_at_s = -1;  // from then on the carrier's phase turns by 180 degrees
  double mute_from_s = -1;  // the carrier is off (noise goes on) from then ...
  double mute_s = 0;        // ... for so long

  // The transmitter and the way down; each is off at its default.
  Chips chips = Chips::SQUARE;
  double shape = 0.5;
  double phase_noise_deg = 0;  // rms, of a down-converter chain: low-pass below 20 Hz
  double fade_db = 0;          // spin fading: the envelope's depth at its nulls
  double fade_period_s = 2;    // time from one null to the next (half a spin)
  // The receiver (audio only, but the AGC).
  double agc_step_db = 0;       // the gain steps down by this much and back, every 2-8 s
  double agc_pump_db = 0;       // and pumps down by this much, slowly (0.25 Hz)
  double passband_low_hz = 0;   // audio filter from low to high (high 0: none),
  double passband_high_hz = 0;  // as an SSB receiver's (an elliptic band-pass)
  double via_rate_hz = 0;       // the audio passes through this sample rate and back (0: not)
  // The recorder and the sound card (audio only).
  double wow_percent = 0;  // speed wander, peak, of the whole signal ...
  double wow_hz = 1;       // ... at this rate
  double hum_hz = 0;       // mains hum (50 or 60) with its harmonics; 0: none
  double hum_db = 0;       // the hum's power against the carrier's
  bool clip = false;       // the sound card clips ...
  double clip_db = 6;      // ... at this level above the rms of its input
};

inline constexpr double BIT_RATE = 400;

class Modulator {
 public:
  explicit Modulator(const Settings& settings);
  ~Modulator();
  Modulator(const Modulator&) = delete;
  Modulator& operator=(const Modulator&) = delete;

  // Appends the samples of one block (I/Q: pairs) to out. Shaped chips ring
  // on for a few chips after the block.
  void block(const Block& data, std::vector<float>& out);
  // Appends the samples of one coded frame: its channel symbols (each 0 or
  // 1) in the same Manchester BPSK at the same rate, not differentially
  // encoded (the decoder tells the phase by the frame's sync vector).
  void coded(std::span<const std::uint8_t> symbols, std::vector<float>& out);
  // Appends seconds (or samples) of no signal, only the noise.
  void gap(double seconds, std::vector<float>& out);
  void gap_samples(std::int64_t count, std::vector<float>& out);
  // Appends what the receiver's filters still hold (as a short gap).
  void finish(std::vector<float>& out);
  // Seconds of signal so far.
  double time() const { return static_cast<double>(samples_) / settings_.sample_rate; }
  // The gain of the output against the carrier's amplitude, at most 1.
  double output_gain() const { return output_gain_; }
  // The signal's mean power as sent, before the fades and the receiver,
  // from which Eb is taken.
  double sent_power() const;
  // Output values that went beyond full scale and were limited.
  std::int64_t limited() const { return limited_; }

 private:
  struct Receiver;
  double speed() const;
  double fade(double t) const;
  double agc_gain(double t);
  void sample(double chip, std::vector<float>& out);
  void sound_card(double value, std::vector<float>& out);
  void put(double value, std::vector<float>& out);
  double chip_value(const std::vector<float>& chips, double position) const;
  void send(const std::vector<float>& chips, std::vector<float>& out);

  Settings settings_;
  std::mt19937_64 random_;       // the noise
  std::mt19937_64 impairments_;  // phases and times of the impairments
  std::normal_distribution<double> gauss_{0.0, 1.0};
  double sigma_ = 0;      // noise per sample (per component for I/Q)
  double phase_ = 0;      // carrier, radians
  double warped_ = 0;     // the signal's own time, seconds (differs under wow)
  double bit_clock_ = 0;  // bits sent of the current block, fractional
  bool encoded_ = false;  // the differential encoder's state
  std::int64_t samples_ = 0;

  std::vector<float> pulse_;  // the chip's shape, PULSE_STEPS values a chip
  int pulse_half_ = 0;        // its half length, whole chips
  double fade_scale_ = 1;     // keeps the faded mean power
  double chip_power_ = 1;     // the shaped chips' mean power against square chips'
  double fade_swing_ = 0;     // half the envelope's swing before the scaling
  double fade_phase_ = 0;
  double wow_phase_ = 0;
  double theta_ = 0;  // phase noise, radians
  double theta_pole_ = 0;
  double theta_drive_ = 0;
  double agc_db_ = 0;  // the gain as it follows its target
  double agc_target_db_ = 0;
  double agc_next_s_ = 0;  // time of the next step
  double agc_pump_phase_ = 0;
  std::array<double, 10> hum_phases_{};
  double hum_amplitude_ = 0;
  std::int64_t card_samples_ = 0;  // samples through the sound card (the hum's time)
  double clip_level_ = 0;
  double output_gain_ = 1;
  std::int64_t limited_ = 0;
  std::unique_ptr<Receiver> receiver_;
  std::vector<float> ready_;  // what the receiver gives for one sample
};

// The 4144 bits of one block on the air, before the differential code.
std::vector<bool> block_bits(const Block& data);
// The CCITT CRC (0x1021, preset 0xFFFF) that follows the data.
std::uint16_t block_crc(std::span<const std::uint8_t> data);

}  // namespace mod
