// The decoder against the pages: every CSV cell and JSON value of a
// telemetry block equals what the page drawn from the same block shows, and
// a CSV reader, a JSON parser and an XML reader take the outputs as they
// are; names and texts from files are escaped in every output; the chart has
// a panel per unit; the program's handling of truncated, empty and missing
// files and of bad usage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode/position.h"
#include "decode/report.h"
#include "orbit/orbit.h"
#include "output_checks.h"
#include "support/fake_platform.h"
#include "support/page_cells.h"
#include "support/temp_dir.h"

namespace {

using namespace decode;
using nlohmann::json;
using telemetry::PageField;

// --- Helpers ------------------------------------------------------------------

using testing_support::contents;

// A fresh directory that the tests do not enter: the decoder runs where
// the test runs, with the paths it is given.
class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir(Use::STAY) {}
};

// Runs the decoder over a capture held in memory; gives what the report
// wrote. With tracking, the report has the position columns.
std::string decode_bytes(const std::string& capture, const std::string& times,
                         const std::function<std::unique_ptr<Report>(Output&, bool)>& make,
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

// RFC 4180 records, every one as long as the header.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  const std::optional<output_checks::Records> records = output_checks::csv_records(text);
  EXPECT_TRUE(records) << "not RFC 4180:\n" << text.substr(0, 400);
  if (!records) return {};
  for (const std::vector<std::string>& record : *records)
    EXPECT_EQ(record.size(), records->front().size()) << "record of another length";
  EXPECT_TRUE(output_checks::valid_utf8(text));
  return *records;
}

// One JSON Lines line by a JSON parser; null (with a failure) for one it
// refuses or for an object that names a member twice.
json parse_json(const std::string& line) {
  std::size_t keys = 0;
  json value = json::parse(
      line,
      [&](int, json::parse_event_t event, json&) {
        keys += event == json::parse_event_t::key ? 1 : 0;
        return true;
      },
      false);
  EXPECT_FALSE(value.is_discarded()) << line;
  if (value.is_discarded()) return nullptr;
  std::size_t members = 0;
  const auto count_members = [&](const auto& self, const json& node) -> void {
    if (node.is_object()) members += node.size();
    if (node.is_structured()) {
      for (const json& item : node)
        self(self, item);
    }
  };
  count_members(count_members, value);
  EXPECT_EQ(members, keys) << "a member named twice: " << line;
  return value;
}

// A JSON number as the decoder writes it: one decimal, or none for a count.
std::string number_text(const json& number) {
  if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", number.get<double>());
  return text;
}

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

  // What an export holds for what the page shows: the same text, but
  // nothing where the page shows a stand-in in place of a reading.
  static std::optional<std::string> exported(const Column& column,
                                             const std::optional<std::string>& shown) {
    static constexpr const char* STAND_INS[] = {"N/A", "-999.9"};
    if (!shown || !column.numeric) return shown;
    for (const char* stand_in : STAND_INS) {
      if (*shown == stand_in) return std::nullopt;
    }
    return shown;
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
      EXPECT_EQ(cell, exported(column, shown).value_or(""))
          << "block " << block << ", " << column.name;
    });
    EXPECT_EQ(checked, telemetry_blocks);
  }

  void expect_json_equals_pages(const std::string& capture, int telemetry_blocks) {
    std::vector<json> telemetry;
    for (const std::string& line : lines_of(decode_bytes(capture, "", json_report))) {
      const json object = parse_json(line);
      ASSERT_TRUE(object.is_object()) << line;
      if (object.contains("values")) telemetry.push_back(object.at("values"));
    }
    ASSERT_EQ(telemetry.size(), static_cast<std::size_t>(telemetry_blocks));
    for_each_drawn_value(
        capture, [&](int block, const Column& column, const std::optional<std::string>& shown) {
          const json& values = telemetry[static_cast<std::size_t>(block)];
          ASSERT_TRUE(values.contains(column.name)) << column.name;
          const json& value = values.at(column.name);
          const std::optional<std::string> expected = exported(column, shown);
          if (!expected) {
            EXPECT_TRUE(value.is_null()) << "block " << block << ", " << column.name;
            return;
          }
          ASSERT_EQ(value.is_number(), column.numeric) << column.name << ": " << value;
          EXPECT_EQ(value.is_number() ? number_text(value) : value.get<std::string>(), *expected)
              << "block " << block << ", " << column.name;
        });
  }
};

