#include "mod/modulator.h"

#include <cmath>
#include <numbers>

namespace mod {

namespace {

constexpr std::uint8_t SYNC[] = {0x39, 0x15, 0xED, 0x30};

void append_byte(std::vector<bool>& bits, std::uint8_t byte) {
  for (int i = 7; i >= 0; --i)
    bits.push_back(((byte >> i) & 1) != 0);
}

}  // namespace

std::uint16_t block_crc(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0xFFFF;
  for (std::uint8_t byte : data) {
    for (int i = 7; i >= 0; --i) {
      const bool feedback = (((crc >> 15) ^ (byte >> i)) & 1) != 0;
      crc = (crc << 1) & 0xFFFF;
      if (feedback) crc ^= 0x1021;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

std::vector<bool> block_bits(const Block& data) {
  std::vector<bool> bits;
  bits.reserve(8 * (4 + data.size() + 2));
  for (std::uint8_t byte : SYNC)
    append_byte(bits, byte);
  for (std::uint8_t byte : data)
    append_byte(bits, byte);
  const std::uint16_t crc = block_crc(data);
  append_byte(bits, static_cast<std::uint8_t>(crc >> 8));
  append_byte(bits, static_cast<std::uint8_t>(crc & 0xFF));
  return bits;
}

Modulator::Modulator(const Settings& settings) : settings_(settings), random_(settings.seed) {
  if (settings.noise) {
    // Eb is the carrier's power times a bit's time; N0 is one-sided, so a
    // real sample carries N0 fs / 2 of noise and an I/Q pair N0 fs.
    const double power = settings.iq ? settings.amplitude * settings.amplitude
                                     : settings.amplitude * settings.amplitude / 2;
    const double n0 = power / BIT_RATE / std::pow(10.0, settings.ebn0_db / 10);
    sigma_ = std::sqrt(n0 * settings.sample_rate / 2);
  }
}

void Modulator::sample(double chip, std::vector<float>& out) {
  const double t = time();
  if (settings_.invert_at_s >= 0 && t >= settings_.invert_at_s) chip = -chip;
  if (settings_.mute_from_s >= 0 && t >= settings_.mute_from_s &&
      t < settings_.mute_from_s + settings_.mute_s) {
    chip = 0;
  }
  const double a = settings_.amplitude * chip;
  if (settings_.iq) {
    out.push_back(static_cast<float>(a * std::cos(phase_) + sigma_ * gauss_(random_)));
    out.push_back(static_cast<float>(a * std::sin(phase_) + sigma_ * gauss_(random_)));
  } else {
    out.push_back(static_cast<float>(a * std::cos(phase_) + sigma_ * gauss_(random_)));
  }
  const double frequency =
      settings_.carrier_hz + settings_.offset_hz + settings_.drift_hz_per_s * t;
  phase_ = std::fmod(phase_ + 2 * std::numbers::pi * frequency / settings_.sample_rate,
                     2 * std::numbers::pi);
  ++samples_;
}

void Modulator::block(const Block& data, std::vector<float>& out) {
  const std::vector<bool> bits = block_bits(data);
  const double bits_per_sample =
      BIT_RATE * (1 + settings_.clock_ppm * 1e-6) / settings_.sample_rate;
  bit_clock_ = 0;
  std::size_t current = static_cast<std::size_t>(-1);
  bool level = false;
  while (bit_clock_ < static_cast<double>(bits.size())) {
    const auto index = static_cast<std::size_t>(bit_clock_);
    if (index != current) {
      current = index;
      encoded_ = encoded_ != bits[index];  // a 1 changes the level
      level = encoded_;
    }
    // Manchester: the first half as the level, the second its opposite.
    const bool first_half = bit_clock_ - static_cast<double>(index) < 0.5;
    sample(level == first_half ? 1.0 : -1.0, out);
    bit_clock_ += bits_per_sample;
  }
}

void Modulator::gap(double seconds, std::vector<float>& out) {
  const auto count = static_cast<std::int64_t>(std::llround(seconds * settings_.sample_rate));
  for (std::int64_t i = 0; i < count; ++i)
    sample(0.0, out);
}

}  // namespace mod
