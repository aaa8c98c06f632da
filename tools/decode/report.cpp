#include "decode/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/cp437.h"
#include "platform/farewell.h"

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

// The page's label with single blanks, without its colon and without the
// unit it ends with: "Tx-Pwr  W :" -> "Tx-Pwr", "Xpnd V V" -> "Xpnd V",
// "BCR-in   " -> "BCR-in".
std::string bare_label(std::string_view label, std::string_view unit) {
  std::string words;
  for (char c : label) {
    // Skips a blank at the start or after another blank, so at most one blank is left at the end
    // for trim_end.
    if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
    words += c;
  }
  const auto trim_end = [&] {
    while (!words.empty() && words.back() == ' ')
      words.pop_back();
  };
  // Trims again after the cut: "Tx-Pwr W :" loses its colon and then the blank before it, which
  // puts the unit at the very end for the next step.
  const auto drop_end = [&](std::string_view end) {
    if (words.ends_with(end)) words.resize(words.size() - end.size());
    trim_end();
  };
  trim_end();
  drop_end(":");
  // The unit goes only where it stands as a word of its own, with a blank before it. Letters that
  // merely end a longer word stay, and a label that is nothing but the unit is kept whole.
  if (!unit.empty() && words.size() > unit.size() && words[words.size() - unit.size() - 1] == ' ')
    drop_end(unit);
  return words;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // A text of blanks alone gives an empty view with a null data pointer; exported_value checks for
  // that before it copies.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string named(std::string_view label, std::string_view unit) {
  std::string name(label);
  if (!unit.empty()) name.append(" (").append(unit).append(")");
  return name;
}

// A channel's field is a reading even where the page shows a stand-in for it.
bool is_numeric(const PageField& field) {
  const TelemetryReadings any{};
  return field.source == telemetry::FieldSource::CHANNEL ||
         telemetry::field_value(any, field).numeric;
}

std::vector<Column> make_columns() {
  std::vector<Column> columns;
  for (const PageField& field : PAGE_FIELDS) {
    const std::string label = bare_label(field.label, field.unit);
    Column* same = nullptr;
    // A field joins an existing column only if page, label, unit, row and column all agree. The
    // first field stands for the whole group, as the others were admitted by the same test.
    for (Column& column : columns) {
      if (column.page == field.page && column.label == label && column.unit == field.unit &&
          column.fields.front()->column == field.column && column.fields.front()->row == field.row)
        same = &column;
    }
    if (same == nullptr) {
      columns.push_back(
          {label, named(label, field.unit), field.unit, field.page, is_numeric(field), {}});
      // This pointer is good only until the next push_back, which may move the columns; it is not
      // used beyond this pass of the loop.
      same = &columns.back();
    }
    // One numeric field makes the whole column numeric, whichever of its fields came first.
    same->numeric = same->numeric || is_numeric(field);
    // The loop takes the field by reference, so this is the address of the table's own entry and
    // not of a copy that ends with the pass.
    same->fields.push_back(&field);
  }
  // Names that two columns share: the page tells them apart.
  std::map<std::string, int> uses;
  // The counting has to be complete before a name is changed. In a single pass the first of two
  // equal names would still have a count of 1 and would stay without its page.
  for (const Column& column : columns)
    ++uses[column.name];
  for (Column& column : columns) {
    if (uses[column.name] > 1) column.name += std::string(" (") + page_title(column.page) + ")";
  }
  return columns;
}

void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and its
  // error code needs no check.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, n);
  out.append(text, result.ptr);
}

}  // namespace

const std::vector<Column>& value_columns() {
  // Built on the first call and not changed afterwards, so pointers into the vector, such as those
  // find_column returns, stay valid.
  static const std::vector<Column> columns = make_columns();
  return columns;
}

const std::vector<Column>& position_columns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> made;
    // The page given here is a mere filler, as these columns have none. What marks them is the
    // pointer to the status value, which record_value tests first.
    for (const screen::StatusValue& value : screen::STATUS_VALUES)
      made.push_back({value.label,
                      named(value.label, value.unit),
                      value.unit,
                      telemetry::Page::TEMPERATURES,
                      true,
                      {},
                      &value});
    return made;
  }();
  return columns;
}

const Column* find_column(std::string_view name) {
  // Value columns come first and would win over a position column of the same name.
  for (const std::vector<Column>* columns : {&value_columns(), &position_columns()}) {
    for (const Column& column : *columns) {
      if (column.name == name) return &column;
    }
  }
  return nullptr;
}

