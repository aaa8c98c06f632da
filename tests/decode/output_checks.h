// Readers that tell whether the decoder's outputs are what other programs
// take: UTF-8, RFC 4180 CSV and well-formed XML (the chart). Strict where the
// formats are, so the decoder's tests and its fuzzer catch an output that a
// spreadsheet, pandas or an SVG viewer would refuse or misread. JSON is
// checked with nlohmann-json by their callers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace output_checks {

// Whether the bytes are UTF-8 throughout: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
inline bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 1;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = i + 2; k < i + length; ++k) {
      if (byte(k) < 0x80 || byte(k) > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Whether a control character other than the allowed ones is in the text.
inline bool has_control(std::string_view text, std::string_view allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const bool c1 =
        c == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) < 0xA0;
    if (((c < 0x20 || c == 0x7F) && allowed.find(text[i]) == std::string_view::npos) || c1)
      return true;
  }
  return false;
}

using Records = std::vector<std::vector<std::string>>;

// RFC 4180 records: fields apart by commas, each record ended by CR LF, a
// field quoted whole or not at all, a quote in it doubled. Nothing for a
// text that breaks a rule.
inline std::optional<Records> csv_records(std::string_view text) {
  Records records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;  // an open quote
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      for (; i < text.size() && text[i] != ',' && text[i] != '\r'; ++i) {
        if (text[i] == '"' || text[i] == '\n') return std::nullopt;  // only in quoted fields
        field += text[i];
      }
    }
    record.push_back(std::move(field));
    field.clear();
    if (i < text.size() && text[i] == ',') {
      ++i;
      if (i == text.size()) return std::nullopt;
      continue;
    }
    if (text.substr(i, 2) != "\r\n") return std::nullopt;  // a field ends at , or CR LF
    i += 2;
    records.push_back(std::move(record));
    record.clear();
  }
  return records;
}

// Whether the cell is a number a CSV reader takes as a float: digits with an
// optional sign and decimals, finite.
inline bool is_number(std::string_view cell) {
  if (cell.empty() || cell.find_first_not_of("-.0123456789") != std::string_view::npos)
    return false;
  double value = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  return error == std::errc{} && end == cell.data() + cell.size() && std::isfinite(value);
}

// What is wrong with the text as an XML document, or "" when it is
// well-formed: one root element, tags nested and closed, names and
// attributes as XML writes them (quoted values without "<"), character and
// entity references only where an ampersand stands, no control character
// but TAB, LF and CR, UTF-8 throughout. Enough for what the chart holds (no
// DTD, comments or CDATA).
inline std::string xml_fault(std::string_view text) {
  if (!valid_utf8(text)) return "not UTF-8";
  if (has_control(text, "\t\n\r")) return "a control character";
  const auto name_start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<std::uint8_t>(c) >= 0x80;
  };
  const auto name_char = [&](char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  const auto reference_ends = [&](std::size_t& i) {  // at '&'
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos) return false;
    const std::string_view ref = text.substr(i + 1, end - i - 1);
    const bool known =
        ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos" ||
        (ref.size() > 1 && ref[0] == '#' &&
         ref.find_first_not_of("0123456789", 1) == std::string_view::npos) ||
        (ref.size() > 2 && ref.substr(0, 2) == "#x" &&
         ref.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos);
    i = end + 1;
    return known;
  };
  std::vector<std::string_view> open;
  bool root_seen = false;
  std::size_t i = 0;
  if (text.starts_with("<?xml")) {
    i = text.find("?>");
    if (i == std::string_view::npos) return "an unclosed declaration";
    i += 2;
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      if (open.empty()) return "a reference outside the root";
      if (!reference_ends(i)) return "a bad reference";
      continue;
    }
    if (c != '<') {
      if (open.empty() && c != ' ' && c != '\n' && c != '\r' && c != '\t')
        return "text outside the root";
      if (c == '>' && i > 1 && text.substr(i - 2, 2) == "]]") return "]]> in text";
      ++i;
      continue;
    }
    ++i;
    const bool closing = i < text.size() && text[i] == '/';
    if (closing) ++i;
    const std::size_t name_at = i;
    if (i >= text.size() || !name_start(text[i])) return "a tag without a name";
    while (i < text.size() && name_char(text[i]))
      ++i;
    const std::string_view name = text.substr(name_at, i - name_at);
    if (closing) {
      while (i < text.size() && text[i] == ' ')
        ++i;
      if (i >= text.size() || text[i] != '>') return "a bad end tag";
      if (open.empty() || open.back() != name) return "an end tag that closes nothing open";
      open.pop_back();
      ++i;
      continue;
    }
    if (open.empty() && root_seen) return "a second root element";
    root_seen = true;
    std::vector<std::string_view> attributes;
    for (;;) {
      const std::size_t blanks = i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t'))
        ++i;
      if (i >= text.size()) return "an unclosed start tag";
      if (text[i] == '>' || text.substr(i, 2) == "/>") break;
      if (i == blanks) return "no blank before an attribute";
      const std::size_t attribute_at = i;
      if (!name_start(text[i])) return "a bad attribute name";
      while (i < text.size() && name_char(text[i]))
        ++i;
      const std::string_view attribute = text.substr(attribute_at, i - attribute_at);
      for (std::string_view seen : attributes) {
        if (seen == attribute) return "an attribute twice";
      }
      attributes.push_back(attribute);
      if (text.substr(i, 2) != "=\"") return "an attribute without a quoted value";
      for (i += 2; i < text.size() && text[i] != '"';) {
        if (text[i] == '<') return "< in an attribute";
        if (text[i] == '&') {
          if (!reference_ends(i)) return "a bad reference in an attribute";
        } else {
          ++i;
        }
      }
      if (i >= text.size()) return "an unclosed attribute value";
      ++i;
    }
    if (text[i] == '/') {
      i += 2;
    } else {
      open.push_back(name);
      ++i;
    }
  }
  if (!open.empty()) return "an element left open";
  if (!root_seen) return "no root element";
  return "";
}

}  // namespace output_checks
