// The decoder against the pages: every CSV cell and JSON value of a
// telemetry block equals what the page drawn from the same block shows; the
// chart is well-formed SVG with one path per series; the program's handling
// of truncated, empty and missing files and of bad usage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "decode/position.h"
#include "decode/report.h"
#include "orbit/orbit.h"
#include "support/fake_platform.h"
#include "support/page_cells.h"

namespace {

using namespace decode;
using telemetry::PageField;

// --- Helpers ------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zavor-decode-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name, const std::string& contents) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the decoder over a capture held in memory; gives what the report
// wrote. With tracking, the report has the position columns.
std::string decode_bytes(const std::string& capture, const std::string& times,
                         std::unique_ptr<Report> (*make)(Output&, bool),
                         orbit::Tracking* tracking = nullptr) {
  std::FILE* in = tmpfile();
  std::fwrite(capture.data(), 1, capture.size(), in);
  std::rewind(in);
  std::FILE* times_file = nullptr;
  if (!times.empty()) {
    times_file = tmpfile();
    std::fwrite(times.data(), 1, times.size(), times_file);
    std::rewind(times_file);
  }
  std::FILE* out = tmpfile();
  {
    Output output(out);
    std::unique_ptr<Report> report = make(output, tracking != nullptr);
    report->begin();
    decode_capture(
        in, times_file, "test.cap", *report, [](std::size_t) {}, tracking);
    report->end();
  }
  std::fclose(in);
  if (times_file != nullptr) std::fclose(times_file);
  std::string text;
  std::rewind(out);
  char piece[4096];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, out)) > 0;)
    text.append(piece, n);
  std::fclose(out);
  return text;
}

// RFC 4180 records.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(rows.back().empty() && field.empty()) << "the last record ends with CR LF";
  rows.pop_back();
  return rows;
}

// A small JSON reader: enough to check that each line is one well-formed
// object and to take its values out as text.
struct Json {
  enum Type { NUL, NUMBER, STRING, OBJECT, ARRAY } type = NUL;
  std::string text;  // number as written, string decoded
  std::map<std::string, Json> members;
  std::vector<Json> items;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}
  bool read(Json& value) { return parse(value) && pos_ == text_.size(); }

 private:
  bool parse(Json& value) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') {
      value.type = Json::OBJECT;
      ++pos_;
      if (eat('}')) return true;
      do {
        Json key;
        if (!parse(key) || key.type != Json::STRING || !eat(':')) return false;
        if (value.members.count(key.text) != 0) return false;  // every name once
        if (!parse(value.members[key.text])) return false;
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      value.type = Json::ARRAY;
      ++pos_;
      if (eat(']')) return true;
      do {
        value.items.emplace_back();
        if (!parse(value.items.back())) return false;
      } while (eat(','));
      return eat(']');
    }
    if (c == '"') return parse_string(value);
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("-+.0123456789eE").find(text_[pos_]) != std::string_view::npos)
      ++pos_;
    value.type = Json::NUMBER;
    value.text = std::string(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

  bool parse_string(Json& value) {
    value.type = Json::STRING;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        value.text += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meant = "\"\\/\b\f\n\r\t";
      if (simple.find(e) != std::string_view::npos) {
        value.text += meant[simple.find(e)];
      } else if (e == 'u' && pos_ + 4 <= text_.size()) {
        const unsigned code = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
        if (code >= 0x80) return false;  // only control characters are escaped
        value.text += static_cast<char>(code);
        pos_ += 4;
      } else {
        return false;
      }
    }
    return false;
  }

  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the output ends with a line end";
  return lines;
}

// The blocks whose bytes are all one value: every channel through its whole
// range and the status bytes through every mode; then the sample capture.
std::string edge_blocks() {
  std::string capture;
  for (int raw = 0; raw <= 255; ++raw) {
    std::string block(zavor::BLOCK_SIZE, static_cast<char>(raw));
    block.replace(0, 6, "Q  HI,");
    capture += block;
  }
  return capture;
}

