// The decoder's readers of a capture and its times file, with every report
// written: the input's first two bytes say how much of the rest is the
// capture, what follows is the times file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/capture.h"
#include "decode/report.h"

namespace {

// A read-only stream over bytes; none for no bytes (fmemopen wants some).
std::FILE* stream_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t capture_size = static_cast<std::size_t>(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  // Whole blocks are what the readers work on: the split point counts in
  // bytes of a few blocks at most.
  capture_size = capture_size % (4 * zavor::BLOCK_SIZE + 1);
  if (capture_size > size) capture_size = size;

  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) return 0;
  {
    decode::Output out(sink);
    std::vector<std::unique_ptr<decode::Report>> reports;
    reports.push_back(decode::text_report(out));
    reports.push_back(decode::csv_report(out));
    reports.push_back(decode::json_report(out));
    decode::PlotSettings plot;
    plot.series = {&decode::value_columns().front(), &decode::value_columns().back()};
    plot.over_time = true;
    reports.push_back(decode::plot_report(out, plot));
    for (const auto& report : reports) {
      std::FILE* capture = stream_of(data, capture_size);
      std::FILE* times = stream_of(data + capture_size, size - capture_size);
      if (capture != nullptr) {
        report->begin();
        decode::decode_capture(capture, times, "fuzz.cap", *report, [](std::size_t) {});
        report->end();
        std::fclose(capture);
      }
      if (times != nullptr) std::fclose(times);
    }
  }
  std::fclose(sink);
  return 0;
}
