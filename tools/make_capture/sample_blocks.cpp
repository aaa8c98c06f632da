/*
 * Lays out 512-byte blocks as eight lines of 64 characters, either from ready text or from one set
 * of telemetry values. Text passes through a helper that pads with blanks and refuses a line that
 * is too long. The Q form stores channels as raw bytes in the second half of the block, the Y form
 * prints them as decimal numbers.
 */
#include "make_capture/sample_blocks.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sample_blocks {

namespace {

// Line 1 of Q and Y blocks: the leading text, UTC and the AMSAT day number.
std::string frame_header(char kind, const Telemetry& t) {
  char text[LINE_CHARS + 1];
  std::snprintf(text, sizeof text, "%c  HI, THIS IS AMSAT OSCAR 13  %02d:%02d:%02d  %04d", kind,
                t.hours, t.minutes, t.seconds, t.day);
  return text;
}

// The length is checked before anything is written, since a longer text would run into the next
// line or past the block. Lines count from 0.
void put_line(Block& block, std::size_t line, std::string_view text) {
  if (text.size() > LINE_CHARS) {
    throw std::invalid_argument("line longer than 64 characters: " + std::string(text));
  }
  auto* start = block.data() + line * LINE_CHARS;
  std::fill(start, start + LINE_CHARS, static_cast<std::uint8_t>(' '));
  std::copy(text.begin(), text.end(), start);
}

}  // namespace

Block text_block(const Lines& lines) {
  Block block{};
  for (std::size_t k = 0; k < BLOCK_LINES; ++k)
    put_line(block, k, lines[k]);
  return block;
}

Block q_block(const Telemetry& t) {
  Block block{};
  block.fill(' ');
  put_line(block, 0, frame_header('Q', t));
  std::copy(t.commands.begin(), t.commands.end(), block.begin() + 81);
  // The channels go in before the status bytes, which overwrite some of them: byte 449 is channel
  // 449 - 384 = 65. In the other order the status would be lost.
  std::copy(t.channels.begin(), t.channels.end(), block.begin() + CHANNEL_OFFSET);
  block[449] = t.status_449;
  block[451] = t.status_451;
  block[470] = t.status_470;
  block[478] = t.status_478;
  block[482] = t.status_482;
  return block;
}

// Prints the channels as given, without the status bytes over them, so channel 65 can differ from
// the Q block of the same telemetry.
Block y_block(const Telemetry& t) {
  Block block{};
  put_line(block, 0, frame_header('Y', t));
  constexpr std::size_t PER_LINE = LINE_CHARS / 4;
  for (std::size_t line = 1; line < BLOCK_LINES; ++line) {
    std::string text;
    for (std::size_t i = 0; i < PER_LINE; ++i) {
      char value[8];
      // A byte is at most 255, so each value takes exactly four characters, 7 becoming "  7 ", and
      // sixteen of them fill the 64 of a line.
      std::snprintf(value, sizeof value, "%3u ",
                    static_cast<unsigned>(t.channels[(line - 1) * PER_LINE + i]));
      text += value;
    }
    put_line(block, line, text);
  }
  return block;
}

}  // namespace sample_blocks