// --- Values against the pages -----------------------------------------------

class DecodeAgainstPages : public ::testing::Test {
 protected:
  testing_support::FakePlatform fake;
  const screen::KeysPanel panel = testing_support::data_mode_panel();

  // For each Q block of the capture, calls check(block, column, drawn text)
  // for every column that its pages show, with the drawn cells as UTF-8.
  template <typename Check>
  int for_each_drawn_value(const std::string& capture, Check&& check) {
    int blocks = 0;
    for (std::size_t offset = 0; offset + zavor::BLOCK_SIZE <= capture.size();
         offset += zavor::BLOCK_SIZE) {
      zavor::Block block;
      std::copy_n(capture.begin() + static_cast<std::ptrdiff_t>(offset), block.size(),
                  block.begin());
      if (capture::kind_letter(block) != TELEMETRY_KIND) continue;
      const telemetry::TelemetryReadings readings = telemetry::read_telemetry(block);
      for (telemetry::Page page :
           {telemetry::Page::TEMPERATURES, telemetry::Page::CURRENTS_AND_VOLTAGES,
            telemetry::Page::COMMUNICATION}) {
        bool drawn = false;
        for (const Column& column : value_columns()) {
          if (column.page != page) continue;
          if (!drawn)
            testing_support::draw_page_of(fake.console, *column.fields.front(), readings, panel);
          drawn = true;
          std::optional<std::string> shown;
          for (const PageField* field : column.fields) {
            if (telemetry::field_value(readings, *field).shown) {
              std::string glyphs;
              append_glyphs(glyphs, testing_support::drawn_value(fake.console, *field));
              shown = testing_support::trimmed(glyphs);
            }
          }
          check(blocks, column, shown);
        }
      }
      ++blocks;
    }
    return blocks;
  }

  void expect_csv_equals_pages(const std::string& capture, int telemetry_blocks) {
    const auto rows = parse_csv(decode_bytes(capture, "", csv_report));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(telemetry_blocks) + 1);
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), value_columns().size() + 5);
    const int checked = for_each_drawn_value(capture, [&](int block, const Column& column,
                                                          const std::optional<std::string>& shown) {
      const auto at = std::find(header.begin(), header.end(), column.name);
      ASSERT_NE(at, header.end()) << column.name;
      const std::string& cell =
          rows[static_cast<std::size_t>(block) + 1][static_cast<std::size_t>(at - header.begin())];
      EXPECT_EQ(testing_support::trimmed(cell), shown.value_or(""))
          << "block " << block << ", " << column.name;
    });
    EXPECT_EQ(checked, telemetry_blocks);
  }

  void expect_json_equals_pages(const std::string& capture, int telemetry_blocks) {
    std::vector<Json> objects;
    for (const std::string& line : lines_of(decode_bytes(capture, "", json_report))) {
      objects.emplace_back();
      ASSERT_TRUE(JsonReader(line).read(objects.back())) << line;
    }
    std::vector<const Json*> telemetry;
    for (const Json& object : objects) {
      if (object.members.count("values") != 0) telemetry.push_back(&object.members.at("values"));
    }
    ASSERT_EQ(telemetry.size(), static_cast<std::size_t>(telemetry_blocks));
    for_each_drawn_value(
        capture, [&](int block, const Column& column, const std::optional<std::string>& shown) {
          const Json& values = *telemetry[static_cast<std::size_t>(block)];
          ASSERT_EQ(values.members.count(column.name), 1u) << column.name;
          const Json& value = values.members.at(column.name);
          if (!shown) {
            EXPECT_EQ(value.type, Json::NUL) << "block " << block << ", " << column.name;
            return;
          }
          EXPECT_EQ(value.type, column.numeric ? Json::NUMBER : Json::STRING) << column.name;
          EXPECT_EQ(testing_support::trimmed(value.text), *shown)
              << "block " << block << ", " << column.name;
        });
  }
};

