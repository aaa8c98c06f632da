#include "decode/report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/cp437.h"

namespace decode {

using telemetry::FieldValue;
using telemetry::PAGE_FIELDS;
using telemetry::PAGE_FRAMES;
using telemetry::PageField;
using telemetry::TelemetryReadings;

namespace {

const char* page_title(telemetry::Page page) {
  return PAGE_FRAMES[static_cast<std::size_t>(page)].title;
}

// "Tx-PwrB W :" -> "Tx-PwrB W", "BCR-in   " -> "BCR-in".
std::string bare_label(std::string_view label) {
  const auto trim_end = [&] {
    while (!label.empty() && label.back() == ' ')
      label.remove_suffix(1);
  };
  trim_end();
  if (!label.empty() && label.back() == ':') label.remove_suffix(1);
  trim_end();
  return std::string(label);
}

std::vector<Column> make_columns() {
  const TelemetryReadings any{};
  std::vector<Column> columns;
  for (const PageField& field : PAGE_FIELDS) {
    const std::string name = bare_label(field.label);
    Column* same = nullptr;
    for (Column& column : columns) {
      if (column.page == field.page && column.name == name && column.unit == field.unit &&
          column.fields.front()->column == field.column && column.fields.front()->row == field.row)
        same = &column;
    }
    if (same == nullptr) {
      columns.push_back(
          {name, field.unit, field.page, telemetry::field_value(any, field).numeric, {}});
      same = &columns.back();
    }
    same->fields.push_back(&field);
  }
  // Labels that two columns share: the unit tells them apart where it can,
  // else the page.
  std::map<std::string, int> uses;
  for (const Column& column : columns)
    ++uses[column.name];
  std::map<std::string, int> with_unit;
  for (const Column& column : columns)
    ++with_unit[column.name + " " + column.unit];
  for (Column& column : columns) {
    if (uses[column.name] < 2) continue;
    const std::string by_unit = column.name + " " + column.unit;
    column.name = !column.unit.empty() && with_unit[by_unit] == 1
                      ? by_unit
                      : column.name + " (" + page_title(column.page) + ")";
  }
  return columns;
}

void append_number(std::string& out, std::uint64_t n) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, n);
  out.append(text, result.ptr);
}

}  // namespace

const std::vector<Column>& value_columns() {
  static const std::vector<Column> columns = make_columns();
  return columns;
}

const std::vector<Column>& position_columns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> made;
    for (const screen::StatusValue& value : screen::STATUS_VALUES)
      made.push_back({value.label, value.unit, telemetry::Page::TEMPERATURES, true, {}, &value});
    return made;
  }();
  return columns;
}

const Column* find_column(std::string_view name) {
  for (const std::vector<Column>* columns : {&value_columns(), &position_columns()}) {
    for (const Column& column : *columns) {
      if (column.name == name) return &column;
    }
  }
  return nullptr;
}

FieldValue position_value(const Column& column, const zavor::LookAngles& angles) {
  FieldValue value;
  value.shown = true;
  value.numeric = true;
  const double angle =
      screen::shown_status_value(*column.status_value, angles.*column.status_value->angle);
  value.number = static_cast<float>(angle);
  const int length = std::snprintf(value.characters.data(), value.characters.size(),
                                   screen::STATUS_VALUE_FORMAT, angle);
  value.length =
      std::min(value.characters.size() - 1, static_cast<std::size_t>(std::max(length, 0)));
  return value;
}

std::optional<FieldValue> record_value(const Column& column, const BlockRecord& record) {
  if (column.status_value != nullptr) {
    if (record.position == nullptr) return std::nullopt;
    return position_value(column, *record.position);
  }
  if (record.readings == nullptr) return std::nullopt;
  return column_value(column, *record.readings);
}

std::optional<FieldValue> column_value(const Column& column, const TelemetryReadings& readings) {
  for (const PageField* field : column.fields) {
    const FieldValue value = telemetry::field_value(readings, *field);
    if (value.shown) return value;
  }
  return std::nullopt;
}

void append_glyphs(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (telemetry::is_shown_as_itself(byte)) {
      out += c;
    } else {
      out += platform::utf8_encode(platform::cp437_to_unicode(byte));
    }
  }
}

void append_text_block_char(std::string& out, std::uint8_t byte) {
  if (telemetry::is_shown_as_itself(byte)) {
    out += static_cast<char>(byte);
  } else {
    out += platform::utf8_encode(platform::cp437_to_unicode(zavor::NON_PRINTABLE_MARK));
  }
}