TEST_F(DecodeAgainstPages, CsvOfTheSampleCapture) {
  expect_csv_equals_pages(contents(ZAVOR_SAMPLE_CAPTURE), 4);
}

TEST_F(DecodeAgainstPages, CsvOfEveryRawByte) {
  expect_csv_equals_pages(edge_blocks(), 256);
}

TEST_F(DecodeAgainstPages, JsonOfTheSampleCapture) {
  expect_json_equals_pages(contents(ZAVOR_SAMPLE_CAPTURE), 4);
}

TEST_F(DecodeAgainstPages, JsonOfEveryRawByte) {
  expect_json_equals_pages(edge_blocks(), 256);
}

// --- Columns, blocks and times --------------------------------------------------

TEST(Columns, NamesAreThePageLabelsWithSingleBlanksAndTheirUnit) {
  std::map<std::string, int> names;
  for (const Column& column : value_columns()) {
    ++names[column.name];
    EXPECT_EQ(column.name.find("  "), std::string::npos) << column.name;
    EXPECT_EQ(column.name, testing_support::trimmed(column.name)) << column.name;
    if (!column.unit.empty()) {
      EXPECT_TRUE(column.name.ends_with(" (" + column.unit + ")")) << column.name;
    }
  }
  for (const auto& [name, count] : names)
    EXPECT_EQ(count, 1) << name;
  const struct {
    const char* page_label;  // as the page shows it
    const char* name;
  } cases[] = {
      {"Tx-Pwr  W :", "Tx-Pwr (W)"},  // a double blank and the unit in the label
      {"Tx-PwrB W :", "Tx-PwrB (W)"},
      {"Rx-AGC dB :", "Rx-AGC (dB)"},
      {"Xpnd V V", "Xpnd V (V)"},  // the label's own V stays
      {"Main BAT", "Main BAT (°C)"},
      {"BCR-in   ", "BCR-in (mA)"},  // the current that reads no channel
      {"Mode    :", "Mode"},
      {"Mem Err :", "Mem Err"},
  };
  for (const auto& c : cases) {
    const Column* column = find_column(c.name);
    ASSERT_NE(column, nullptr) << c.name;
    bool labelled = false;
    for (const PageField* field : column->fields)
      labelled = labelled || std::string_view(field->label) == c.page_label;
    EXPECT_TRUE(labelled) << c.name;
  }
  // Labels a page shows twice, told apart by unit.
  for (const char* name : {"14V-st (mA)", "14V-st (V)", "10V-c (mA)", "10V-c (V)", "BCR-out (mA)",
                           "BCR-out (V)", "BCR-in (V)"})
    EXPECT_NE(find_column(name), nullptr) << name;
  // The AGC place: the B and L readings and the stand-in in one column.
  EXPECT_EQ(find_column("Rx-AGC (dB)")->fields.size(), 3u);
  EXPECT_EQ(std::vector<std::string>({position_columns()[0].name, position_columns()[2].name}),
            (std::vector<std::string>{"Az (deg)", "MA (1/256 rev)"}));
}

TEST(Columns, ALabelMeansItsColumnsAndANameOne) {
  const struct {
    const char* asked;
    std::vector<std::string> found;
  } cases[] = {
      {"Main BAT", {"Main BAT (°C)"}},
      {"Main BAT (°C)", {"Main BAT (°C)"}},
      {"14V-st", {"14V-st (mA)", "14V-st (V)"}},
      {"Az", {"Az (deg)"}},
      {"Mode", {"Mode"}},
      {"Main", {}},
      {"main bat", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const Column* column : find_columns(c.asked))
      found.push_back(column->name);
    EXPECT_EQ(found, c.found) << c.asked;
  }
}

// --- Exports as other programs read them --------------------------------------------

