/*
 * Builds and parses the lines of a times file and appends records to a capture in step with them.
 * Both of the writer's public write calls build their line first and then go through append(),
 * which puts the record down before the line and takes it back if the line fails. A failure's
 * reason and path are kept until a later append or open succeeds. parse_time_line() is the inverse
 * of time_line(), without the line end, and accepts only that fixed layout.
 */
#include "capture/capture.h"

#include <sys/stat.h>

#include <csignal>

namespace capture {

std::string times_path(const std::string& capture_path) {
  return capture_path + std::string(TIMES_SUFFIX);
}

std::string fec_path(const std::string& capture_path) {
  return capture_path + std::string(FEC_SUFFIX);
}

zavor::Block half_block(std::span<const std::uint8_t, FEC_FRAME_BYTES> frame) {
  zavor::Block block;
  // The copy sets only bytes 0 to 255, so the blanks go in first to leave 256 to 511 defined.
  block.fill(' ');
  std::copy(frame.begin(), frame.end(), block.begin());
  return block;
}

char kind_letter(const zavor::Block& block) {
  const zavor::BlockKindInfo* info = zavor::block_kind_info(zavor::classify_block(block));
  return info != nullptr ? info->letter : NO_KIND;
}

std::string time_line(const zavor::CalendarTime& completed, const zavor::Block& block, bool half) {
  // Time, blank and letter make 22 characters, 27 with the half mark, which are the two lengths
  // parse_time_line() takes.
  return zavor::iso8601(completed) + " " + kind_letter(block) +
         (half ? std::string(HALF_SUFFIX) : std::string()) + "\n";
}

bool Writer::open(const std::string& capture_path) {
  close();
  capture_path_ = capture_path;
  times_path_ = times_path(capture_path);
  if (!capture_.open(capture_path_)) return failed(capture_, capture_path_);
  if (!times_.open(times_path_)) {
    const bool result = failed(times_, times_path_);
    capture_.close();
    return result;
  }
  // A write beyond the limit then fails with EFBIG, and reception goes on.
  struct sigaction ignore {};
  // This holds for the whole process, and close() does not undo it.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  out_of_step_ = false;
  error_.clear();
  error_path_.clear();
  return true;
}

bool Writer::write(const zavor::Block& block, const zavor::CalendarTime& completed, bool half) {
  return append(block, time_line(completed, block, half));
}

bool Writer::write_frame(std::span<const std::uint8_t, FEC_FRAME_BYTES> frame,
                         const zavor::CalendarTime& completed) {
  // The padded block serves only to find the letter; the record appended is the bare 256 bytes.
  return append(frame, time_line(completed, half_block(frame)));
}

bool Writer::append(std::span<const std::uint8_t> record, const std::string& line) {
  if (out_of_step_) return false;  // error() still says why
  if (!capture_.append(record.data(), record.size())) return failed(capture_, capture_path_);
  // A time line only for a record that is in the capture, and the record
  // only with its line, so that the two files stay line for record.
  if (!times_.append(line.data(), line.size())) {
    // The times file's reason is stored first, so that the text added below extends it; the result
    // is ignored because the record must still be taken back.
    failed(times_, times_path_);
    if (!capture_.take_back_last()) {
      out_of_step_ = true;
      error_ += "; the block stays in " + capture_path_ + ", recording stopped";
    }
    return false;
  }
  error_.clear();
  error_path_.clear();
  return true;
}

void Writer::close() {
  capture_.close();
  times_.close();
}

bool Writer::failed(const platform::RecordFile& file, const std::string& path) {
  error_ = file.error();
  error_path_ = path;
  return false;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // Inode numbers are unique only within one device, so both are compared; a path that cannot be
  // examined counts as different.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

platform::InputFile open_for_reading(const std::string& path) {
  return platform::open_input_file(path.c_str(), "rb");
}

std::optional<BlockTime> parse_time_line(std::string_view line) {
  // 0123456789012345678901
  // YYYY-MM-DDTHH:MM:SSZ K
  constexpr std::size_t LENGTH = 22;
  const bool half = line.size() == LENGTH + HALF_SUFFIX.size() && line.ends_with(HALF_SUFFIX);
  if (half) line.remove_suffix(HALF_SUFFIX.size());
  // From here the line has exactly 22 characters, so the fixed positions up to 21 are in range.
  if (line.size() != LENGTH) return std::nullopt;
  // The writer's own form: a T, seconds and a Z, then the kind letter.
  if (line[10] != 'T' || line[19] != 'Z' || line[20] != ' ') return std::nullopt;
  zavor::CalendarTime calendar;
  if (!zavor::parse_calendar_time(line.substr(0, 20), calendar)) return std::nullopt;
  const char kind = line[21];
  // A char may be signed: the cast passes byte 0xC1 as 193, not as a negative number.
  const bool known = kind == NO_KIND || zavor::block_kind_of_letter(
                                            static_cast<std::uint8_t>(kind)) != zavor::BLOCK_NONE;
  if (!known) return std::nullopt;
  BlockTime time;
  time.unix_seconds = zavor::calendar_seconds(calendar);
  time.iso = std::string(line.substr(0, 20));
  time.kind = kind;
  time.half = half;
  return time;
}

}  // namespace capture