void Output::flush() {
  if (buffer_.empty()) return;
  if (!failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
    failed_ = true;
  buffer_.clear();
}

// --- Readable text ------------------------------------------------------------

namespace {

// Line 0 to 7 of a text block as UTF-8.
void append_text_line(std::string& out, const zavor::Block& block, int line) {
  for (int i = 0; i < telemetry::LINE_LENGTH; ++i)
    append_text_block_char(out, block[static_cast<std::size_t>(line) * telemetry::LINE_LENGTH + i]);
}

// The reports that write to an Output as they go.
class WritingReport : public Report {
 public:
  WritingReport(Output& out, bool with_position) : out_(out), with_position_(with_position) {}

 protected:
  Output& out_;
  bool with_position_;
  std::string glyphs_;  // scratch for texts turned into UTF-8
};

void append_block_heading(std::string& out, const BlockRecord& r) {
  out.append(r.file);
  out += ": block ";
  append_number(out, r.block.index);
  out += ", offset ";
  append_number(out, r.block.offset);
  out += ", kind ";
  out += r.block.kind;
  if (r.time != nullptr) {
    out += ", ";
    out += r.time->iso;
  }
  out += '\n';
}

class TextReport : public WritingReport {
 public:
  using WritingReport::WritingReport;

  void block(const BlockRecord& r) override {
    std::string& out = out_.buffer();
    append_block_heading(out, r);
    if (r.position != nullptr) {
      out += "  Position\n";
      for (const Column& column : position_columns())
        append_value_line(out, column, position_value(column, *r.position));
    }
    if (r.readings != nullptr) {
      append_pages(out, *r.readings);
    } else {
      for (int line = 0; line < telemetry::TEXT_LINES; ++line) {
        out += "  ";
        append_text_line(out, *r.block.bytes, line);
        out += '\n';
      }
    }
    out += '\n';
    out_.flush_if_full();
  }

 private:
  // Page by page, each shown value as "label  value unit".
  static void append_pages(std::string& out, const TelemetryReadings& readings) {
    std::optional<telemetry::Page> page;
    for (const Column& column : value_columns()) {
      const std::optional<FieldValue> value = column_value(column, readings);
      if (!value) continue;
      if (page != column.page) {
        page = column.page;
        out += "  ";
        out += page_title(column.page);
        out += '\n';
      }
      append_value_line(out, column, *value);
    }
  }

  // "label  value unit".
  static void append_value_line(std::string& out, const Column& column, const FieldValue& value) {
    out += "    ";
    out += column.name;
    out.append(column.name.size() < 16 ? 16 - column.name.size() : 1, ' ');
    append_glyphs(out, value.text());
    if (value.numeric && !column.unit.empty()) {
      out += ' ';
      out += column.unit;
    }
    out += '\n';
  }
};

// --- CSV (RFC 4180) -----------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class CsvReport : public WritingReport {
 public:
  using WritingReport::WritingReport;

  void begin() override {
    std::string& out = out_.buffer();
    out += "file,index,offset,kind,time";
    for (const Column& column : value_columns()) {
      out += ',';
      append_csv_field(out, column.name);
    }
    if (with_position_) {
      for (const Column& column : position_columns()) {
        out += ',';
        append_csv_field(out, column.name);
      }
    }
    out += "\r\n";
  }

  void block(const BlockRecord& r) override {
    if (r.readings == nullptr) return;
    std::string& out = out_.buffer();
    append_csv_field(out, r.file);
    out += ',';
    append_number(out, r.block.index);
    out += ',';
    append_number(out, r.block.offset);
    out += ',';
    out += r.block.kind;
    out += ',';
    if (r.time != nullptr) out += r.time->iso;
    for (const Column& column : value_columns()) {
      out += ',';
      const std::optional<FieldValue> value = column_value(column, *r.readings);
      if (!value) continue;
      if (value->numeric) {
        out.append(value->text());
      } else {
        glyphs_.clear();
        append_glyphs(glyphs_, value->text());
        append_csv_field(out, glyphs_);
      }
    }
    if (with_position_) {
      for (const Column& column : position_columns()) {
        out += ',';
        if (r.position != nullptr) out.append(position_value(column, *r.position).text());
      }
    }
    out += "\r\n";
    out_.flush_if_full();
  }
};

// --- JSON Lines -----------------------------------------------------------------

// A UTF-8 text as a JSON string.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

class JsonReport : public WritingReport {
 public:
  using WritingReport::WritingReport;

  void block(const BlockRecord& r) override {
    std::string& out = out_.buffer();
    out += "{\"file\":";
    append_json_string(out, r.file);
    out += ",\"index\":";
    append_number(out, r.block.index);
    out += ",\"offset\":";
    append_number(out, r.block.offset);
    out += ",\"kind\":";
    append_json_string(out, std::string_view(&r.block.kind, 1));
    out += ",\"time\":";
    if (r.time != nullptr) {
      append_json_string(out, r.time->iso);
    } else {
      out += "null";
    }
    if (r.readings != nullptr) {
      out += ",\"values\":{";
      bool first = true;
      for (const Column& column : value_columns()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, column.name);
        out += ':';
        const std::optional<FieldValue> value = column_value(column, *r.readings);
        if (!value) {
          out += "null";
        } else if (value->numeric) {
          out.append(value->text());
        } else {
          glyphs_.clear();
          append_glyphs(glyphs_, value->text());
          append_json_string(out, glyphs_);
        }
      }
      out += '}';
    } else {
      out += ",\"lines\":[";
      for (int line = 0; line < telemetry::TEXT_LINES; ++line) {
        glyphs_.clear();
        append_text_line(glyphs_, *r.block.bytes, line);
        if (line > 0) out += ',';
        append_json_string(out, glyphs_);
      }
      out += ']';
    }
    if (with_position_) {
      out += ",\"position\":{";
      bool first = true;
      for (const Column& column : position_columns()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, column.name);
        out += ':';
        if (r.position != nullptr) {
          out.append(position_value(column, *r.position).text());
        } else {
          out += "null";
        }
      }
      out += '}';
    }
    out += "}\n";
    out_.flush_if_full();
  }
};

}  // namespace

std::unique_ptr<Report> text_report(Output& out, bool with_position) {
  return std::make_unique<TextReport>(out, with_position);
}

std::unique_ptr<Report> csv_report(Output& out, bool with_position) {
  return std::make_unique<CsvReport>(out, with_position);
}

std::unique_ptr<Report> json_report(Output& out, bool with_position) {
  return std::make_unique<JsonReport>(out, with_position);
}

}  // namespace decode
