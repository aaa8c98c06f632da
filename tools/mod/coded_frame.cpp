#include "mod/coded_frame.h"

#include <algorithm>

namespace mod {

namespace {

// GF(2^8) with field polynomial x^8 + x^7 + x^2 + x + 1 (0x187), elements
// in the conventional (polynomial) basis, alpha = x. The encoder is written
// here rather than taken from libfec so that the decoder's library is
// checked against an encoder that shares nothing with it.
constexpr unsigned FIELD_POLY = 0x187;

struct Field {
  std::array<std::uint8_t, 255> exp{};
  std::array<int, 256> log{};
};

constexpr Field make_field() {
  Field field;
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    field.exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
    field.log[x] = i;
    x <<= 1;
    if ((x & 0x100) != 0) x ^= FIELD_POLY;
  }
  return field;
}

constexpr Field FIELD = make_field();

constexpr std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return FIELD.exp[static_cast<std::size_t>((FIELD.log[a] + FIELD.log[b]) % 255)];
}

// The CCSDS generator: the 32 roots alpha^(11 (112 + i)), i = 0 .. 31.
// Coefficients highest degree first; the leading one is 1.
constexpr int FIRST_ROOT = 112;
constexpr int ROOT_STEP = 11;

constexpr std::array<std::uint8_t, RS_PARITY_BYTES + 1> make_generator() {
  std::array<std::uint8_t, RS_PARITY_BYTES + 1> g{};
  g[0] = 1;
  for (std::size_t i = 0; i < RS_PARITY_BYTES; ++i) {
    const std::uint8_t root =
        FIELD.exp[static_cast<std::size_t>((ROOT_STEP * (FIRST_ROOT + static_cast<int>(i))) % 255)];
    // g(x) (x + root), degree i + 1 from degree i.
    for (std::size_t j = i + 1; j > 0; --j)
      g[j] = static_cast<std::uint8_t>(g[j] ^ multiply(g[j - 1], root));
  }
  return g;
}

constexpr std::array<std::uint8_t, RS_PARITY_BYTES + 1> GENERATOR = make_generator();

// Scrambler: a Fibonacci generator on 8 bits, taps 0x95, the newest bit
// entering at the low end and the oldest (bit 7) taken out before each step.
// From 0xFF this is the CCSDS randomizer sequence (x^8+x^7+x^5+x^3+1):
// FF 48 0E C0 ...
constexpr unsigned SCRAMBLER_TAPS = 0x95;

constexpr bool parity(unsigned x) {
  bool odd = false;
  for (; x != 0; x &= x - 1)
    odd = !odd;
  return odd;
}

constexpr std::array<std::uint8_t, CODED_RS_BYTES> make_scrambler() {
  std::array<std::uint8_t, CODED_RS_BYTES> sequence{};
  unsigned state = 0xFF;
  for (std::uint8_t& byte : sequence) {
    for (int i = 0; i < 8; ++i) {
      byte = static_cast<std::uint8_t>((byte << 1) | ((state >> 7) & 1));
      state = ((state << 1) | (parity(state & SCRAMBLER_TAPS) ? 1 : 0)) & 0xFF;
    }
  }
  return sequence;
}

constexpr std::array<std::uint8_t, CODED_RS_BYTES> SCRAMBLER = make_scrambler();

// Convolutional code in KA9Q's notation: the newest bit enters the 7-bit
// register at the low end; each symbol is the parity of the register under
// a polynomial (0x4F, then 0x6D inverted).
constexpr unsigned POLY_FIRST = 0x4F;
constexpr unsigned POLY_SECOND = 0x6D;
constexpr int TAIL_BITS = 6;

// Sync vector: a Fibonacci generator on 7 bits, taps 0x48, bit 6 taken out
// before each step, the new bit entering at the low end as above.
constexpr unsigned SYNC_TAPS = 0x48;

}  // namespace