std::vector<const Column*> find_columns(std::string_view name_or_label) {
  // An exact name gives that one column alone, even if other columns carry the same word as their
  // label. An unknown word gives an empty list.
  if (const Column* named_so = find_column(name_or_label)) return {named_so};
  std::vector<const Column*> found;
  for (const std::vector<Column>* columns : {&value_columns(), &position_columns()}) {
    for (const Column& column : *columns) {
      if (column.label == name_or_label) found.push_back(&column);
    }
  }
  return found;
}

FieldValue position_value(const Column& column, const zavor::LookAngles& angles) {
  FieldValue value;
  value.shown = true;
  value.numeric = true;
  // Only for position columns: status_value is followed without a test. The text below is made
  // from the double, while number keeps it rounded to a float.
  const double angle =
      screen::shown_status_value(*column.status_value, angles.*column.status_value->angle);
  value.number = static_cast<float>(angle);
  const int length = std::snprintf(value.characters.data(), value.characters.size(),
                                   screen::STATUS_VALUE_FORMAT, angle);
  // snprintf returns the length the full text would have had, or a negative number on failure.
  // With room for 16 characters, a result of 20 is cut to the 15 that were written, and -1 becomes
  // 0.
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

// One return of one object: the value is built in place, not copied.
std::optional<FieldValue> exported_value(const Column& column, const BlockRecord& record) {
  std::optional<FieldValue> value = record_value(column, record);
  // A value whose kind differs from its column's is dropped as well, so a numeric column never
  // exports text. Infinity and NaN go too, since JSON has no way to write them as numbers.
  if (value && (value->stand_in || value->numeric != column.numeric ||
                (value->numeric && !std::isfinite(value->number)))) {
    value.reset();
  } else if (value && !value->numeric) {  // a number has no blanks
    const std::string_view text = trimmed(value->text());
    // The source lies in the same array as the target, so the two may overlap and memcpy would not
    // do. For "  ON " two characters move from position 2 to 0 and the length becomes 2. A text of
    // blanks stays a value, of length 0.
    if (!text.empty()) std::memmove(value->characters.data(), text.data(), text.size());
    value->length = text.size();
  }
  return value;
}

std::optional<FieldValue> column_value(const Column& column, const TelemetryReadings& readings) {
  // The first field shown in the current mode wins, in the order of the page table.
  for (const PageField* field : column.fields) {
    const FieldValue value = telemetry::field_value(readings, *field);
    if (value.shown) return value;
  }
  return std::nullopt;
}

void append_glyphs(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    // char may be signed; without the cast, bytes from 128 up would turn negative.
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

namespace {

// The length of the valid UTF-8 sequence at the start of the bytes (1 to
// 4), or 0 when they start with none: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
std::size_t utf8_sequence(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // The bytes must not be empty: the first one is read without a test.
  const std::uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; 0x80 to 0xBF
  // are continuation bytes and cannot start a character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // 0xE0 0x9F would still encode something below U+0800, which fits in two bytes. 0xED 0xA0
    // would begin the surrogates at U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // 0xF0 0x90 starts at U+10000, the first character that needs four bytes, and 0xF4 0x8F ends
    // at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test has to come first: it keeps at(1) and the loop below from reading past the end
  // of a sequence that is cut off.
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

void append_hex_escape(std::string& out, std::uint8_t byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0F];
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const std::size_t length = utf8_sequence(name);
    const auto lead = static_cast<std::uint8_t>(name[0]);
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
    const bool control = (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
                         (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(name[1]) < 0xA0);
    if (length == 0 || control) {
      // An invalid start costs a single byte, and decoding resumes at the very next one, so a good
      // character after a stray byte survives. A C1 control is escaped as both its bytes: 0xC2
      // 0x9B becomes \xC2\x9B. At least one byte is taken each time, so the loop ends.
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
        append_hex_escape(out, static_cast<std::uint8_t>(name[i]));
      name.remove_prefix(std::max<std::size_t>(length, 1));
      continue;
    }
    out.append(name.substr(0, length));
    name.remove_prefix(length);
  }
  return out;
}

std::string terminal_text(std::string_view text) {
  return platform::teletype_lines(std::string(text));
}

void Output::flush() {
  if (buffer_.empty()) return;
  // After one failed write nothing more is written, but the buffer is still emptied, so a long run
  // does not pile up text in memory. The file itself is not closed here.
  if (!failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
    failed_ = true;
  buffer_.clear();
}

// --- Readable text ------------------------------------------------------------

namespace {

// Line 0 to 7 of a text block as UTF-8.
void append_text_line(std::string& out, const zavor::Block& block, int line) {
  // The line must be below TEXT_LINES. The result can have more bytes than LINE_LENGTH, as the
  // mark for other bytes takes three in UTF-8.
  for (int i = 0; i < telemetry::LINE_LENGTH; ++i)
    append_text_block_char(out, block[static_cast<std::size_t>(line) * telemetry::LINE_LENGTH + i]);
}

// The reports that write to an Output as they go.
class WritingReport : public Report {
 public:
  WritingReport(Output& out, bool with_position) : out_(out), with_position_(with_position) {}

 protected:
  // The value columns, then the position columns when the report has them.
  template <typename Visit>
  void for_each_column(Visit&& visit) const {
    // The CSV heading and its rows both go through this loop, which is what keeps each cell under
    // its name.
    for (const Column& column : value_columns())
      visit(column);
    if (!with_position_) return;
    for (const Column& column : position_columns())
      visit(column);
  }

  // A text value as its glyphs, without blanks at either end (a byte 0 is
  // a blank too).
  std::string_view text_glyphs(const FieldValue& value) {
    // The returned view points into glyphs_, so it holds only until the scratch text is next
    // changed; use it up before another call.
    glyphs_.clear();
    append_glyphs(glyphs_, value.text());
    return trimmed(glyphs_);
  }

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
    // Starts without a page, so the first value shown prints a title. A page with no value shown
    // gets none, and one title per page relies on the columns of a page standing together.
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

  // "label  value unit", as the page shows the value.
  static void append_value_line(std::string& out, const Column& column, const FieldValue& value) {
    out += "    ";
    out += column.label;
    // Pads to 16 bytes: "Main BAT" has 8 and gets 8 blanks. A label of 16 or more still gets one,
    // so it never runs into its value.
    out.append(column.label.size() < 16 ? 16 - column.label.size() : 1, ' ');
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
  // Blanks at either end are legal without quotes, but some readers strip them there. Quotes
  // inside are doubled: a"b is written as "a""b".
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
    for_each_column([&](const Column& column) {
      out += ',';
      append_csv_field(out, column.name);
    });
    out += "\r\n";
  }

  // A numeric column holds numbers alone, a value that is not there is an
  // empty cell: read as they are, the columns are numbers.
  void block(const BlockRecord& r) override {
    // Text blocks get no row, so the index column can have gaps.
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
    for_each_column([&](const Column& column) {
      // The comma is written before the value is looked up; a missing value thus leaves an empty
      // cell and the later cells keep their places.
      out += ',';
      const std::optional<FieldValue> value = exported_value(column, r);
      if (!value) return;
      if (value->numeric) {
        out.append(value->text());
      } else {
        append_csv_field(out, text_glyphs(*value));
      }
    });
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

// Written here rather than through a JSON library: numbers go out as the
// pages' own text of the reading (one decimal), not as a double's digits,
// and a block is one append to the buffer.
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
    // The kind is a single character without a terminating zero, hence the view of length 1.
    append_json_string(out, std::string_view(&r.block.kind, 1));
    out += ",\"time\":";
    if (r.time != nullptr) {
      append_json_string(out, r.time->iso);
    } else {
      out += "null";
    }
    if (r.readings != nullptr) {
      out += ",\"values\":";
      append_values(out, value_columns(), r);
    } else {
      out += ",\"lines\":[";
      for (int line = 0; line < telemetry::TEXT_LINES; ++line) {
        // The scratch text is shared with text_glyphs and still holds the previous line, so it is
        // cleared first.
        glyphs_.clear();
        append_text_line(glyphs_, *r.block.bytes, line);
        if (line > 0) out += ',';
        append_json_string(out, glyphs_);
      }
      out += ']';
    }
    // The key depends on the report's setting, not on the block: a block without a position has
    // the same keys, each with null.
    if (with_position_) {
      out += ",\"position\":";
      append_values(out, position_columns(), r);
    }
    out += "}\n";
    out_.flush_if_full();
  }

 private:
  // An object of the columns' values; null where a value is not there.
  void append_values(std::string& out, const std::vector<Column>& columns, const BlockRecord& r) {
    out += '{';
    bool first = true;
    for (const Column& column : columns) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, column.name);
      out += ':';
      const std::optional<FieldValue> value = exported_value(column, r);
      if (!value) {
        out += "null";
      } else if (value->numeric) {
        // Goes out without quotes; exported_value has already removed what would not be a JSON
        // number, such as NaN.
        out.append(value->text());
      } else {
        append_json_string(out, text_glyphs(*value));
      }
    }
    out += '}';
  }
};

}  // namespace

// The report keeps a reference to out, so out has to outlive it. None of the three reports made
// here flushes at its end: the last text waits for out's own flush or destructor.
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
