// The loop of decode_capture: bytes in pieces of 64 KiB, times lines in step.
#pragma once

#include <deque>

namespace decode {

namespace detail {

// The lines of a times file, read as the blocks need them.
class TimesFile {
 public:
  explicit TimesFile(std::FILE* file) : file_(file) {}

  // The next line, or nothing after the last.
  std::optional<std::string> next() {
    while (lines_.empty() && file_ != nullptr && !done_) {
      char piece[1 << 14];
      const std::size_t n = std::fread(piece, 1, sizeof piece, file_);
      const auto keep = [&](std::string_view line) { lines_.emplace_back(line); };
      splitter_.feed(std::string_view(piece, n), keep);
      if (n < sizeof piece) {
        splitter_.finish(keep);
        done_ = true;
      }
    }
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::FILE* file_;
  capture::LineSplitter splitter_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

}  // namespace detail

template <typename OnProgress>
CaptureSummary decode_capture(std::FILE* capture, std::FILE* times, std::string_view name,
                              Report& report, OnProgress&& on_progress, orbit::Tracking* tracking,
                              std::size_t record_bytes) {
  CaptureSummary summary;
  const std::string shown = shown_name(name);
  detail::TimesFile times_file(times);
  capture::BlockSplitter splitter(record_bytes);
  std::vector<std::uint8_t> piece(1 << 16);
  std::optional<BlockTime> time;
  telemetry::TelemetryReadings readings;
  zavor::LookAngles position;
  const auto on_block = [&](const CaptureBlock& block) {
    time.reset();
    if (times != nullptr) {
      const std::optional<std::string> line = times_file.next();
      if (!line) {
        ++summary.missing_time_lines;
      } else if (!(time = capture::parse_time_line(*line))) {
        ++summary.bad_time_lines;
      } else if (time->kind != block.kind) {
        if (summary.kind_mismatches == 0) summary.first_mismatch = block.index;
        ++summary.kind_mismatches;
      }
    }
    BlockRecord record{shown, block, time ? &*time : nullptr, nullptr};
    if (tracking != nullptr && time) {
      position = position_at(*tracking, time->unix_seconds);
      record.position = &position;
    }
    if (block.kind == TELEMETRY_KIND && record_bytes == zavor::BLOCK_SIZE) {
      readings = telemetry::read_telemetry(*block.bytes);
      record.readings = &readings;
    }
    report.block(record);
  };
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), capture);
    splitter.feed(piece.data(), n, on_block);
    on_progress(n);
    if (n < piece.size()) break;
  }
  if (times != nullptr) {
    while (times_file.next())
      ++summary.surplus_time_lines;
  }
  summary.read_error = std::ferror(capture) != 0;
  summary.blocks = splitter.blocks();
  summary.truncated_bytes = splitter.pending_bytes();
  return summary;
}

}  // namespace decode