// Every numeric column holds numbers or nothing, every text is trimmed:
// what a spreadsheet or pandas.read_csv takes as float columns.
TEST(Exports, CsvColumnsOfReadingsAreNumbersOrEmpty) {
  const auto rows =
      parse_csv(decode_bytes(edge_blocks() + contents(ZAVOR_SAMPLE_CAPTURE), "", csv_report));
  ASSERT_EQ(rows.size(), 256u + 4u + 1u);
  const std::vector<std::string>& header = rows[0];
  int numeric = 0;
  for (std::size_t c = 5; c < header.size(); ++c) {
    const Column* column = find_column(header[c]);
    ASSERT_NE(column, nullptr) << header[c];
    numeric += column->numeric ? 1 : 0;
    int values = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const std::string& cell = rows[r][c];
      EXPECT_EQ(cell, testing_support::trimmed(cell)) << header[c];
      if (cell.empty()) continue;
      ++values;
      if (column->numeric) {
        EXPECT_TRUE(output_checks::is_number(cell)) << header[c] << ": " << cell;
      }
    }
    // The current that reads no channel is empty throughout.
    if (column->name == "BCR-in (mA)") {
      EXPECT_EQ(values, 0);
    }
  }
  EXPECT_GT(numeric, 40);
}

// Python's csv module, the reader beneath many analysis scripts, over the
// file as zavor-decode writes it: UTF-8, unique names, and every numeric
// column's cells taken by float().
TEST(Exports, PythonsCsvReaderTakesTheNumericColumnsAsFloats) {
  if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 here";
  TempDir dir;
  const std::string csv = dir.write("out.csv", decode_bytes(edge_blocks(), "", csv_report));
  std::string numeric;
  for (const Column& column : value_columns()) {
    if (column.numeric) numeric += column.name + "\n";
  }
  const std::string names = dir.write("numeric.txt", numeric);
  const std::string script = dir.write("check.py", R"py(
import csv, math, sys
numeric = open(sys.argv[2], encoding="utf-8").read().splitlines()
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
header = rows[0]
assert len(set(header)) == len(header), "names twice"
assert all(len(row) == len(header) for row in rows), "rows of other lengths"
for name in numeric:
    at = header.index(name)
    for row in rows[1:]:
        if row[at] != "":
            assert math.isfinite(float(row[at])), (name, row[at])
print("read", len(rows) - 1, "rows")
)py");
  const std::string out = dir.file("python.out");
  const int status =
      std::system(("python3 " + script + " " + csv + " " + names + " >" + out + " 2>&1").c_str());
  EXPECT_EQ(status, 0) << contents(out);
  EXPECT_EQ(contents(out), "read 256 rows\n");
}

TEST(Exports, JsonValuesAreNumbersTextsOrNull) {
  int lines = 0;
  for (const std::string& line :
       lines_of(decode_bytes(contents(ZAVOR_SAMPLE_CAPTURE), "", json_report))) {
    const json object = parse_json(line);
    ++lines;
    if (!object.contains("values")) continue;
    for (const Column& column : value_columns()) {
      const json& value = object.at("values").at(column.name);
      if (column.numeric) {
        EXPECT_TRUE(value.is_number() || value.is_null()) << column.name << ": " << value;
      } else {
        EXPECT_TRUE(value.is_string() || value.is_null()) << column.name << ": " << value;
      }
    }
    // The sample's J block: no AGC reading and no B power, and no stand-in
    // number for them.
    if (object.at("values").at("Mode") == "J") {
      EXPECT_TRUE(object.at("values").at("Rx-AGC (dB)").is_null());
      EXPECT_TRUE(object.at("values").at("Tx-PwrB (W)").is_null());
    }
  }
  EXPECT_EQ(lines, 10);
}

TEST(Capture, TimesFileGivesEachBlockItsTime) {
  const std::string capture = contents(ZAVOR_SAMPLE_CAPTURE).substr(0, 4 * zavor::BLOCK_SIZE);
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
  const json object = parse_json(lines_of(decode_bytes(block, "", json_report)).at(0));
  EXPECT_EQ(object.at("kind"), "M");
  EXPECT_TRUE(object.at("time").is_null());
  ASSERT_EQ(object.at("lines").size(), 8u);
  EXPECT_EQ(object.at("lines")[0], "M \"q\" \\ \u25A0" + std::string(55, ' '));
}

