// The decoder's readers of a capture and its times file, with every report
// written and checked as other programs would read it: the text report is
// UTF-8 without control characters, the CSV is RFC 4180 with numbers in
// every numeric column, each JSON line parses, the chart is well-formed XML.
// The input's first two bytes say how much of the rest is the capture, the
// third how long the capture's name is (the name follows, any bytes); what
// is left after the capture is the times file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture.h"
#include "decode/report.h"
#include "output_checks.h"

namespace {

// A read-only stream over bytes; none for no bytes (fmemopen wants some).
std::FILE* stream_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

[[noreturn]] void invalid(const char* what, std::string_view why, std::string_view output) {
  std::fprintf(stderr, "%s output is invalid: %.*s\n%.*s\n", what, static_cast<int>(why.size()),
               why.data(), static_cast<int>(std::min<std::size_t>(output.size(), 2000)),
               output.data());
  std::abort();
}

void check_text(std::string_view out) {
  if (!output_checks::valid_utf8(out)) invalid("text", "not UTF-8", out);
  if (output_checks::has_control(out, "\n")) invalid("text", "a control character", out);
}

void check_csv(std::string_view out) {
  if (output_checks::has_control(out, "\r\n")) invalid("CSV", "a control character", out);
  if (!output_checks::valid_utf8(out)) invalid("CSV", "not UTF-8", out);
  const std::optional<output_checks::Records> records = output_checks::csv_records(out);
  if (!records) invalid("CSV", "not RFC 4180", out);
  if (records->empty()) invalid("CSV", "no header", out);
  const std::vector<std::string>& header = records->front();
  for (const output_checks::Records::value_type& record : *records) {
    if (record.size() != header.size()) invalid("CSV", "a record of another length", out);
    for (std::size_t c = 0; c < header.size(); ++c) {
      const decode::Column* column = decode::find_column(header[c]);
      if (column != nullptr && column->numeric && &record != &header && !record[c].empty() &&
          !output_checks::is_number(record[c]))
        invalid("CSV", "a numeric column's cell that is no number", out);
    }
  }
}

void check_json(std::string_view out) {
  if (output_checks::has_control(out, "\n")) invalid("JSON", "a control character", out);
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) invalid("JSON", "a line without its end", out);
    const std::string_view line = out.substr(start, end - start);
    if (!nlohmann::json::accept(line)) invalid("JSON", "a line that does not parse", line);
    start = end + 1;
  }
}

void check_svg(std::string_view out) {
  const std::string fault = output_checks::xml_fault(out);
  if (!fault.empty()) invalid("SVG", fault, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t capture_size = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const std::size_t name_size = std::min<std::size_t>(data[2] % 32, size - 3);
  const std::string name(reinterpret_cast<const char*>(data + 3), name_size);
  data += 3 + name_size;
  size -= 3 + name_size;
  // Whole blocks are what the readers work on: the split point counts in
  // bytes of a few blocks at most.
  capture_size = capture_size % (4 * zavor::BLOCK_SIZE + 1);
  if (capture_size > size) capture_size = size;

  decode::PlotSettings over_time;
  for (const char* column : {"Panel 1 (°C)", "Rx-AGC (dB)", "Mem Err"})
    over_time.series.push_back(decode::find_column(column));
  over_time.over_time = true;
  over_time.sources = name;
  decode::PlotSettings over_blocks = over_time;
  over_blocks.over_time = false;

  const struct {
    std::unique_ptr<decode::Report> (*make)(decode::Output&, const decode::PlotSettings&);
    void (*check)(std::string_view);
  } reports[] = {
      {[](decode::Output& out, const decode::PlotSettings&) { return decode::text_report(out); },
       check_text},
      {[](decode::Output& out, const decode::PlotSettings&) { return decode::csv_report(out); },
       check_csv},
      {[](decode::Output& out, const decode::PlotSettings&) { return decode::json_report(out); },
       check_json},
      {[](decode::Output& out, const decode::PlotSettings& plot) {
         return decode::plot_report(out, plot);
       },
       check_svg},
  };
  for (const auto& kind : reports) {
    for (const decode::PlotSettings* plot : {&over_time, &over_blocks}) {
      if (kind.check != check_svg && plot == &over_blocks) continue;  // one run of the others
      std::FILE* capture = stream_of(data, capture_size);
      if (capture == nullptr) continue;
      std::FILE* times = stream_of(data + capture_size, size - capture_size);
      char* written = nullptr;
      std::size_t written_size = 0;
      std::FILE* sink = open_memstream(&written, &written_size);
      if (sink == nullptr) std::abort();
      {
        decode::Output out(sink);
        const std::unique_ptr<decode::Report> report = kind.make(out, *plot);
        report->begin();
        decode::decode_capture(capture, times, name, *report, [](std::size_t) {});
        report->end();
      }
      std::fclose(sink);
      std::fclose(capture);
      if (times != nullptr) std::fclose(times);
      kind.check(std::string_view(written, written_size));
      std::free(written);
    }
  }
  return 0;
}
