#include "demod/viterbi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

// Our own kernel rather than a library's: Debian builds libfec with its
// portable kernel alone (the 32 butterflies one by one, 32-bit metrics),
// and VOLK's SIMD kernel for this code cuts the branch metrics to 6 bits,
// which on the framer's symbols at 0 dB per channel symbol made 40 to 75 %
// more bit errors than libfec. This one keeps libfec's full metrics, in
// 16-bit lanes of GCC vector types: 16 of them with AVX2, else 8 (SSE2 on
// x86-64, whatever the target has elsewhere).

namespace demod {
namespace {

constexpr std::size_t STATES = 64;
constexpr std::size_t BUTTERFLIES = STATES / 2;
constexpr std::array<unsigned, 2> POLYS = {0x4F, 0x6D};

// A branch's metric is its two symbols' distances from what the branch
// sends, 0 to 255 each.
constexpr std::uint16_t WORST_BRANCH = 2 * 255;
// Every state but the start begins this far behind (libfec's value).
constexpr std::uint16_t UNLIKELY = 63;

// For each polynomial, the symbol (0 or 255) sent on the branch from state
// i into state 2i, for i under 32 (state: the last six bits in, the newest
// lowest). Both taps at the register's ends are set, so that this one
// symbol gives the butterfly's other three branches.
constexpr std::array<std::array<std::uint16_t, BUTTERFLIES>, 2> make_branches() {
  static_assert((POLYS[0] & POLYS[1] & 0x41U) == 0x41U);
  std::array<std::array<std::uint16_t, BUTTERFLIES>, 2> table{};
  for (std::size_t p = 0; p < POLYS.size(); ++p) {
    for (unsigned i = 0; i < BUTTERFLIES; ++i)
      table[p][i] = (std::popcount((2 * i) & POLYS[p]) & 1) != 0 ? 255 : 0;
  }
  return table;
}

constexpr auto BRANCHES = make_branches();

// Where state s's decision lies among its bit's 64, with butterflies in
// groups of `lanes`: by group, then even or odd, then by place in the group.
constexpr std::size_t decision_index(std::size_t lanes, unsigned s) {
  const std::size_t i = s >> 1;
  return (i / lanes) * 2 * lanes + (s & 1) * lanes + i % lanes;
}

// Lane k of two vectors' zip, the first half of it or the second.
constexpr int zipped(std::size_t lanes, std::size_t half, std::size_t k) {
  return static_cast<int>((k % 2) * lanes + half * lanes / 2 + k / 2);
}

// The kernel's vectors by their lanes (GCC takes vector_size only from a
// constant, not a template's parameter).
template <std::size_t LANES>
struct Vectors;
template <>
struct Vectors<8> {
  using Metrics = std::uint16_t __attribute__((vector_size(16)));
  using Signed = std::int16_t __attribute__((vector_size(16)));
  using Narrow = std::int8_t __attribute__((vector_size(8)));
};
template <>
struct Vectors<16> {
  using Metrics = std::uint16_t __attribute__((vector_size(32)));
  using Signed = std::int16_t __attribute__((vector_size(32)));
  using Narrow = std::int8_t __attribute__((vector_size(16)));
};

// State 2i comes from state i or i + 32 (a 0 in), 2i + 1 likewise (a 1 in);
// the survivor is the smaller sum, the one from i on a tie. The metrics
// wrap in their 16 bits: no two states' metrics lie further apart than six
// worst branches, so the difference of any two, as a signed 16-bit
// number, is always the true one and no renormalizing is needed.
template <std::size_t LANES, std::size_t... K>
[[gnu::always_inline]] inline void add_compare_select(const std::uint8_t* symbols,
                                                      std::size_t steps, std::int8_t* decisions,
                                                      std::index_sequence<K...> /*lanes*/) {
  using Metrics = typename Vectors<LANES>::Metrics;
  using Signed = typename Vectors<LANES>::Signed;
  using Narrow = typename Vectors<LANES>::Narrow;
  constexpr std::size_t GROUPS = BUTTERFLIES / LANES;
  std::array<Metrics, GROUPS> branch0, branch1;
  // States in groups of LANES: those under 32 (low), the others (high).
  std::array<Metrics, GROUPS> low, high;
  for (std::size_t g = 0; g < GROUPS; ++g) {
    std::memcpy(&branch0[g], &BRANCHES[0][g * LANES], sizeof branch0[g]);
    std::memcpy(&branch1[g], &BRANCHES[1][g * LANES], sizeof branch1[g]);
    low[g] = Metrics{} + UNLIKELY;
    high[g] = Metrics{} + UNLIKELY;
  }
  low[0][0] = 0;
  for (std::size_t step = 0; step < steps; ++step) {
    const std::uint16_t sym0 = symbols[2 * step];
    const std::uint16_t sym1 = symbols[2 * step + 1];
    std::array<Metrics, 2 * GROUPS> next;
#pragma GCC unroll 4
    for (std::size_t g = 0; g < GROUPS; ++g) {
      const Metrics metric = (branch0[g] ^ sym0) + (branch1[g] ^ sym1);
      const Metrics other = WORST_BRANCH - metric;
      const Metrics m0 = low[g] + metric, m1 = high[g] + other;
      const Metrics m2 = low[g] + other, m3 = high[g] + metric;
      const Signed d0 = __builtin_bit_cast(Signed, m0 - m1) > 0;
      const Signed d1 = __builtin_bit_cast(Signed, m2 - m3) > 0;
      const Metrics even = m0 ^ ((m0 ^ m1) & __builtin_bit_cast(Metrics, d0));
      const Metrics odd = m2 ^ ((m2 ^ m3) & __builtin_bit_cast(Metrics, d1));
      next[2 * g] = __builtin_shufflevector(even, odd, zipped(LANES, 0, K)...);
      next[2 * g + 1] = __builtin_shufflevector(even, odd, zipped(LANES, 1, K)...);
      const Narrow n0 = __builtin_convertvector(d0, Narrow);
      const Narrow n1 = __builtin_convertvector(d1, Narrow);
      std::memcpy(decisions + decision_index(LANES, static_cast<unsigned>(2 * LANES * g)), &n0,
                  LANES);
      std::memcpy(decisions + decision_index(LANES, static_cast<unsigned>(2 * LANES * g + 1)), &n1,
                  LANES);
    }
    for (std::size_t g = 0; g < GROUPS; ++g) {
      low[g] = next[g];
      high[g] = next[GROUPS + g];
    }
    decisions += STATES;
  }
}

constexpr std::size_t NARROW_LANES = 8;
constexpr std::size_t WIDE_LANES = 16;

void add_compare_select_narrow(const std::uint8_t* symbols, std::size_t steps,
                               std::int8_t* decisions) {
  add_compare_select<NARROW_LANES>(symbols, steps, decisions,
                                   std::make_index_sequence<NARROW_LANES>());
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void add_compare_select_wide(const std::uint8_t* symbols, std::size_t steps,
                                                     std::int8_t* decisions) {
  add_compare_select<WIDE_LANES>(symbols, steps, decisions, std::make_index_sequence<WIDE_LANES>());
}
#endif

}  // namespace

ViterbiDecoder::ViterbiDecoder(std::size_t data_bits, Kernel kernel)
    : data_bits_(data_bits),
      symbols_(2 * (data_bits + TAIL_BITS), 128),
      decisions_(STATES * (data_bits + TAIL_BITS)),
      lanes_(NARROW_LANES) {
#if !defined(__x86_64__)
  static_cast<void>(kernel);
#else
  if (kernel == Kernel::WIDEST && __builtin_cpu_supports("avx2")) lanes_ = WIDE_LANES;
#endif
}

void ViterbiDecoder::decode(std::span<std::uint8_t> out) {
  const std::size_t bytes = (data_bits_ + 7) / 8;
  if (out.size() < bytes) throw std::invalid_argument("Viterbi decoder: output too short");
  const std::size_t steps = data_bits_ + TAIL_BITS;
#if defined(__x86_64__)
  if (lanes_ == WIDE_LANES)
    add_compare_select_wide(symbols_.data(), steps, decisions_.data());
  else
#endif
    add_compare_select_narrow(symbols_.data(), steps, decisions_.data());

  // Back from state 0 past the tail; each decision is the bit that left
  // the register then, the block's bits from the last.
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
  unsigned state = 0;
  for (std::size_t bit = data_bits_; bit-- > 0;) {
    const std::int8_t decision =
        decisions_[STATES * (bit + TAIL_BITS) + decision_index(lanes_, state)];
    const unsigned k = decision != 0 ? 1 : 0;
    out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (k << (7 - bit % 8)));
    state = (state >> 1) | (k << 5);
  }
}

}  // namespace demod