// --- The chart ------------------------------------------------------------------

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The texts of the elements that start with the opening, in order.
std::vector<std::string> element_texts(const std::string& svg, const std::string& opening) {
  std::vector<std::string> texts;
  for (std::size_t at = svg.find(opening); at != std::string::npos;
       at = svg.find(opening, at + 1)) {
    const std::size_t start = svg.find('>', at) + 1;
    texts.push_back(svg.substr(start, svg.find('<', start) - start));
  }
  return texts;
}

// The chart of the columns over the capture's blocks (or over time, with
// times), as the report writes it.
std::string chart_of(const std::vector<std::string>& names, const std::string& capture,
                     const std::string& times = "", const std::string& sources = "sample") {
  PlotSettings settings;
  for (const std::string& name : names) {
    const std::vector<const Column*> found = find_columns(name);
    EXPECT_EQ(found.size(), 1u) << name;
    if (found.size() == 1) settings.series.push_back(found.front());
  }
  settings.over_time = !times.empty();
  settings.sources = sources;
  return decode_bytes(capture, times,
                      [&](Output& out, bool) { return plot_report(out, settings); });
}

// The sample capture's ten blocks, five minutes apart from 08:00.
std::string five_minute_times() {
  std::string times;
  for (int i = 0; i < 10; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "1994-08-21T08:%02d:00Z ?\n", i * 5);
    times += line;
  }
  return times;
}

TEST(Plot, WellFormedSvgWithOnePathPerSeries) {
  const std::string svg = chart_of({"Panel 1 (°C)", "14V-st (V)", "Rx-AGC (dB)"},
                                   contents(ZAVOR_SAMPLE_CAPTURE), "", "a <test> & more");
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 40);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_EQ(output_checks::xml_fault(svg), "");
  EXPECT_EQ(count(svg, "class=\"series\""), 3u);
  for (const char* name : {"Panel 1 (°C)", "14V-st (V)", "Rx-AGC (dB)"}) {
    EXPECT_EQ(count(svg, "class=\"series\" data-label=\"" + std::string(name) + "\""), 1u) << name;
  }
  EXPECT_NE(svg.find("a &lt;test&gt; &amp; more"), std::string::npos);
  EXPECT_NE(svg.find("block number"), std::string::npos);
  // The AGC stand-in of the J block leaves a gap: two pieces of line.
  const std::size_t agc = svg.find("data-label=\"Rx-AGC (dB)\"");
  const std::string agc_path = svg.substr(agc, svg.find("/>", agc) - agc);
  EXPECT_EQ(count(agc_path, "M"), 2u) << agc_path;
}

// One panel with its own value axis per unit, in the order the series name
// them, each labelled with its unit.
TEST(Plot, OnePanelPerUnit) {
  const std::string svg =
      chart_of({"Main BAT", "Tx-PwrB (W)", "Panel 1", "Mem Err"}, contents(ZAVOR_SAMPLE_CAPTURE));
  EXPECT_EQ(output_checks::xml_fault(svg), "");
  EXPECT_EQ(element_texts(svg, "<text class=\"unit\""),
            (std::vector<std::string>{"°C", "W", "count"}));
  EXPECT_EQ(count(svg, "<g class=\"panel\""), 3u);
  // Both temperatures in the first panel.
  const std::size_t second_panel = svg.find("<g class=\"panel\" data-unit=\"W\"");
  EXPECT_LT(svg.find("data-label=\"Panel 1 (°C)\""), second_panel);
  EXPECT_LT(svg.find("data-label=\"Main BAT (°C)\""), second_panel);
}

