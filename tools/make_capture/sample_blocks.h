// Builders of 512-byte blocks as the satellite's beacon sends them and the
// controller passes them on, for sample captures, test fixtures and the
// controller simulator. Everything here is deterministic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "shared/shared.h"

namespace sample_blocks {

inline constexpr std::size_t BLOCK_BYTES = zavor::BLOCK_SIZE;
inline constexpr std::size_t LINE_CHARS = 64;
inline constexpr std::size_t BLOCK_LINES = 8;
// Raw channel n lies at CHANNEL_OFFSET + n of a Q block.
inline constexpr std::size_t CHANNEL_OFFSET = 384;
inline constexpr std::size_t CHANNELS = BLOCK_BYTES - CHANNEL_OFFSET;

using zavor::Block;
using Lines = std::array<std::string_view, BLOCK_LINES>;

// Eight lines, each filled with blanks to 64 characters, with nothing between
// them (the beacon sends no CR/LF). A line longer than 64 characters throws
// std::invalid_argument.
Block text_block(const Lines& lines);

// The contents of one telemetry frame.
struct Telemetry {
  int hours = 0, minutes = 0, seconds = 0;           // UTC of the frame
  int day = 0;                                       // AMSAT day number, 0 = 1 January 1978
  std::array<std::uint8_t, CHANNELS> channels{};     // raw bytes of channels 0 to 127
  std::array<char, 4> commands{' ', ' ', ' ', ' '};  // bytes 81 to 84
  // Status bytes; they lie among the channels (65, 67, 86, 94 and 98) and
  // replace those.
  std::uint8_t status_449 = 0;  // antennas
  std::uint8_t status_451 = 0;  // RUDAK, S beacon
  std::uint8_t status_470 = 0;  // memory error count in bits 7 to 5
  std::uint8_t status_478 = 0;  // GB, EB, PSBand
  std::uint8_t status_482 = 0;  // transponder modes J, S, L
};

// "Q  HI, THIS IS AMSAT OSCAR 13  hh:mm:ss  dddd" as line 1, the command
// characters at bytes 81 to 84, blanks up to byte 383, then the channels with
// the status bytes over them.
Block q_block(const Telemetry& telemetry);
// "Y  HI, THIS IS AMSAT OSCAR 13  hh:mm:ss  dddd" as line 1, then channels 0
// to 111 as plain text, sixteen three-digit values to a line.
Block y_block(const Telemetry& telemetry);

// The blocks of examples/sample.cap in order: Q, L, M, Q, Y, N, K, Q, one
// block that begins with none of the known leading texts, Q.
std::vector<Block> sample_capture();

}  // namespace sample_blocks
