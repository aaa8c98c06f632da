// The coded frames' soft-decision Viterbi decoder for their r=1/2, K=7
// convolutional code (polynomials 0x4F, then 0x6D): the CodedFramer
// decodes one frame many times (erasures, moved stretches, re-decodes), so
// its add-compare-select steps run on vectors of 8 or 16 states. It decides
// exactly as libfec's decoder does, ties and all. Internal to the
// demodulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace demod {

class ViterbiDecoder {
 public:
  static constexpr std::size_t TAIL_BITS = 6;  // zeros behind the data bring the encoder to state 0

  // The kernel: the widest vectors the processor has (16 states at a time
  // with AVX2), or 8 states at a time on any (as without AVX2).
  enum class Kernel { WIDEST, NARROW };

  // For blocks of data_bits bits, then the tail.
  explicit ViterbiDecoder(std::size_t data_bits, Kernel kernel = Kernel::WIDEST);

  // The block's soft symbols, to be filled before decode(): two per bit,
  // the one under 0x4F first, then the one under 0x6D (turned back where
  // it is sent inverted); 0 a sure 0, 255 a sure 1.
  std::span<std::uint8_t> symbols() { return symbols_; }

  // Decodes the symbols from state 0 to state 0 into (data_bits + 7) / 8
  // bytes of out, the first bit in the first byte's most significant bit.
  void decode(std::span<std::uint8_t> out);

 private:
  std::size_t data_bits_;
  std::vector<std::uint8_t> symbols_;
  // Per bit, each state's survivor: -1 where it came from the predecessor
  // with the high bit set, else 0 (in the kernel's order, decision_index).
  std::vector<std::int8_t> decisions_;
  std::size_t lanes_;  // states' butterflies side by side in the kernel
};

}  // namespace demod
