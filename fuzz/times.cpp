// The times file's reader with the check of each line's kind letter against
// its block: any bytes as a capture (its length from the first two bytes)
// and a times file. What the decoder counts (lines that do not parse, kind
// letters that are not their block's, lines beyond the last block, blocks
// without a line) must agree with the lines and blocks counted apart here,
// and every line that parses must be the writer's own form of its time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "decode/report.h"

namespace {

// Keeps what the decoder hands on, checked against the lines.
class Checking : public decode::Report {
 public:
  explicit Checking(const std::vector<std::string>& lines) : lines_(lines) {}
  void block(const decode::BlockRecord& record) override {
    const std::uint64_t index = record.block.index;
    if (index != blocks_) std::abort();
    ++blocks_;
    if (record.block.kind != capture::kind_letter(*record.block.bytes)) std::abort();
    if (record.time == nullptr) return;
    if (index >= lines_.size()) std::abort();  // a time without a line
    const std::string& line = lines_[index];
    // The line is exactly the writer's line for that time and letter (and
    // a half bulletin's mark).
    std::string expected = record.time->iso + " " + record.time->kind;
    if (record.time->half) expected += " half";
    if (line != expected) std::abort();
    if (zavor::iso8601(zavor::calendar_time(record.time->unix_seconds)) != record.time->iso) {
      std::abort();
    }
    if (record.time->kind != record.block.kind) ++mismatches_;
  }
  std::uint64_t blocks_ = 0;
  std::uint64_t mismatches_ = 0;

 private:
  const std::vector<std::string>& lines_;
};

std::FILE* stream_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t capture_size =
      (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (8 * zavor::BLOCK_SIZE + 1);
  data += 2;
  size -= 2;
  if (capture_size > size) capture_size = size;
  const std::uint8_t* times_data = data + capture_size;
  const std::size_t times_size = size - capture_size;

  // The lines, split apart from the decoder's own reading.
  std::vector<std::string> lines;
  capture::LineSplitter splitter;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed(std::string_view(reinterpret_cast<const char*>(times_data), times_size), keep);
  splitter.finish(keep);

  std::FILE* capture = stream_of(data, capture_size);
  if (capture == nullptr) return 0;
  std::FILE* times = stream_of(times_data, times_size);
  const bool with_times = times != nullptr;
  Checking report(lines);
  const decode::CaptureSummary summary =
      decode::decode_capture(capture, times, "fuzz.cap", report, [](std::size_t) {});
  std::fclose(capture);
  if (with_times) std::fclose(times);

  if (summary.blocks != report.blocks_ || summary.kind_mismatches != report.mismatches_) {
    std::abort();
  }
  if (summary.kind_mismatches > 0 && summary.first_mismatch >= summary.blocks) std::abort();
  const std::uint64_t line_count = lines.size();
  const std::uint64_t expected_surplus =
      line_count > summary.blocks ? line_count - summary.blocks : 0;
  const std::uint64_t expected_missing =
      !with_times || line_count >= summary.blocks ? 0 : summary.blocks - line_count;
  if (summary.surplus_time_lines != expected_surplus ||
      summary.missing_time_lines != expected_missing) {
    std::abort();
  }
  return 0;
}
