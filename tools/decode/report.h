// What the decoder writes for the blocks of captures: a readable report,
// CSV, JSON Lines or an SVG chart. Every value comes from the telemetry
// readings, and every column from a field of the pages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "decode/position.h"
#include "telemetry/telemetry.h"

namespace decode {

using capture::BlockTime;
using capture::CaptureBlock;
inline constexpr char TELEMETRY_KIND = 'Q';

// One column of values: the page fields that show, one at a time, under one
// label at one place (the AGC place shows the B or L reading or the stand-in
// under the same label), or a single field.
//
// A position column holds one value of the status field instead (with
// --elements): its label, no page and no fields.
struct Column {
  std::string name;  // the label as its page shows it, without the colon; a
                     // label that two columns share gets its unit or page
  std::string unit;
  telemetry::Page page;
  bool numeric;
  std::vector<const telemetry::PageField*> fields;
  const screen::StatusValue* status_value = nullptr;  // position columns only
};

// In the pages' reading order.
const std::vector<Column>& value_columns();
// Azimuth, elevation and mean anomaly, in the status field's order.
const std::vector<Column>& position_columns();
// A value or a position column by name.
const Column* find_column(std::string_view name);

// The value a column shows for the readings, or nothing when the mode shows
// none of its fields.
std::optional<telemetry::FieldValue> column_value(const Column& column,
                                                  const telemetry::TelemetryReadings& readings);

// The value a position column shows for the look angles: the number with the
// text the status field gives it.
telemetry::FieldValue position_value(const Column& column, const zavor::LookAngles& angles);

// A text as UTF-8: bytes 32 to 126 as themselves, any other byte as its
// code-page-437 glyph, the glyph the console shows for it.
void append_glyphs(std::string& out, std::string_view bytes);
// A text block's byte as UTF-8: itself, or the mark "■" outside 32 to 126.
void append_text_block_char(std::string& out, std::uint8_t byte);

// Buffered output to a file; remembers a failed write.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= FLUSH_SIZE) flush();
  }
  void flush();
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t FLUSH_SIZE = 1 << 16;
  std::FILE* file_;
  std::string buffer_;
  bool failed_ = false;
};

// One block as a report gets it.
struct BlockRecord {
  std::string_view file;
  CaptureBlock block;
  const BlockTime* time = nullptr;                         // none without a times line
  const telemetry::TelemetryReadings* readings = nullptr;  // Q blocks only
  const zavor::LookAngles* position = nullptr;  // with element sets, for a block with a time
};

// The value of a value or position column for the block, or nothing when
// the block has none there.
std::optional<telemetry::FieldValue> record_value(const Column& column, const BlockRecord& record);

class Report {
 public:
  virtual ~Report() = default;
  virtual void begin() {}
  virtual void block(const BlockRecord& record) = 0;
  virtual void end() {}
};

// With with_position, each block also gets the position columns, empty (or
// null) for a block without a time.
std::unique_ptr<Report> text_report(Output& out, bool with_position = false);
std::unique_ptr<Report> csv_report(Output& out, bool with_position = false);
std::unique_ptr<Report> json_report(Output& out, bool with_position = false);

struct PlotSettings {
  std::vector<const Column*> series;
  bool over_time = false;  // else over the running block number
  std::string title;
};
std::unique_ptr<Report> plot_report(Output& out, PlotSettings settings);

}  // namespace decode

namespace decode {

// What decoding one capture found besides its blocks.
struct CaptureSummary {
  std::uint64_t blocks = 0;
  std::size_t truncated_bytes = 0;  // of an incomplete last block, skipped
  std::uint64_t bad_time_lines = 0;
  std::uint64_t missing_time_lines = 0;  // blocks after the end of the times file
  // Lines whose kind letter is not their block's, the first of them; and
  // lines beyond the last block. Either way the lines are not in step with
  // the blocks.
  std::uint64_t kind_mismatches = 0;
  std::uint64_t first_mismatch = 0;
  std::uint64_t surplus_time_lines = 0;
  bool read_error = false;
};

// Streams the capture (and its times file, when given) through the report
// block by block; on_progress(bytes) after each piece read. With tracking,
// each block with a time gets the satellite's position at that time. With
// record_bytes FEC_FRAME_BYTES the file holds coded frames, each shown as
// its half block, with no telemetry readings.
template <typename OnProgress>
CaptureSummary decode_capture(std::FILE* capture, std::FILE* times, std::string_view name,
                              Report& report, OnProgress&& on_progress,
                              orbit::Tracking* tracking = nullptr,
                              std::size_t record_bytes = zavor::BLOCK_SIZE);

}  // namespace decode

#include "decode/decode_capture.inl"
