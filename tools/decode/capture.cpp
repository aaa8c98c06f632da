/*
 * Gives a block its kind letter and checks one line of a times file, both through the shared block
 * kind table, so that the two letters can be compared.
 */
#include "decode/capture.h"

namespace decode {

char block_kind(const zavor::Block& block) {
  const zavor::BlockKindInfo* info = zavor::block_kind_info(zavor::classify_block(block));
  return info != nullptr ? info->letter : NO_KIND;
}

std::optional<BlockTime> parse_time_line(std::string_view line) {
  // 0123456789012345678901
  // YYYY-MM-DDTHH:MM:SSZ K
  constexpr std::size_t LENGTH = 22;
  // Must come first: the fixed length keeps every index below, up to 21, inside the line.
  if (line.size() != LENGTH) return std::nullopt;
  // The recorder's own form: a T, seconds and a Z, then the kind letter.
  if (line[10] != 'T' || line[19] != 'Z' || line[20] != ' ') return std::nullopt;
  zavor::CalendarTime calendar;
  if (!zavor::parse_calendar_time(line.substr(0, 20), calendar)) return std::nullopt;
  const char kind = line[21];
  // NO_KIND is let through separately because it stands for the absence of a kind.
  const bool known = kind == NO_KIND || zavor::block_kind_of_letter(
                                            static_cast<std::uint8_t>(kind)) != zavor::BLOCK_NONE;
  if (!known) return std::nullopt;
  BlockTime time;
  time.unix_seconds = zavor::calendar_seconds(calendar);
  time.iso = std::string(line.substr(0, 20));
  time.kind = kind;
  return time;
}

}  // namespace decode