TEST_F(DecodeAgainstPages, CsvOfTheSampleCapture) {
  expect_csv_equals_pages(read_file(ZAVOR_SAMPLE_CAPTURE), 4);
}

TEST_F(DecodeAgainstPages, CsvOfEveryRawByte) {
  expect_csv_equals_pages(edge_blocks(), 256);
}

TEST_F(DecodeAgainstPages, JsonOfTheSampleCapture) {
  expect_json_equals_pages(read_file(ZAVOR_SAMPLE_CAPTURE), 4);
}

TEST_F(DecodeAgainstPages, JsonOfEveryRawByte) {
  expect_json_equals_pages(edge_blocks(), 256);
}

// --- Columns, blocks and times --------------------------------------------------

TEST(Columns, NamesAreUniqueAndComeFromThePageLabels) {
  std::map<std::string, int> names;
  for (const Column& column : value_columns())
    ++names[column.name];
  for (const auto& [name, count] : names)
    EXPECT_EQ(count, 1) << name;
  // Labels the Currents and Voltages page shows twice, told apart by unit.
  for (const char* name : {"14V-st mA", "14V-st V", "10V-c mA", "10V-c V", "BCR-out mA",
                           "BCR-out V", "BCR-in V", "Panel 1", "Tx-PwrB W", "Rx-AGC dB", "Mode"})
    EXPECT_NE(find_column(name), nullptr) << name;
  // The AGC place: the B and L readings and the stand-in in one column.
  EXPECT_EQ(find_column("Rx-AGC dB")->fields.size(), 3u);
}

TEST(Capture, TimesFileGivesEachBlockItsTime) {
  const std::string capture = read_file(ZAVOR_SAMPLE_CAPTURE).substr(0, 4 * zavor::BLOCK_SIZE);
  const std::string times =
      "1994-08-21T08:02:14Z Q\r\nnot a time\n1994-08-21T08:04:00Z M\n";  // no line for block 3
  const auto rows = parse_csv(decode_bytes(capture, times, csv_report));
  ASSERT_EQ(rows.size(), 3u);  // header, blocks 0 and 3
  EXPECT_EQ(rows[1][4], "1994-08-21T08:02:14Z");
  EXPECT_EQ(rows[2][1], "3");
  EXPECT_EQ(rows[2][4], "");
}

TEST(Text, TextBlocksShowTheMarkForBytesOutsideThePrintableRange) {
  std::string block(zavor::BLOCK_SIZE, '.');
  block.replace(0, 6, "N a\r\n\x01");
  block[511] = '\xFE';
  const std::string text = decode_bytes(block, "", text_report);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "test.cap: block 0, offset 0, kind N");
  EXPECT_EQ(lines[1], "  N a\u25A0\u25A0\u25A0" + std::string(58, '.'));
  EXPECT_EQ(lines[8], "  " + std::string(63, '.') + "\u25A0");
}

TEST(Json, TextBlocksAsTheirEightLines) {
  std::string block(zavor::BLOCK_SIZE, ' ');
  block.replace(0, 9, "M \"q\" \\ \x07");
  Json object;
  ASSERT_TRUE(JsonReader(lines_of(decode_bytes(block, "", json_report)).at(0)).read(object));
  EXPECT_EQ(object.members["kind"].text, "M");
  EXPECT_EQ(object.members["time"].type, Json::NUL);
  ASSERT_EQ(object.members["lines"].items.size(), 8u);
  EXPECT_EQ(object.members["lines"].items[0].text, "M \"q\" \\ \u25A0" + std::string(55, ' '));
}

// --- The chart ------------------------------------------------------------------