std::array<std::uint8_t, RS_PARITY_BYTES> rs_parity(
    std::span<const std::uint8_t, RS_DATA_BYTES> data) {
  // The remainder of data(x) x^32 divided by the generator, by the usual
  // shift register; the shortening's leading zeros change nothing in it.
  std::array<std::uint8_t, RS_PARITY_BYTES> remainder{};
  for (std::uint8_t byte : data) {
    const std::uint8_t feedback = byte ^ remainder[0];
    std::copy(remainder.begin() + 1, remainder.end(), remainder.begin());
    remainder.back() = 0;
    for (std::size_t j = 0; j < RS_PARITY_BYTES; ++j)
      remainder[j] = static_cast<std::uint8_t>(remainder[j] ^ multiply(feedback, GENERATOR[j + 1]));
  }
  return remainder;
}

RsFrame reed_solomon(const CodedData& data) {
  RsFrame frame{};
  for (std::size_t codeword = 0; codeword < 2; ++codeword) {
    std::array<std::uint8_t, RS_DATA_BYTES> part{};
    for (std::size_t i = 0; i < RS_DATA_BYTES; ++i)
      part[i] = data[2 * i + codeword];
    const auto parity_bytes = rs_parity(part);
    // Byte 2 i + codeword of the frame is byte i of its codeword.
    for (std::size_t i = 0; i < RS_DATA_BYTES; ++i)
      frame[2 * i + codeword] = part[i];
    for (std::size_t i = 0; i < RS_PARITY_BYTES; ++i)
      frame[2 * (RS_DATA_BYTES + i) + codeword] = parity_bytes[i];
  }
  return frame;
}

void scramble(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] ^= SCRAMBLER[i % SCRAMBLER.size()];
}

std::vector<std::uint8_t> convolve(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> symbols;
  symbols.reserve(2 * (8 * bytes.size() + TAIL_BITS));
  unsigned state = 0;
  auto shift_in = [&](unsigned bit) {
    state = ((state << 1) | bit) & 0x7F;
    symbols.push_back(parity(state & POLY_FIRST) ? 1 : 0);
    symbols.push_back(parity(state & POLY_SECOND) ? 0 : 1);
  };
  for (std::uint8_t byte : bytes) {
    for (int i = 7; i >= 0; --i)
      shift_in((byte >> i) & 1U);
  }
  for (int i = 0; i < TAIL_BITS; ++i)
    shift_in(0);
  return symbols;
}

std::array<std::uint8_t, SYNC_ROWS> coded_sync_vector() {
  std::array<std::uint8_t, SYNC_ROWS> bits{};
  unsigned state = 0x7F;
  for (std::uint8_t& bit : bits) {
    bit = static_cast<std::uint8_t>((state >> 6) & 1);
    state = ((state << 1) | (parity(state & SYNC_TAPS) ? 1 : 0)) & 0x7F;
  }
  return bits;
}

CodedSymbols interleave(std::span<const std::uint8_t, CODE_SYMBOLS> code_symbols) {
  // The 3 places after the last code symbol carry nothing; they are sent as 0.
  CodedSymbols symbols{};
  const auto sync = coded_sync_vector();
  for (std::size_t row = 0; row < SYNC_ROWS; ++row)
    symbols[row * ROW_SYMBOLS] = sync[row];
  for (std::size_t k = 0; k < CODE_SYMBOLS; ++k)
    symbols[(k % SYNC_ROWS) * ROW_SYMBOLS + 1 + k / SYNC_ROWS] = code_symbols[k];
  return symbols;
}

CodedSymbols coded_frame(const CodedData& data) {
  RsFrame frame = reed_solomon(data);
  scramble(frame);
  const std::vector<std::uint8_t> code = convolve(frame);
  return interleave(std::span<const std::uint8_t, CODE_SYMBOLS>(code.data(), CODE_SYMBOLS));
}

}  // namespace mod
