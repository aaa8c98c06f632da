// The SVG line chart: one path per series over time or block number, with
// axes, ticks, units and a legend. Points are kept in bounded memory: when a
// series outgrows MAX_POINTS, every other point goes and only every second
// block from then on is kept.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

#include "decode/report.h"

namespace decode {
namespace {

constexpr std::size_t MAX_POINTS = 8192;

constexpr double WIDTH = 960, HEIGHT = 540;
constexpr double LEFT = 80, RIGHT = 220, TOP = 50, BOTTOM = 70;  // margins
constexpr const char* COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                   "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

struct Point {
  double x;
  float y;
  bool gap_before;  // a block between this point and the one before had no value
};

struct Series {
  const Column* column;
  std::vector<Point> points;
  bool gap = false;
};

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

void append_format(std::string& out, const char* format, double a, double b = 0) {
  char text[256];
  const int length = std::snprintf(text, sizeof text, format, a, b);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof text) {
    out.append(text, static_cast<std::size_t>(length));
    return;
  }
  // Longer than the buffer: formatted again at its full length.
  std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(long_text.data(), long_text.size(), format, a, b);
  long_text.resize(static_cast<std::size_t>(length));
  out += long_text;
}

// Ticks at 1, 2 or 5 times a power of ten, about `count` of them.
double tick_step(double range, int count) {
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// Time ticks at round steps of seconds, minutes, hours or days.
double time_step(double range) {
  constexpr double STEPS[] = {1,     2,      5,      10,      30,      60,      120,   300,
                              600,   900,    1800,   3600,    7200,    10800,   21600, 43200,
                              86400, 172800, 604800, 2592000, 7776000, 31536000};
  for (double step : STEPS) {
    if (range / step <= 8) return step;
  }
  return tick_step(range, 6);
}

std::string time_text(double unix_seconds, double range) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, range > 2 * 86400 ? "%Y-%m-%d" : "%H:%M:%S", &utc);
  return text;
}

class PlotReport : public Report {
 public:
  PlotReport(Output& out, PlotSettings settings) : out_(out), settings_(std::move(settings)) {
    for (const Column* column : settings_.series)
      series_.push_back({column, {}, false});
  }

  void block(const BlockRecord& r) override {
    const std::uint64_t number = running_number_++;
    if (r.readings == nullptr && r.position == nullptr) return;
    if (settings_.over_time && r.time == nullptr) return;
    if (number % stride_ != 0) return;
    const double x = settings_.over_time ? static_cast<double>(r.time->unix_seconds)
                                         : static_cast<double>(number);
    bool full = false;
    for (Series& s : series_) {
      // A block that is no telemetry block has no page values: no point,
      // and no gap either.
      if (s.column->status_value == nullptr && r.readings == nullptr) continue;
      const std::optional<telemetry::FieldValue> value = record_value(*s.column, r);
      if (!value || !value->numeric || value->stand_in) {
        s.gap = true;
        continue;
      }
      s.points.push_back({x, value->number, s.gap && !s.points.empty()});
      s.gap = false;
      full = full || s.points.size() >= MAX_POINTS;
    }
    if (full) thin_out();
  }