// Tags open and close in order (no check of attribute contents).
bool tags_balance(const std::string& svg) {
  std::vector<std::string> open;
  for (std::size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
    const std::size_t end = svg.find('>', at);
    if (end == std::string::npos) return false;
    const std::string tag = svg.substr(at + 1, end - at - 1);
    if (tag.starts_with("?")) continue;
    // A start tag is its name and attributes each written name="value".
    static const std::regex start_tag(R"re(^[A-Za-z][\w-]*(\s+[A-Za-z][\w:-]*="[^"<]*")*\s*/?$)re");
    if (!tag.starts_with("/") && !std::regex_match(tag, start_tag)) return false;
    const std::string name = tag.substr(
        tag.starts_with("/") ? 1 : 0, tag.find_first_of(" />", 1) - (tag.starts_with("/") ? 1 : 0));
    if (tag.starts_with("/")) {
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
    } else if (!tag.ends_with("/")) {
      open.push_back(name);
    }
  }
  return open.empty();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(Plot, WellFormedSvgWithOnePathPerSeries) {
  PlotSettings settings;
  for (const char* name : {"Panel 1", "14V-st V", "Rx-AGC dB"})
    settings.series.push_back(find_column(name));
  settings.title = "a <test> & more";
  std::FILE* out = tmpfile();
  {
    Output output(out);
    auto report = plot_report(output, settings);
    std::FILE* in = std::fopen(ZAVOR_SAMPLE_CAPTURE, "rb");
    decode_capture(in, nullptr, "sample", *report, [](std::size_t) {});
    std::fclose(in);
    report->end();
  }
  std::rewind(out);
  std::string svg;
  char piece[4096];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, out)) > 0;)
    svg.append(piece, n);
  std::fclose(out);

  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 40);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_TRUE(tags_balance(svg));
  EXPECT_EQ(count(svg, "class=\"series\""), 3u);
  for (const char* name : {"Panel 1", "14V-st V", "Rx-AGC dB"}) {
    EXPECT_EQ(count(svg, "class=\"series\" data-label=\"" + std::string(name) + "\""), 1u) << name;
  }
  EXPECT_NE(svg.find("a &lt;test&gt; &amp; more"), std::string::npos);
  EXPECT_NE(svg.find("block number"), std::string::npos);
  EXPECT_NE(svg.find("14V-st V (V)"), std::string::npos);  // legend with unit
  // The AGC stand-in of the J block leaves a gap: two pieces of line.
  const std::size_t agc = svg.find("data-label=\"Rx-AGC dB\"");
  const std::string agc_path = svg.substr(agc, svg.find("/>", agc) - agc);
  EXPECT_EQ(count(agc_path, "M"), 2u) << agc_path;
}

// --- Running the program -----------------------------------------------------------

struct ProgramRun {
  int status;
  std::string out, err;
};

ProgramRun run_decoder(const std::string& arguments, const TempDir& dir) {
  const std::string out = dir.path("stdout"), err = dir.path("stderr");
  const std::string command =
      std::string(ZAVOR_DECODE) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// --- Position columns -----------------------------------------------------------

// The tracked set of the orbit tests, and a set of another satellite before
// it that must not be taken.
const std::string ELEMENT_LINES =
    "MICROSAT-7\n"
    "1 20442U 90005E   94230.51234567  .00000321  00000-0  14356-3 0  7454\n"
    "2 20442  98.6234 301.2245 0012345 190.0451 170.0123 14.29871234234563\n"
    "AO-13\n"
    "1 19216U 88051B   94225.61503472 -.00000154  00000-0  10000-3 0  5981\n"
    "2 19216  56.9923 231.5871 7239812 224.1045  48.2371  2.09717543 45329\n";
// Boulder, west of Greenwich, given east positive as the file has it.
const std::string BOULDER_CONFIG = "SPEED 9600\nLATITUDE 40.015\nLONGITUDE -105.27\nHEIGHT 1655\n";

// The sample capture's times, but none for block 3, a telemetry block.
std::string sample_times() {
  std::string times;
  for (int block = 0; block < 10; ++block) {
    char line[32];
    std::snprintf(line, sizeof line, "1994-08-%02dT%02d:%02d:00Z ?\n", 21 + block / 4,
                  (12 + block * 3) % 24, block * 7 % 60);
    times += block == 3 ? "no time\n" : line;
  }
  return times;
}

// What the status field shows for the set at the time, each value as
// "label value": propagated here from the set, the site and the clock
// without the decoder.
std::map<std::string, std::string> status_field_at(const orbit::ElementSet& set,
                                                   const orbit::Site& site,
                                                   const std::string& iso) {
  zavor::CalendarTime time;
  EXPECT_TRUE(zavor::parse_calendar_time(iso, time)) << iso;
  const zavor::LookAngles angles =
      orbit::propagate_set(set, orbit::compute_site_vectors(site), orbit::build_sidereal_table(),
                           orbit::day_number(time, &set));
  const std::string text = screen::status_field_text(&angles).text.data();
  std::map<std::string, std::string> values;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find("    ", start), text.size());
    const std::string item = text.substr(start, end - start);
    values[item.substr(0, item.find(' '))] = item;
    start = end + 4;
  }
  return values;
}

