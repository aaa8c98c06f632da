#include "demod/crc_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace demod {

namespace {

constexpr std::size_t CHANNEL_BITS = FRAME_BITS + 1;  // a frame's softs
using Syndromes = std::array<std::uint16_t, CHANNEL_BITS>;

// The CRC is linear: over a frame with some data bits flipped it is the
// CRC of the frame as it came XOR the remainder of each flipped bit's
// place, x^(16 + bits after it) modulo the polynomial. A channel bit's
// error is that of two data bits, so its syndrome is theirs XOR'ed.
constexpr Syndromes channel_syndromes() {
  std::array<std::uint16_t, FRAME_BITS> data{};
  std::uint16_t remainder = 0x1021;  // x^16: the last data bit's
  for (int k = FRAME_BITS - 1; k >= 0; --k) {
    data[static_cast<std::size_t>(k)] = remainder;
    remainder = static_cast<std::uint16_t>((remainder & 0x8000) != 0 ? (remainder << 1) ^ 0x1021
                                                                     : remainder << 1);
  }
  Syndromes channel{};
  for (std::size_t j = 0; j < channel.size(); ++j) {
    // Channel bit j gives data bit j - 1 (none for the sync vector's last)
    // and, through the difference with the next, data bit j (none for the
    // CRC's last).
    const std::uint16_t own = j >= 1 ? data[j - 1] : 0;
    const std::uint16_t next = j < data.size() ? data[j] : 0;
    channel[j] = static_cast<std::uint16_t>(own ^ next);
  }
  return channel;
}

constexpr Syndromes SYNDROMES = channel_syndromes();

void flip_data_bit(Framer::Frame& frame, std::size_t k) {
  frame.bytes[k / 8] ^= static_cast<std::uint8_t>(0x80 >> (k % 8));
}

void flip_channel_bit(Framer::Frame& frame, std::size_t j) {
  if (j >= 1) flip_data_bit(frame, j - 1);
  if (j < static_cast<std::size_t>(FRAME_BITS)) flip_data_bit(frame, j);
}

// Each bit's log-likelihood ratio, 2 a |soft| / s^2, with a the mean |soft|
// and s^2 its spread over a stretch of bits: a fade or an AGC step moves
// the signal and the noise of a stretch together, so a bit is judged
// against its own. Of the stretch that ends with it and the one that
// begins with it, the one that gives it more counts: an AGC step's bits on
// its weak side look doubtful beside a stretch that reaches over the step.
constexpr std::size_t STRETCH = 129;  // bits, 0.32 s

std::array<float, CHANNEL_BITS> reliabilities(const Framer::Frame& frame) {
  // Sums of |soft| and soft^2 over the bits before each.
  std::vector<double> sums(CHANNEL_BITS + 1), squares(CHANNEL_BITS + 1);
  for (std::size_t j = 0; j < CHANNEL_BITS; ++j) {
    sums[j + 1] = sums[j] + std::abs(frame.softs[j]);
    squares[j + 1] = squares[j] + static_cast<double>(frame.softs[j]) * frame.softs[j];
  }
  // Over the STRETCH bits from the first given.
  const auto llr = [&](std::size_t from, float soft) {
    const std::size_t to = from + STRETCH;
    const double n = STRETCH;
    const double mean = (sums[to] - sums[from]) / n;
    const double spread = std::max((squares[to] - squares[from]) / n - mean * mean, 1e-12);
    return 2 * mean * std::abs(soft) / spread;
  };
  std::array<float, CHANNEL_BITS> result{};
  // Near the frame's ends a stretch is its first or last STRETCH bits.
  const auto within = [](std::size_t from) { return std::min(from, CHANNEL_BITS - STRETCH); };
  for (std::size_t j = 0; j < CHANNEL_BITS; ++j) {
    const std::size_t ending = within(j + 1 >= STRETCH ? j + 1 - STRETCH : 0);
    const std::size_t beginning = within(j);
    result[j] =
        static_cast<float>(std::max(llr(ending, frame.softs[j]), llr(beginning, frame.softs[j])));
  }
  return result;
}

}  // namespace

int CrcCorrection::patterns(int n) const {
  int total = 0, ways = 1;
  for (int flips = 1; flips <= std::min({max_flips, 3, n}); ++flips) {
    ways = ways * (n - flips + 1) / flips;
    total += ways;
  }
  return total;
}

Corrected correct_weak_bits(Framer::Frame& frame, const CrcCorrection& correction) {
  const std::uint16_t syndrome = crc16(frame.bytes);
  if (syndrome == 0) return {};
  const std::array<float, CHANNEL_BITS> llr = reliabilities(frame);
  // The doubtful bits, if they are few enough to be the frame's errors.
  constexpr std::size_t MAX_DOUBTFUL = 32;
  const auto most = static_cast<std::size_t>(std::clamp(correction.max_doubtful, 0, 32));
  std::array<std::size_t, MAX_DOUBTFUL> weak{};
  std::size_t found = 0;
  for (std::size_t j = 0; j < CHANNEL_BITS; ++j) {
    if (llr[j] >= correction.doubtful_llr) continue;
    if (found == most) return {};
    weak[found++] = j;
  }
  // Every pattern of up to max_flips (at most three) of them, XOR'ing their
  // syndromes; the CRC agrees where that is the frame's.
  const int max_flips = std::min(correction.max_flips, 3);
  int matches = 0;
  std::array<std::size_t, 3> match{};
  int match_flips = 0;
  const auto try_pattern = [&](std::uint16_t s, int flips, std::array<std::size_t, 3> bits) {
    if (s != syndrome) return;
    ++matches;
    match = bits;
    match_flips = flips;
  };
  for (std::size_t a = 0; a < found && max_flips >= 1; ++a) {
    const std::uint16_t sa = SYNDROMES[weak[a]];
    try_pattern(sa, 1, {weak[a]});
    for (std::size_t b = a + 1; b < found && max_flips >= 2; ++b) {
      const auto sb = static_cast<std::uint16_t>(sa ^ SYNDROMES[weak[b]]);
      try_pattern(sb, 2, {weak[a], weak[b]});
      for (std::size_t c = b + 1; c < found && max_flips >= 3; ++c)
        try_pattern(static_cast<std::uint16_t>(sb ^ SYNDROMES[weak[c]]), 3,
                    {weak[a], weak[b], weak[c]});
    }
  }
  Corrected result;
  result.patterns_tried = correction.patterns(static_cast<int>(found));
  if (matches != 1) return result;
  for (int i = 0; i < match_flips; ++i)
    flip_channel_bit(frame, match[static_cast<std::size_t>(i)]);
  result.flipped = match_flips;
  return result;
}

}  // namespace demod