// Tick labels with the decimals the values have: one for the readings,
// none for a count; ticks never finer than that, even for a flat series.
TEST(Plot, TickLabelsAtTheDataPrecision) {
  const std::string sample = contents(ZAVOR_SAMPLE_CAPTURE);
  const struct {
    const char* column;
    std::string capture;
    int decimals;
  } cases[] = {
      {"Main BAT", sample, 1}, {"Main BAT", edge_blocks(), 1},
      {"9V-B (V)", sample, 1},  // the same value in every block
      {"Mem Err", sample, 0},  {"Mem Err", edge_blocks(), 0},
  };
  for (const auto& c : cases) {
    const std::string svg = chart_of({c.column}, c.capture);
    const std::size_t labels_at = svg.find("<g class=\"y-labels\"");
    const std::string labels = svg.substr(labels_at, svg.find("</g>", labels_at) - labels_at);
    const std::vector<std::string> ticks = element_texts(labels, "<text");
    ASSERT_GE(ticks.size(), 3u) << c.column;
    EXPECT_LE(ticks.size(), 12u) << c.column;
    std::set<std::string> distinct(ticks.begin(), ticks.end());
    EXPECT_EQ(distinct.size(), ticks.size()) << c.column << ": a label twice";
    for (const std::string& tick : ticks) {
      const std::size_t point = tick.find('.');
      const int decimals =
          point == std::string::npos ? 0 : static_cast<int>(tick.size() - point - 1);
      EXPECT_EQ(decimals, c.decimals) << c.column << ": " << tick;
      EXPECT_TRUE(output_checks::is_number(tick)) << tick;
      EXPECT_FALSE(tick.starts_with("-0") && std::stod(tick) == 0) << tick;
    }
  }
}

TEST(Plot, MarkersWhereThePointsAreFew) {
  const std::string few = chart_of({"Main BAT"}, contents(ZAVOR_SAMPLE_CAPTURE));
  EXPECT_EQ(count(few, "<circle"), 4u);  // one per telemetry block
  const std::string many = chart_of({"Main BAT"}, edge_blocks());
  EXPECT_EQ(count(many, "<circle"), 0u);
  EXPECT_EQ(output_checks::xml_fault(many), "");
}

TEST(Plot, TitleNamesTheSeriesAndTheTimeSpan) {
  const std::string sample = contents(ZAVOR_SAMPLE_CAPTURE);
  std::string svg = chart_of({"Main BAT", "Panel 1", "Tx-PwrB"}, sample, five_minute_times());
  EXPECT_EQ(element_texts(svg, "<text class=\"title\""),
            std::vector<std::string>{"Main BAT, Panel 1 (°C); Tx-PwrB (W)"});
  // The Q blocks are 0, 3, 6 and 9.
  EXPECT_EQ(element_texts(svg, "<text class=\"subtitle\""),
            std::vector<std::string>{"1994-08-21 08:00:00 to 08:45:00 UTC, from sample"});
  EXPECT_EQ(element_texts(svg, "<text class=\"x-title\""),
            std::vector<std::string>{"time (UTC), 1994-08-21"});

  svg = chart_of({"Main BAT"}, sample);
  EXPECT_EQ(element_texts(svg, "<text class=\"subtitle\""),
            std::vector<std::string>{"blocks 0 to 9, from sample"});
  svg = chart_of({"Main BAT"}, sample.substr(0, zavor::BLOCK_SIZE));
  EXPECT_EQ(element_texts(svg, "<text class=\"subtitle\""),
            std::vector<std::string>{"block 0, from sample"});
  svg = chart_of({"Main BAT"}, sample.substr(zavor::BLOCK_SIZE, 2 * zavor::BLOCK_SIZE));
  EXPECT_EQ(element_texts(svg, "<text class=\"subtitle\""),
            std::vector<std::string>{"no values, from sample"});
  EXPECT_EQ(output_checks::xml_fault(svg), "");
}

// --- Text from files ---------------------------------------------------------------

TEST(Escaping, NamesKeepTheirCharactersAndShowControlsAndBadBytesAsHex) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"pass 1994-08-21.cap", "pass 1994-08-21.cap"},
      {"a\x1B]0;owned\x07.cap", "a\\x1B]0;owned\\x07.cap"},  // a terminal title
      {"\x1B[31mred", "\\x1B[31mred"},                       // a colour
      {"line\nbreak\r\t", "line\\x0Abreak\\x0D\\x09"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\xC2\\x9B2J"},  // C1 control U+009B
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},              // U+00A0 is no control
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},    // not UTF-8
      {"cut \xE2\x82", "cut \\xE2\\x82"},            // a sequence cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    const std::string shown = shown_name(c.name);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(shown_name(shown), shown) << "escaped again: " << c.name;
    EXPECT_TRUE(output_checks::valid_utf8(shown)) << shown;
    EXPECT_FALSE(output_checks::has_control(shown, "")) << shown;
  }
}

