// The SVG chart: one panel per unit, one above the other over a shared time
// (or block number) axis, each with its own value axis labelled at the
// data's precision; a line per series, broken where a block has no value,
// with point markers where the points are few. Points are kept in bounded
// memory: when a series outgrows MAX_POINTS, every other point goes and
// only every second block from then on is kept.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "decode/report.h"

namespace decode {
namespace {

constexpr std::size_t MAX_POINTS = 8192;
// Up to this many points a series also shows each point as a marker.
constexpr std::size_t MARKED_POINTS = 60;

constexpr double WIDTH = 960;
constexpr double LEFT = 78, RIGHT = 190, TOP = 72, BOTTOM = 56;  // margins
constexpr double PANEL_GAP = 28;
constexpr double LONE_PANEL_HEIGHT = 380, PANEL_HEIGHT = 200;
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
constexpr std::size_t LONGEST_HEADING = 100, LONGEST_SOURCES = 90;  // bytes
constexpr const char* COLOURS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                   "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

struct Point {
  double x;
  double y;
  bool gap_before;  // no line from the point before: a block between had no value,
                    // or the point is of another capture or earlier
};

struct Series {
  const Column* column;
  std::vector<Point> points;
  bool gap = false;
  int decimals = 0;  // the most the values' texts had
};

// The series of one unit and their value axis.
struct Panel {
  std::string unit;
  std::vector<const Series*> series;
  bool empty = true;
  double y0 = 0, y1 = 1, step = 1;
  int decimals = 0;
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

// The number with the decimals, never "-0".
void append_fixed(std::string& out, double value, int decimals) {
  char text[64];
  const double unit = std::pow(10.0, -decimals);
  if (std::fabs(value) < unit / 2) value = 0;
  const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  if (length > 0) out.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

int decimals_of(std::string_view number) {
  const std::size_t point = number.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(number.size() - point - 1);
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
    if (range / step <= 7) return step;
  }
  return tick_step(range, 6);
}

std::tm utc_of(double unix_seconds) {
  const auto t = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

std::string format_time(const char* format, double unix_seconds) {
  const std::tm utc = utc_of(unix_seconds);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &utc);
  return std::string(text, length);
}

bool same_day(double a, double b) {
  const std::tm ta = utc_of(a), tb = utc_of(b);
  return ta.tm_year == tb.tm_year && ta.tm_yday == tb.tm_yday;
}

// A tick's label: as much of the date and time as the step needs.
std::string time_tick(double unix_seconds, double step, bool one_day) {
  if (step >= 86400) return format_time("%Y-%m-%d", unix_seconds);
  const char* clock = step < 60 ? "%H:%M:%S" : "%H:%M";
  return format_time(one_day ? clock : (std::string("%m-%d ") + clock).c_str(), unix_seconds);
}

// What the chart shows, its heading: the labels of each unit's series.
std::string heading_of(const std::vector<Panel>& panels, std::size_t series_count) {
  std::string heading;
  for (const Panel& panel : panels) {
    if (!heading.empty()) heading += "; ";
    for (const Series* s : panel.series)
      heading += (s == panel.series.front() ? "" : ", ") + s->column->label;
    if (!panel.unit.empty()) heading += " (" + panel.unit + ")";
  }
  if (heading.size() <= LONGEST_HEADING) return heading;
  heading = std::to_string(series_count) + " values in ";
  for (const Panel& panel : panels)
    heading += (&panel == &panels.front() ? "" : ", ") + (panel.unit.empty() ? "-" : panel.unit);
  return heading;
}

// The captures' names, cut at a name's end when they are many.
std::string sources_of(const std::string& sources) {
  if (sources.size() <= LONGEST_SOURCES) return sources;
  const std::size_t cut = sources.rfind(", ", LONGEST_SOURCES);
  return sources.substr(0, cut == std::string::npos ? 0 : cut) + ", \u2026";
}

class PlotReport : public Report {
 public:
  PlotReport(Output& out, PlotSettings settings) : out_(out), settings_(std::move(settings)) {
    for (const Column* column : settings_.series)
      series_.push_back({column, {}, false, 0});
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
      const std::optional<telemetry::FieldValue> value = exported_value(*s.column, r);
      if (!value || !value->numeric) {
        s.gap = true;
        continue;
      }
      // The value as the exports write it, not the reading's float beneath.
      double y = value->number;
      const std::string_view text = value->text();
      std::from_chars(text.data(), text.data() + text.size(), y);
      // A line runs on within a capture and forwards in time; another
      // capture, or a time before the last, starts a piece of its own.
      const bool apart =
          !s.points.empty() && (s.gap || r.block.index == 0 || x < s.points.back().x);
      s.points.push_back({x, y, apart});
      s.decimals = std::max(s.decimals, decimals_of(value->text()));
      s.gap = false;
      full = full || s.points.size() >= MAX_POINTS;
    }
    if (full) thin_out();
  }

