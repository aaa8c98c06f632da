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
  std::string label;  // as its page shows it, single blanks, without the colon
                      // and without a unit the label itself ends with
  std::string name;   // the label and its unit: "Main BAT (°C)", "Tx-Pwr (W)"; a
                      // name that two columns would share also gets its page
  std::string unit;
  telemetry::Page page;
  bool numeric;  // a reading (or a count), even where the page shows a stand-in
  std::vector<const telemetry::PageField*> fields;
  const screen::StatusValue* status_value = nullptr;  // position columns only
};

// In the pages' reading order.
const std::vector<Column>& value_columns();
// Azimuth, elevation and mean anomaly, in the status field's order.
const std::vector<Column>& position_columns();
// A value or a position column by name.
const Column* find_column(std::string_view name);
// The columns a user's word means: the one of that name, else every column
// with that label ("Main BAT", or both "14V-st" columns).
std::vector<const Column*> find_columns(std::string_view name_or_label);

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

// A name from the file system (a capture's path) as printable UTF-8 for
// every output: its UTF-8 characters as they are, but each control character
// (C0, DEL, C1) and each byte that is no part of valid UTF-8 as \xHH. Names
// come from directories anyone can fill: an escape sequence in one must not
// reach the terminal, nor invalid UTF-8 a JSON or SVG file. Its own output
// it leaves as it is.
std::string shown_name(std::string_view name);

// A text read from a file (an element file's faulty lines) for the
// terminal, as the main program shows it: every byte its code-page-437
// glyph, CR and LF as a teletype takes them; UTF-8 lines, each with its end.
std::string terminal_text(std::string_view text);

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
  std::string_view file;  // the capture's name as shown_name gives it
  CaptureBlock block;
  const BlockTime* time = nullptr;                         // none without a times line
  const telemetry::TelemetryReadings* readings = nullptr;  // Q blocks only
  const zavor::LookAngles* position = nullptr;  // with element sets, for a block with a time
};

// The value of a value or position column for the block, or nothing when
// the block has none there.
std::optional<telemetry::FieldValue> record_value(const Column& column, const BlockRecord& record);
// What the exports (CSV, JSON, the chart) take of it: a reading, or a text
// with its blanks trimmed; nothing where the block has no value there or
// where the page shows a stand-in in place of a reading (the "N/A" of a
// current, the AGC's -999.9).
std::optional<telemetry::FieldValue> exported_value(const Column& column,
                                                    const BlockRecord& record);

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

// The chart: one panel per unit, one above the other over the same time (or
// block number) axis, titled with what it shows and the span of its points.
struct PlotSettings {
  std::vector<const Column*> series;
  bool over_time = false;  // else over the running block number
  std::string sources;     // what the blocks came from: the captures' names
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