// As the main program shows an element file's lines: code-page-437 glyphs
// for every byte, CR and LF as line ends, no control byte left.
TEST(Escaping, FileTextForTheTerminalAsTheMainProgramShowsIt) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Error in kepler line #2\r\n", "Error in kepler line #2\n"},
      {"AO-13\x1B]0;owned\x07\r\n", "AO-13\u2190]0;owned\n"},  // the bell rings nowhere
      {"\x1B[31mRED\x1B[0m\n", "\u2190[31mRED\u2190[0m\n"},
      {"tab\there\x7F\r\n", "tab\u25CBhere\u2302\n"},
      {"\x9B"
       "2J \xE9\xFE",
       "\u00A22J \u0398\u25A0\n"},  // bytes from 128 as code page 437
      {"no end", "no end\n"},
  };
  for (const auto& c : cases) {
    const std::string shown = terminal_text(c.text);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_FALSE(output_checks::has_control(shown, "\n")) << shown;
  }
}

// --- Running the program -----------------------------------------------------------

struct ProgramRun {
  int status;
  std::string out, err;
};

ProgramRun run_decoder(const std::string& arguments, const TempDir& dir) {
  const std::string out = dir.file("stdout"), err = dir.file("stderr");
  const std::string command =
      std::string(ZAVOR_DECODE) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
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
  const std::string elements = dir.write("zavor.2ln", ELEMENT_LINES);
  const std::string config = dir.write("ZAVOR.CFG", BOULDER_CONFIG);
  const orbit::Site boulder{40.015, -105.27, 1655.0};
  const std::string capture = contents(ZAVOR_SAMPLE_CAPTURE);
  const std::string times = sample_times();

  orbit::ElementSet tracked_set() const {
    const orbit::ElementFile file = orbit::read_element_text(contents(elements));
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
            (std::vector<std::string>{"Az (deg)", "Ele (deg)", "MA (1/256 rev)"}));
  const auto label_of = [](const std::string& name) { return name.substr(0, name.find(' ')); };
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
      EXPECT_EQ(label_of(header[c]) + " " + row[c], shown.at(label_of(header[c])))
          << "block " << row[1];
  }
  EXPECT_EQ(timed, 3);  // of the four

  int objects = 0;
  for (const std::string& line :
       lines_of(decode_bytes(capture, times, json_report, &*source.tracking))) {
    const json object = parse_json(line);
    ++objects;
    const json& position = object.at("position");
    ASSERT_TRUE(position.is_object());
    for (const Column& column : position_columns()) {
      const json& value = position.at(column.name);
      if (object.at("time").is_null()) {
        EXPECT_TRUE(value.is_null()) << column.name;
        continue;
      }
      ASSERT_TRUE(value.is_number()) << column.name;
      EXPECT_EQ(column.label + " " + number_text(value),
                status_field_at(tracked_set(), boulder, object.at("time").get<std::string>())
                    .at(column.label))
          << object.at("index");
    }
  }
  EXPECT_EQ(objects, 10);
}