class PositionColumns : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string elements = dir.file("zavor.2ln", ELEMENT_LINES);
  const std::string config = dir.file("ZAVOR.CFG", BOULDER_CONFIG);
  const orbit::Site boulder{40.015, -105.27, 1655.0};
  const std::string capture = read_file(ZAVOR_SAMPLE_CAPTURE);
  const std::string times = sample_times();

  orbit::ElementSet tracked_set() const {
    const orbit::ElementFile file = orbit::read_element_text(read_file(elements));
    return file.sets.at(1);
  }
};

TEST_F(PositionColumns, CsvAndJsonGiveWhatTheStatusFieldShows) {
  PositionSource source = load_position_source(elements.c_str(), config.c_str());
  ASSERT_TRUE(source.tracking) << source.error;
  const auto rows = parse_csv(decode_bytes(capture, times, csv_report, &*source.tracking));
  ASSERT_EQ(rows.size(), 5u);  // header and the four Q blocks
  const std::vector<std::string>& header = rows[0];
  ASSERT_EQ(header.size(), value_columns().size() + 5 + 3);
  EXPECT_EQ(std::vector<std::string>(header.end() - 3, header.end()),
            (std::vector<std::string>{"Az", "Ele", "MA"}));
  int timed = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    if (row[4].empty()) {
      for (std::size_t c = header.size() - 3; c < header.size(); ++c)
        EXPECT_EQ(row[c], "") << "block " << row[1];
      continue;
    }
    ++timed;
    const auto shown = status_field_at(tracked_set(), boulder, row[4]);
    for (std::size_t c = header.size() - 3; c < header.size(); ++c)
      EXPECT_EQ(header[c] + " " + row[c], shown.at(header[c])) << "block " << row[1];
  }
  EXPECT_EQ(timed, 3);  // of the four

  std::vector<Json> objects;
  for (const std::string& line :
       lines_of(decode_bytes(capture, times, json_report, &*source.tracking))) {
    objects.emplace_back();
    ASSERT_TRUE(JsonReader(line).read(objects.back())) << line;
  }
  ASSERT_EQ(objects.size(), 10u);
  for (const Json& object : objects) {
    const Json& position = object.members.at("position");
    ASSERT_EQ(position.type, Json::OBJECT);
    for (const char* label : {"Az", "Ele", "MA"}) {
      const Json& value = position.members.at(label);
      if (object.members.at("time").type == Json::NUL) {
        EXPECT_EQ(value.type, Json::NUL) << label;
        continue;
      }
      EXPECT_EQ(value.type, Json::NUMBER) << label;
      EXPECT_EQ(std::string(label) + " " + value.text,
                status_field_at(tracked_set(), boulder, object.members.at("time").text).at(label))
          << object.members.at("index").text;
    }
  }
}