  void end() override {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const Series& s : series_) {
      for (const Point& p : s.points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, static_cast<double>(p.y));
        y1 = std::max(y1, static_cast<double>(p.y));
      }
    }
    if (x0 > x1) x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // no point at all
    if (x1 - x0 <= 0) x0 -= 1, x1 += 1;
    if (y1 - y0 <= 0) y0 -= 1, y1 += 1;
    const double pad = (y1 - y0) * 0.05;
    y0 -= pad;
    y1 += pad;

    std::string& out = out_.buffer();
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    append_format(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" ",
                  WIDTH, HEIGHT);
    append_format(out, "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                  WIDTH, HEIGHT);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"80\" y=\"28\" font-size=\"15\">";
    append_escaped(out, settings_.title);
    out += "</text>\n";

    const double pw = WIDTH - LEFT - RIGHT, ph = HEIGHT - TOP - BOTTOM;
    const auto sx = [&](double x) { return LEFT + (x - x0) / (x1 - x0) * pw; };
    const auto sy = [&](double y) { return TOP + ph - (y - y0) / (y1 - y0) * ph; };

    // Axes and ticks.
    out += "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n";
    append_format(out, "<path d=\"M %.1f %.1f ", LEFT, TOP);
    append_format(out, "V %.1f H %.1f\"/>\n", TOP + ph, LEFT + pw);
    out += "</g>\n<g class=\"ticks\">\n";
    const double xs = settings_.over_time ? time_step(x1 - x0) : tick_step(x1 - x0, 6);
    for (double x = std::ceil(x0 / xs) * xs; x <= x1; x += xs) {
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" ", sx(x), TOP + ph);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", sx(x), TOP + ph + 5);
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", sx(x),
                    TOP + ph + 20);
      if (settings_.over_time) {
        append_escaped(out, time_text(x, x1 - x0));
      } else {
        append_format(out, "%.0f", x);
      }
      out += "</text>\n";
    }
    const double ys = tick_step(y1 - y0, 6);
    for (double y = std::ceil(y0 / ys) * ys; y <= y1; y += ys) {
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" ", LEFT - 5, sy(y));
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", LEFT + pw, sy(y));
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", LEFT - 8, sy(y) + 4);
      append_format(out, ys < 1 ? "%.2f" : "%.0f", std::abs(y) < ys / 2 ? 0.0 : y);
      out += "</text>\n";
    }
    out += "</g>\n";

    // Axis titles: the x quantity and the units of the series.
    append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", LEFT + pw / 2,
                  HEIGHT - 20);
    out += settings_.over_time ? "time (UTC)" : "block number";
    out += "</text>\n";
    std::set<std::string> units;
    for (const Series& s : series_)
      units.insert(s.column->unit.empty() ? "no unit" : s.column->unit);
    std::string unit_text;
    for (const std::string& unit : units)
      unit_text += (unit_text.empty() ? "" : ", ") + unit;
    append_format(out, "<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" ", TOP + ph / 2);
    append_format(out, "transform=\"rotate(-90 20 %.1f)\">", TOP + ph / 2);
    append_escaped(out, unit_text);
    out += "</text>\n";

    // The series and the legend.
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const Series& s = series_[i];
      const char* colour = COLOURS[i % std::size(COLOURS)];
      out += "<path class=\"series\" data-label=\"";
      append_escaped(out, s.column->name);
      out += "\" fill=\"none\" stroke-width=\"1.5\" stroke=\"";
      out += colour;
      out += "\" d=\"";
      for (std::size_t k = 0; k < s.points.size(); ++k) {
        const Point& p = s.points[k];
        out += k == 0 || p.gap_before ? "M" : "L";
        append_format(out, "%.1f %.1f ", sx(p.x), sy(p.y));
      }
      if (s.points.size() == 1) out += "h 0.1";  // a lone point still shows
      out += "\"/>\n";
      const double ly = TOP + 10 + 20 * static_cast<double>(i);
      append_format(out, "<g class=\"legend\"><line x1=\"%.1f\" y1=\"%.1f\" ", WIDTH - RIGHT + 15,
                    ly);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" stroke=\"", WIDTH - RIGHT + 40,
                    ly);
      out += colour;
      append_format(out, "\"/><text x=\"%.1f\" y=\"%.1f\">", WIDTH - RIGHT + 46, ly + 4);
      append_escaped(out, s.column->name);
      if (!s.column->unit.empty()) {
        out += " (";
        append_escaped(out, s.column->unit);
        out += ')';
      }
      out += "</text></g>\n";
    }
    out += "</svg>\n";
    out_.flush();
  }

 private:
  void thin_out() {
    for (Series& s : series_) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < s.points.size(); k += 2)
        s.points[kept++] = s.points[k];
      s.points.resize(kept);
    }
    stride_ *= 2;
  }

  Output& out_;
  PlotSettings settings_;
  std::vector<Series> series_;
  std::uint64_t running_number_ = 0;
  std::uint64_t stride_ = 1;
};

}  // namespace

std::unique_ptr<Report> plot_report(Output& out, PlotSettings settings) {
  return std::make_unique<PlotReport>(out, std::move(settings));
}

}  // namespace decode