// Values computed apart from the program for this set and time
// (tests/orbit/reference_look_angles.py): the configured site, and the
// built-in site without a configuration file.
TEST_F(PositionColumns, ProgramGivesTheReferenceValuesForEachSite) {
  dir.write("s.cap", capture.substr(0, zavor::BLOCK_SIZE));
  dir.write("s.cap.times", "1994-08-21T12:00:00Z Q\n");
  const struct {
    std::string options;
    const char* field;
  } cases[] = {
      {"--config " + config, "Az 328.5    Ele -2.1    MA 171.5"},
      {"", "Az 42.5    Ele 13.5    MA 171.5"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_decoder(
        "--csv --elements " + elements + " " + c.options + " " + dir.file("s.cap"), dir);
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
  const std::string path = dir.write("s.cap", capture);
  dir.write("s.cap.times", times);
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
  EXPECT_EQ(output_checks::xml_fault(r.out), "");
  for (const char* name : {"Az (deg)", "Ele (deg)", "Panel 1 (°C)"})
    EXPECT_EQ(count(r.out, "data-label=\"" + std::string(name) + "\""), 1u) << name;
}

TEST_F(PositionColumns, EmptyWithoutTimesFile) {
  const std::string path = dir.write("untimed.cap", capture);
  const ProgramRun r = run_decoder("--csv --elements " + elements + " " + path, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto rows = parse_csv(r.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].back(), "MA (1/256 rev)");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::size_t n = rows[i].size();
    EXPECT_EQ(rows[i][n - 3] + rows[i][n - 2] + rows[i][n - 1], "") << i;
  }
}

TEST_F(PositionColumns, MissingFilesAndNoTrackedSet) {
  const std::string path = dir.write("s.cap", capture);
  const std::string other =
      dir.write("other.2ln", ELEMENT_LINES.substr(0, ELEMENT_LINES.find("AO-13")));
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {"--csv --elements " + dir.file("missing.2ln") + " " + path, 1,
       dir.file("missing.2ln") + ": cannot read the element file"},
      {"--csv --elements " + elements + " --config " + dir.file("missing.cfg") + " " + path, 1,
       dir.file("missing.cfg") + ": cannot read the configuration file"},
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
  const std::string sample = contents(ZAVOR_SAMPLE_CAPTURE);
  const std::string truncated = dir.write("truncated.cap", sample.substr(0, 2 * 512 + 100));
  const std::string empty = dir.write("empty.cap", "");
  const std::string missing = dir.file("missing.cap");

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

  r = run_decoder("-o " + dir.file("no-such-dir/out.csv") + " --csv " + empty, dir);
  EXPECT_EQ(r.status, 1);

  const char* bad_usage[] = {"",
                             "--bogus x",
                             "--csv --json x",
                             "--plot",
                             "--plot NoSuchLabel x",
                             "--plot Mode x",
                             "--plot 14V-st x",
                             "-o"};
  for (const char* arguments : bad_usage) {
    r = run_decoder(arguments, dir);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("zavor-decode:"), std::string::npos) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
  }

  r = run_decoder("--plot 14V-st,Panel " + empty, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"14V-st\" names the columns \"14V-st (mA)\", \"14V-st (V)\""),
            std::string::npos)
      << r.err;
  r = run_decoder("$(printf -- '-\\033[2J') " + empty, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option -\\x1B[2J"), std::string::npos) << r.err;

  r = run_decoder("--version", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("zavor-decode ")) << r.out;
  r = run_decoder("--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: zavor-decode")) << r.out;
}

TEST(Program, PlotOverTimeWithTheTimesFile) {
  TempDir dir;
  const std::string capture = dir.write("timed.cap", contents(ZAVOR_SAMPLE_CAPTURE));
  std::string times;
  for (int i = 0; i < 10; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "1994-08-21T08:%02d:00Z ?\n", i * 5);
    times += line;
  }
  dir.write("timed.cap.times", times);
  const std::string svg_path = dir.file("chart.svg");
  const ProgramRun r = run_decoder("--plot 'Panel 1,Main BAT' -o " + svg_path + " " + capture, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string svg = contents(svg_path);
  EXPECT_EQ(output_checks::xml_fault(svg), "");
  EXPECT_EQ(count(svg, "class=\"series\""), 2u);
  EXPECT_NE(svg.find("time (UTC)"), std::string::npos);
  EXPECT_NE(svg.find(">08:"), std::string::npos);  // time ticks
}