// Values computed apart from the program for this set and time
// (tests/orbit/reference_look_angles.py): the configured site, and the
// built-in site without a configuration file.
TEST_F(PositionColumns, ProgramGivesTheReferenceValuesForEachSite) {
  dir.file("s.cap", capture.substr(0, zavor::BLOCK_SIZE));
  dir.file("s.cap.times", "1994-08-21T12:00:00Z Q\n");
  const struct {
    std::string options;
    const char* field;
  } cases[] = {
      {"--config " + config, "Az 328.5    Ele -2.1    MA 171.5"},
      {"", "Az 42.5    Ele 13.5    MA 171.5"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_decoder(
        "--csv --elements " + elements + " " + c.options + " " + dir.path("s.cap"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), 2u) << c.options;
    const std::vector<std::string>& row = rows[1];
    const std::size_t n = row.size();
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "Az %s    Ele %s    MA %s", row[n - 3].c_str(),
                  row[n - 2].c_str(), row[n - 1].c_str());
    EXPECT_STREQ(formatted, c.field) << c.options;
  }
}

TEST_F(PositionColumns, TextReportAndChart) {
  const std::string path = dir.file("s.cap", capture);
  dir.file("s.cap.times", times);
  ProgramRun r = run_decoder("--elements " + elements + " --config " + config + " " + path, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "  Position");
  const auto shown = status_field_at(tracked_set(), boulder, "1994-08-21T12:00:00Z");
  EXPECT_EQ(lines[2], "    Az              " + shown.at("Az").substr(3) + " deg");
  EXPECT_EQ(lines[4], "    MA              " + shown.at("MA").substr(3) + " 1/256 rev");
  // The block without a time has no position section.
  const std::string untimed = "s.cap: block 3, offset 1536, kind Q\n";
  const std::size_t at = r.out.find(untimed);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.substr(at + untimed.size(), 14), "  Temperatures");

  r = run_decoder("--plot Az,Ele,'Panel 1' --elements " + elements + " " + path, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tags_balance(r.out));
  for (const char* name : {"Az", "Ele", "Panel 1"})
    EXPECT_EQ(count(r.out, "data-label=\"" + std::string(name) + "\""), 1u) << name;
}

TEST_F(PositionColumns, EmptyWithoutTimesFile) {
  const std::string path = dir.file("untimed.cap", capture);
  const ProgramRun r = run_decoder("--csv --elements " + elements + " " + path, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto rows = parse_csv(r.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].back(), "MA");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::size_t n = rows[i].size();
    EXPECT_EQ(rows[i][n - 3] + rows[i][n - 2] + rows[i][n - 1], "") << i;
  }
}

