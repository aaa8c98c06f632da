// The coded frame the beacon sends between its uncoded blocks: 256 data
// bytes in two interleaved Reed-Solomon (160,128) codewords, scrambled,
// convolutionally encoded (r=1/2, K=7) and block-interleaved behind a 65-bit
// sync vector, 5,200 channel symbols in all. Written apart from the
// demodulator's decoder and sharing no code with it, so that the decoder is
// measured against an independent encoder. The steps are exposed one by one
// so that each can be checked against values worked out by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mod {

inline constexpr std::size_t CODED_DATA_BYTES = 256;
inline constexpr std::size_t RS_DATA_BYTES = 128;   // per codeword
inline constexpr std::size_t RS_PARITY_BYTES = 32;  // per codeword
inline constexpr std::size_t CODED_RS_BYTES = 320;  // both codewords, interleaved
inline constexpr std::size_t CODE_SYMBOLS = 5132;   // 2 x (8 x 320 + 6 tail bits)
inline constexpr std::size_t SYNC_ROWS = 65;        // interleaver rows, one sync bit each
inline constexpr std::size_t ROW_SYMBOLS = 80;      // interleaver columns
inline constexpr std::size_t CODED_FRAME_SYMBOLS = SYNC_ROWS * ROW_SYMBOLS;

using CodedData = std::array<std::uint8_t, CODED_DATA_BYTES>;
using RsFrame = std::array<std::uint8_t, CODED_RS_BYTES>;
using CodedSymbols = std::array<std::uint8_t, CODED_FRAME_SYMBOLS>;  // each 0 or 1, as sent

// One coded frame: all the steps below in order.
CodedSymbols coded_frame(const CodedData& data);

// Step 1: even data bytes to one codeword, odd to the other, then their
// parity bytes alternately, the even codeword's first.
RsFrame reed_solomon(const CodedData& data);
// The 32 parity bytes of one codeword, highest-degree coefficient first.
std::array<std::uint8_t, RS_PARITY_BYTES> rs_parity(
    std::span<const std::uint8_t, RS_DATA_BYTES> data);
// Step 2: XOR with the scrambler's sequence, one byte of it per byte.
void scramble(std::span<std::uint8_t> bytes);
// Step 3: two symbols (0 or 1) per bit, most significant bit first, then
// the 12 symbols of the 6 zero tail bits.
std::vector<std::uint8_t> convolve(std::span<const std::uint8_t> bytes);
// Step 4: CODE_SYMBOLS code symbols into the interleaver behind the sync
// vector, read out row by row.
CodedSymbols interleave(std::span<const std::uint8_t, CODE_SYMBOLS> code_symbols);

// The 65 bits (0 or 1) of the sync vector, the first row's first.
std::array<std::uint8_t, SYNC_ROWS> coded_sync_vector();

}  // namespace mod