  void end() override {
    std::vector<Panel> panels = make_panels();
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
    for (const Series& s : series_) {
      for (const Point& p : s.points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
      }
    }
    const bool any_point = x0 <= x1;
    const double first = x0, last = x1;
    if (!any_point) x0 = 0, x1 = 1;
    if (x1 - x0 <= 0) x0 -= settings_.over_time ? 30 : 1, x1 += settings_.over_time ? 30 : 1;
    const double x_pad = (x1 - x0) * 0.02;
    x0 -= x_pad;
    x1 += x_pad;

    const double panel_height = panels.size() == 1 ? LONE_PANEL_HEIGHT : PANEL_HEIGHT;
    const double height =
        TOP + static_cast<double>(panels.size()) * (panel_height + PANEL_GAP) - PANEL_GAP + BOTTOM;
    const auto sx = [&](double x) { return LEFT + (x - x0) / (x1 - x0) * PLOT_WIDTH; };

    std::string& out = out_.buffer();
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    append_format(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" ",
                  WIDTH, height);
    append_format(out, "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                  WIDTH, height);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    append_format(out, "<text class=\"title\" x=\"%.0f\" y=\"28\" font-size=\"16\" ", LEFT);
    out += "font-weight=\"bold\">";
    append_escaped(out, heading_of(panels, series_.size()));
    out += "</text>\n";
    append_format(out, "<text class=\"subtitle\" x=\"%.0f\" y=\"50\" fill=\"#444\">", LEFT);
    append_escaped(out, subtitle(any_point, first, last));
    out += "</text>\n";

    // The time axis's ticks, shared by every panel.
    const double x_step =
        settings_.over_time ? time_step(x1 - x0) : std::max(1.0, tick_step(x1 - x0, 6));
    std::vector<double> x_ticks;
    for (double k = std::ceil(x0 / x_step); k * x_step <= x1; ++k)
      x_ticks.push_back(k * x_step);

    for (std::size_t i = 0; i < panels.size(); ++i) {
      const double top = TOP + static_cast<double>(i) * (panel_height + PANEL_GAP);
      draw_panel(out, panels[i], top, panel_height, x_ticks, sx);
    }

    // The time axis's labels under the last panel.
    const double bottom = height - BOTTOM;
    const bool one_day = !settings_.over_time || same_day(x0, x1);
    out += "<g class=\"x-labels\" text-anchor=\"middle\">\n";
    for (double x : x_ticks) {
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\">", sx(x), bottom + 18);
      if (settings_.over_time) {
        append_escaped(out, time_tick(x, x_step, one_day));
      } else {
        append_fixed(out, x, 0);
      }
      out += "</text>\n";
    }
    out += "</g>\n";
    append_format(out, "<text class=\"x-title\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">",
                  LEFT + PLOT_WIDTH / 2, height - 10);
    if (!settings_.over_time) {
      out += "block number";
    } else if (one_day) {
      out += "time (UTC), " + format_time("%Y-%m-%d", x0);
    } else {
      out += "time (UTC)";
    }
    out += "</text>\n</svg>\n";
    out_.flush();
  }

 private:
  // One panel per unit, in the order the series first name it; the value
  // axis from the smallest to the largest value, out to round ticks.
  std::vector<Panel> make_panels() const {
    std::vector<Panel> panels;
    for (const Series& s : series_) {
      auto panel = std::find_if(panels.begin(), panels.end(),
                                [&](const Panel& p) { return p.unit == s.column->unit; });
      if (panel == panels.end()) {
        panels.push_back({s.column->unit, {}});
        panel = panels.end() - 1;
      }
      panel->series.push_back(&s);
    }
    for (Panel& panel : panels) {
      double y0 = std::numeric_limits<double>::infinity(), y1 = -y0;
      for (const Series* s : panel.series) {
        panel.decimals = std::max(panel.decimals, s->decimals);
        for (const Point& p : s->points) {
          y0 = std::min(y0, p.y);
          y1 = std::max(y1, p.y);
        }
      }
      panel.empty = y0 > y1;
      if (panel.empty) y0 = 0, y1 = 1;
      // Ticks no finer than the values themselves.
      const double resolution = std::pow(10.0, -panel.decimals);
      if (y1 - y0 < 4 * resolution) {
        const double middle = (y0 + y1) / 2;
        y0 = middle - 2 * resolution;
        y1 = middle + 2 * resolution;
      }
      const double pad = (y1 - y0) * 0.05;
      panel.step = std::max(resolution, tick_step(y1 - y0 + 2 * pad, 5));
      panel.y0 = std::floor((y0 - pad) / panel.step) * panel.step;
      panel.y1 = std::ceil((y1 + pad) / panel.step) * panel.step;
    }
    return panels;
  }