TEST_F(PositionColumns, MissingFilesAndNoTrackedSet) {
  const std::string path = dir.file("s.cap", capture);
  const std::string other =
      dir.file("other.2ln", ELEMENT_LINES.substr(0, ELEMENT_LINES.find("AO-13")));
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {"--csv --elements " + dir.path("missing.2ln") + " " + path, 1,
       dir.path("missing.2ln") + ": cannot read the element file"},
      {"--csv --elements " + elements + " --config " + dir.path("missing.cfg") + " " + path, 1,
       dir.path("missing.cfg") + ": cannot read the configuration file"},
      {"--csv --elements " + other + " " + path, 1,
       other + ": no element set with catalogue number 19216"},
      {"--csv --config " + config + " " + path, 2, "--config gives the site for --elements"},
      {"--plot Az " + path, 2, "\"Az\" needs --elements"},
      {"--csv " + path + " --elements", 2, "--elements needs an element file"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_decoder(c.arguments, dir);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.err.find("zavor-decode: " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.arguments;
  }
}

// --- The program ------------------------------------------------------------------

TEST(Program, ExitCodesAndMessages) {
  TempDir dir;
  const std::string sample = read_file(ZAVOR_SAMPLE_CAPTURE);
  const std::string truncated = dir.file("truncated.cap", sample.substr(0, 2 * 512 + 100));
  const std::string empty = dir.file("empty.cap", "");
  const std::string missing = dir.path("missing.cap");

  ProgramRun r = run_decoder("--csv " + truncated, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(parse_csv(r.out).size(), 2u);  // header and block 0; block 1 is L
  EXPECT_NE(r.err.find("truncated.cap: last block truncated: 100 bytes after block 2 skipped"),
            std::string::npos)
      << r.err;

  r = run_decoder("--json " + empty, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = run_decoder("--csv " + empty, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(parse_csv(r.out).size(), 1u);  // the header alone

  r = run_decoder("--csv " + missing + " " + empty, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.cap"), std::string::npos) << r.err;
  EXPECT_EQ(parse_csv(r.out).size(), 1u);  // the other file still decoded

  r = run_decoder("-o " + dir.path("no-such-dir/out.csv") + " --csv " + empty, dir);
  EXPECT_EQ(r.status, 1);

  const char* bad_usage[] = {
      "", "--bogus x", "--csv --json x", "--plot", "--plot NoSuchLabel x", "--plot Mode x", "-o"};
  for (const char* arguments : bad_usage) {
    r = run_decoder(arguments, dir);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("zavor-decode:"), std::string::npos) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
  }

  r = run_decoder("--version", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("zavor-decode ")) << r.out;
  r = run_decoder("--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: zavor-decode")) << r.out;
}

TEST(Program, PlotOverTimeWithTheTimesFile) {
  TempDir dir;
  const std::string capture = dir.file("timed.cap", read_file(ZAVOR_SAMPLE_CAPTURE));
  std::string times;
  for (int i = 0; i < 10; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "1994-08-21T08:%02d:00Z ?\n", i * 5);
    times += line;
  }
  dir.file("timed.cap.times", times);
  const std::string svg_path = dir.path("chart.svg");
  const ProgramRun r = run_decoder("--plot 'Panel 1,Main BAT' -o " + svg_path + " " + capture, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string svg = read_file(svg_path);
  EXPECT_TRUE(tags_balance(svg));
  EXPECT_EQ(count(svg, "class=\"series\""), 2u);
  EXPECT_NE(svg.find("time (UTC)"), std::string::npos);
  EXPECT_NE(svg.find(">08:"), std::string::npos);  // time ticks
}

}  // namespace

TEST(Program, FecReadsTheCodedFramesAsHalfBlocks) {
  TempDir dir;
  const std::string sample = read_file(ZAVOR_SAMPLE_CAPTURE);
  // The first halves of blocks 0 (Q) and 1 (L), and a frame cut short.
  dir.file("pass.cap", "");
  dir.file("pass.cap.fec", sample.substr(0, 256) + sample.substr(512, 256) + "Q  HI,");
  dir.file("pass.cap.fec.times", "1994-08-21T08:00:12Z Q\n1994-08-21T08:00:37Z L\n");
  const std::string cap = dir.path("pass.cap");

  ProgramRun r = run_decoder("--fec --json " + cap, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[1].find("\"offset\":256,\"kind\":\"L\",\"time\":\"1994-08-21T08:00:37Z\""),
            std::string::npos)
      << lines[1];
  // The second half is blank, never made up.
  EXPECT_NE(lines[1].find("\"" + std::string(64, ' ') + "\"]"), std::string::npos) << lines[1];
  // No telemetry values from half a block.
  EXPECT_EQ(lines[0].find("\"values\""), std::string::npos) << lines[0];
  EXPECT_NE(r.err.find("pass.cap.fec: last block truncated: 6 bytes after block 2 skipped"),
            std::string::npos)
      << r.err;

  r = run_decoder("--fec " + cap, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pass.cap.fec: block 1, offset 256, kind L, 1994-08-21T08:00:37Z"),
            std::string::npos)
      << r.out;

  r = run_decoder("--fec --csv " + cap, dir);
  EXPECT_EQ(r.status, 2);
}