// A capture whose name holds an escape sequence and a byte that is no
// UTF-8: every output and every message shows the name escaped, the
// outputs stay valid, and nothing but line ends reaches the terminal.
TEST(Program, HostileNamesAreEscapedInEveryOutput) {
  TempDir dir;
  const std::string hostile = "a\x1B]0;owned\x07\x1B[31m\xFF.cap";
  const std::string shown = "a\\x1B]0;owned\\x07\\x1B[31m\\xFF.cap";
  const std::string path = dir.write(hostile, contents(ZAVOR_SAMPLE_CAPTURE));
  dir.write(hostile + ".times", five_minute_times());
  const std::string quoted = "'" + path + "'";
  const struct {
    const char* format;
    std::string allowed;  // control characters of the format
  } cases[] = {{"", "\n"}, {"--csv", "\r\n"}, {"--json", "\n"}, {"--plot 'Main BAT'", "\n"}};
  for (const auto& c : cases) {
    const ProgramRun r = run_decoder(std::string(c.format) + " " + quoted, dir);
    EXPECT_EQ(r.status, 0) << c.format << r.err;
    EXPECT_TRUE(output_checks::valid_utf8(r.out)) << c.format;
    EXPECT_FALSE(output_checks::has_control(r.out, c.allowed)) << c.format;
    // JSON's own escape of the backslash aside, the name as shown.
    if (std::string_view(c.format) != "--json") {
      EXPECT_NE(r.out.find(shown), std::string::npos) << c.format;
    }
  }
  EXPECT_EQ(parse_csv(run_decoder("--csv " + quoted, dir).out)[1][0], dir.file(shown));
  EXPECT_EQ(parse_json(lines_of(run_decoder("--json " + quoted, dir).out).at(0)).at("file"),
            dir.file(shown));
  EXPECT_EQ(output_checks::xml_fault(run_decoder("--plot 'Main BAT' " + quoted, dir).out), "");

  // In messages: a file that is missing, and a truncated one.
  const std::string cut = dir.write(hostile + "-cut", std::string(100, 'Q'));
  const ProgramRun r =
      run_decoder("--csv '" + dir.file(hostile + "-missing") + "' '" + cut + "'", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(output_checks::has_control(r.err, "\n")) << r.err;
  EXPECT_NE(r.err.find(shown + "-missing: not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(shown + "-cut: last block truncated"), std::string::npos) << r.err;
}

// The faulty lines of an element file are shown as the main program shows
// them: the name line's title sequence and colours as glyphs.
TEST(Program, ElementFileLinesReachTheTerminalEscaped) {
  TempDir dir;
  const std::string capture = dir.write("s.cap", contents(ZAVOR_SAMPLE_CAPTURE));
  std::string faulty = ELEMENT_LINES.substr(ELEMENT_LINES.find("AO-13"));
  faulty.replace(0, 5, "AO-13\x1B]0;owned\x07\x1B[31m");
  faulty[faulty.size() - 2] = faulty[faulty.size() - 2] == '9' ? '8' : '9';  // line 2's check digit
  const std::string elements = dir.write("bad.2ln", faulty + ELEMENT_LINES);
  const ProgramRun r = run_decoder("--csv --elements " + elements + " " + capture, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Error in kepler line #2\nAO-13\u2190]0;owned\u2190[31m\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(output_checks::has_control(r.err, "\n")) << r.err;
}

// Two captures of the same hour: each is a line of its own, and no line
// runs back in time.
TEST(Program, PlotOfTwoCapturesOfTheSameTime) {
  TempDir dir;
  std::string files;
  for (const char* name : {"first.cap", "second.cap"}) {
    files += " " + dir.write(name, contents(ZAVOR_SAMPLE_CAPTURE));
    dir.write(std::string(name) + ".times", five_minute_times());
  }
  const ProgramRun r = run_decoder("--plot 'Main BAT'" + files, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("d=\"", r.out.find("class=\"series\""));
  ASSERT_NE(at, std::string::npos);
  std::istringstream path(r.out.substr(at + 3, r.out.find('"', at + 3) - at - 3));
  int pieces = 0;
  double last_x = 0;
  for (std::string step; path >> step;) {
    double x = 0, y = 0;
    path >> y;
    x = std::stod(step.substr(1));
    if (step[0] == 'M') {
      ++pieces;
    } else {
      EXPECT_GE(x, last_x) << "a line back in time";
    }
    last_x = x;
  }
  EXPECT_EQ(pieces, 2);
}

}  // namespace

TEST(Program, FecReadsTheCodedFramesAsHalfBlocks) {
  TempDir dir;
  const std::string sample = contents(ZAVOR_SAMPLE_CAPTURE);
  // The first halves of blocks 0 (Q) and 1 (L), and a frame cut short.
  dir.write("pass.cap", "");
  dir.write("pass.cap.fec", sample.substr(0, 256) + sample.substr(512, 256) + "Q  HI,");
  dir.write("pass.cap.fec.times", "1994-08-21T08:00:12Z Q\n1994-08-21T08:00:37Z L\n");
  const std::string cap = dir.file("pass.cap");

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