  // "1994-08-21 08:00:00 to 08:45:00 UTC, from a.cap".
  std::string subtitle(bool any_point, double first, double last) const {
    std::string text;
    if (!any_point) {
      text = "no values";
    } else if (settings_.over_time) {
      text = format_time("%Y-%m-%d %H:%M:%S", first);
      if (last > first)
        text +=
            " to " + format_time(same_day(first, last) ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", last);
      text += " UTC";
    } else {
      text = last > first ? "blocks " : "block ";
      append_fixed(text, first, 0);
      if (last > first) {
        text += " to ";
        append_fixed(text, last, 0);
      }
    }
    if (!settings_.sources.empty()) text += ", from " + sources_of(shown_name(settings_.sources));
    return text;
  }

  template <typename ToX>
  void draw_panel(std::string& out, const Panel& panel, double top, double height,
                  const std::vector<double>& x_ticks, const ToX& sx) const {
    const auto sy = [&](double y) {
      return top + height - (y - panel.y0) / (panel.y1 - panel.y0) * height;
    };
    out += "<g class=\"panel\" data-unit=\"";
    append_escaped(out, panel.unit);
    out += "\">\n";
    // The grid, the value axis's labels, the unit and the frame.
    out += "<g class=\"grid\" stroke=\"#e2e2e2\">\n";
    for (double x : x_ticks) {
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" ", sx(x), top);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\"/>\n", sx(x), top + height);
    }
    // A panel without values has no value axis to label.
    const long first_tick = std::lround(panel.y0 / panel.step);
    const long last_tick = panel.empty ? first_tick - 1 : std::lround(panel.y1 / panel.step);
    for (long k = first_tick; k <= last_tick; ++k) {
      const double y = sy(static_cast<double>(k) * panel.step);
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" ", LEFT, y);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\"/>\n", LEFT + PLOT_WIDTH, y);
    }
    out += "</g>\n<g class=\"y-labels\" text-anchor=\"end\">\n";
    for (long k = first_tick; k <= last_tick; ++k) {
      const double value = static_cast<double>(k) * panel.step;
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\">", LEFT - 6, sy(value) + 4);
      append_fixed(out, value, panel.decimals);
      out += "</text>\n";
    }
    out += "</g>\n";
    const double middle = top + height / 2;
    append_format(out, "<text class=\"unit\" x=\"18\" y=\"%.1f\" text-anchor=\"middle\" ", middle);
    append_format(out, "transform=\"rotate(-90 18 %.1f)\">", middle);
    append_escaped(out, panel.unit.empty() ? "count" : panel.unit);
    out += "</text>\n";
    append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" ", LEFT, top);
    append_format(out, "width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#777\"/>\n",
                  PLOT_WIDTH, height);
    for (double x : x_ticks) {
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" ", sx(x), top + height);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\" stroke=\"#777\"/>\n", sx(x), top + height + 4);
    }
    if (panel.empty) {
      append_format(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#777\">",
                    LEFT + PLOT_WIDTH / 2, middle);
      out += "no values</text>\n";
    }

    // The series, then their legend beside the panel.
    for (const Series* s : panel.series) {
      const char* colour = colour_of(*s);
      out += "<path class=\"series\" data-label=\"";
      append_escaped(out, s->column->name);
      out += "\" fill=\"none\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke=\"";
      out += colour;
      out += "\" d=\"";
      for (std::size_t k = 0; k < s->points.size(); ++k) {
        const Point& p = s->points[k];
        out += k == 0 || p.gap_before ? "M" : "L";
        append_format(out, "%.1f %.1f ", sx(p.x), sy(p.y));
      }
      out += "\"/>\n";
      if (s->points.size() <= MARKED_POINTS && !s->points.empty()) {
        out += "<g class=\"markers\" fill=\"";
        out += colour;
        out += "\">\n";
        for (const Point& p : s->points)
          append_format(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>\n", sx(p.x), sy(p.y));
        out += "</g>\n";
      }
    }
    double legend_y = top + 12;
    for (const Series* s : panel.series) {
      const char* colour = colour_of(*s);
      const double lx = LEFT + PLOT_WIDTH + 14;
      append_format(out, "<g class=\"legend\"><line x1=\"%.1f\" y1=\"%.1f\" ", lx, legend_y);
      append_format(out, "x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" stroke=\"", lx + 22, legend_y);
      out += colour;
      append_format(out, "\"/><text x=\"%.1f\" y=\"%.1f\">", lx + 28, legend_y + 4);
      append_escaped(out, s->column->label);
      out += "</text></g>\n";
      legend_y += 18;
    }
    out += "</g>\n";
  }

  const char* colour_of(const Series& s) const {
    return COLOURS[static_cast<std::size_t>(&s - series_.data()) % std::size(COLOURS)];
  }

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
