// zavor-decode: the blocks of capture files as a readable report, CSV, JSON
// Lines or an SVG chart, with the values the telemetry pages show.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "decode/report.h"
#include "platform/files.h"
#include "version/version.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_UNREADABLE = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "usage: zavor-decode [--csv | --json | --plot LABEL[,LABEL...]] [-o FILE]\n"
    "                    [--elements FILE [--config FILE]] FILE...\n"
    "Decodes capture files (plain sequences of 512-byte blocks) block by block: index,\n"
    "file offset, kind and, from FILE.times when present, the time of each block.\n"
    "  (default)        a readable report: telemetry blocks with every value of the\n"
    "                   three pages, other blocks as their 8 lines of text\n"
    "  --csv            one row per telemetry block, one column per value (RFC 4180)\n"
    "  --json           one JSON object per block and line (JSON Lines)\n"
    "  --plot LABELS    an SVG chart of those columns (names or page labels), a panel\n"
    "                   per unit, over time when every file has its times file, else\n"
    "                   over block number\n"
    "  -o, --output FILE  write to FILE instead of standard output\n"
    "  --elements FILE  also the satellite's azimuth, elevation and mean anomaly\n"
    "                   (Az, Ele, MA) at each block's time, from the element set of\n"
    "                   AO-13 in FILE, as the status field of zavor shows them\n"
    "  --config FILE    the observer's site from this configuration file (ZAVOR.CFG)\n"
    "                   instead of the built-in site\n"
    "  --fec            the coded frames of FILE.fec (with FILE.fec.times) in place of the\n"
    "                   blocks of FILE: 256 bytes each, shown as a block's first half\n"
    "                   (text and JSON; no telemetry values from half a block)\n"
    "  --list           the value columns, one per line (Az, Ele, MA need --elements)\n"
    "  --help, --version\n"
    "Exit codes: 0 done, 1 a file could not be read or written, 2 bad usage.\n";

// A progress bar on standard error for large inputs on a terminal.
class Progress {
 public:
  Progress(std::uintmax_t total, bool shown) : total_(total), shown_(shown) {}
  void add(std::size_t bytes) {
    if (!shown_) return;
    done_ += bytes;
    // An empty total counts as complete, which avoids a division by zero. Reading 1 MiB of 16
    // gives 6 percent. The result can pass 100 when a file's size was not known beforehand, so the
    // drawing below limits it.
    const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
    // Draws only when the whole percent changes, so at most about a hundred times however small
    // the pieces are.
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int WIDTH = 40;
    // At 37 percent this is 37 * 40 / 100 = 14 marks, and the remaining 26 columns are padded with
    // blanks.
    const int filled = std::min(percent, 100) * WIDTH / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 WIDTH - filled, "", std::min(percent, 100));
  }
  // Wipes the bar so that a message can start on a clean line. percent_ stays as it is, so the bar
  // returns with the next change; at -1 nothing was drawn and nothing is wiped.
  void finish() {
    if (shown_ && percent_ >= 0) std::fputs("\r\033[K", stderr);
  }

 private:
  std::uintmax_t total_;
  std::uintmax_t done_ = 0;
  int percent_ = -1;
  bool shown_;
};

// 16 MiB, summed over all input files.
constexpr std::uintmax_t LARGE_INPUT = 16u << 20;

// What the message names may come from the command line, a file name among
// it: shown escaped.
int usage_error(const char* format, const char* what) {
  std::fprintf(stderr, "zavor-decode: ");
  // The format is used as a printf format, so it must be a literal with exactly one %s; text from
  // the command line goes only into the argument.
  std::fprintf(stderr, format, decode::shown_name(what).c_str());
  std::fprintf(stderr, "\nTry 'zavor-decode --help'.\n");
  return EXIT_USAGE;
}

std::vector<std::string> split_labels(std::string_view list) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // Without a further comma the count becomes huge and substr() stops at the end of the list.
    // Empty labels are kept: "Az,,MA" gives three, the middle one empty, and an empty list gives
    // one empty label.
    labels.emplace_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) return labels;
    start = comma + 1;
  }
}

enum class Format { TEXT, CSV, JSON, PLOT };

struct Options {
  Format format = Format::TEXT;
  std::string plot_labels;
  std::string output;
  std::string elements;
  std::string config;
  std::vector<std::string> files;
  bool fec = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool formats_given = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto set_format = [&](Format format) {
      // The same format may be given twice, a different one is refused. formats_given is needed
      // since the default TEXT alone must not clash with the first option.
      if (formats_given && options.format != format) return false;
      options.format = format;
      formats_given = true;
      return true;
    };
    // Takes "--name=value" or "--name value"; the second form moves i on past the value. On
    // failure i is unchanged, so the caller's message can still name the option through argv[i].
    const auto value = [&](std::string_view name, std::string& into) {
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        into = std::string(arg.substr(name.size() + 1));
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    // A lone "-" is taken as a file name, as is everything after "--", even when it starts with a
    // dash.
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return EXIT_DONE;
    } else if (arg == "--version") {
      std::printf("zavor-decode %s\n", ZAVOR_VERSION);
      return EXIT_DONE;
    } else if (arg == "--list") {
      for (const auto* columns : {&decode::value_columns(), &decode::position_columns()}) {
        for (const decode::Column& column : *columns)
          std::printf("%s\n", column.name.c_str());
      }
      return EXIT_DONE;
    } else if (arg == "--fec") {
      options.fec = true;
    } else if (arg == "--csv") {
      if (!set_format(Format::CSV)) return usage_error("%s: one output format only", argv[i]);
    } else if (arg == "--json") {
      if (!set_format(Format::JSON)) return usage_error("%s: one output format only", argv[i]);
    } else if (arg.starts_with("--plot")) {
      // The prefix test above lets both spellings in, but also words such as "--plotter", which
      // value() then turns down.
      if (!value("--plot", options.plot_labels))
        return usage_error("%s needs a list of labels", argv[i]);
      // Named literally because value() may have moved i on to the list of labels.
      if (!set_format(Format::PLOT)) return usage_error("%s: one output format only", "--plot");
    } else if (arg.starts_with("--output") || arg == "-o") {
      // The short form takes its name only as the next argument; "-o=FILE" does not get here and
      // ends as an unknown option.
      if (!(arg == "-o" ? value("-o", options.output) : value("--output", options.output)))
        return usage_error("%s needs a file name", argv[i]);
    } else if (arg.starts_with("--elements")) {
      if (!value("--elements", options.elements) || options.elements.empty())
        return usage_error("%s needs an element file", argv[i]);
    } else if (arg.starts_with("--config")) {
      if (!value("--config", options.config) || options.config.empty())
        return usage_error("%s needs a configuration file", argv[i]);
    } else {
      return usage_error("unknown option %s", argv[i]);
    }
  }
  if (options.files.empty()) return usage_error("%s", "no capture file given");
  // Checked after the loop, as the options may come in any order.
  if (options.fec && (options.format == Format::CSV || options.format == Format::PLOT))
    return usage_error("%s", "--fec gives text or JSON: a frame holds no whole telemetry block");
  if (options.fec) {
    // Replaced before any path is used, so the times files, the check against overwriting and the
    // messages below all follow the frame files.
    for (std::string& file : options.files)
      file = capture::fec_path(file);
  }
  const std::size_t record_bytes = options.fec ? capture::FEC_FRAME_BYTES : zavor::BLOCK_SIZE;
  const bool with_position = !options.elements.empty();
  if (!options.config.empty() && !with_position)
    return usage_error("%s", "--config gives the site for --elements, which is missing");

  decode::PlotSettings plot;
  if (options.format == Format::PLOT) {
    for (const std::string& label : split_labels(options.plot_labels)) {
      const std::vector<const decode::Column*> found = decode::find_columns(label);
      // A page label can belong to several columns. The chart needs exactly one, so an ambiguous
      // label is answered with the names to choose from.
      if (found.size() != 1) {
        std::string message = "\"" + decode::shown_name(label) + "\"";
        message += found.empty() ? " names no value column (see --list)" : " names the columns";
        for (const decode::Column* column : found)
          message += (column == found.front() ? " \"" : ", \"") + column->name + "\"";
        if (!found.empty()) message += ": name one of them";
        return usage_error("%s", message.c_str());
      }
      const decode::Column* column = found.front();
      if (!column->numeric) return usage_error("\"%s\" holds no numbers", label.c_str());
      // Columns with a status_value are calculated from the element set rather than read from the
      // block.
      if (column->status_value != nullptr && !with_position)
        return usage_error("\"%s\" needs --elements", label.c_str());
      plot.series.push_back(column);
    }
    plot.over_time = true;
    for (const std::string& file : options.files) {
      // A single capture without a regular times file puts the whole chart on block numbers,
      // because all series share one horizontal axis.
      plot.over_time = plot.over_time && platform::file_kind(capture::times_path(file).c_str()) ==
                                             platform::FileKind::REGULAR;
    }
    for (const std::string& file : options.files)
      plot.sources += (plot.sources.empty() ? "" : ", ") + decode::shown_name(file);
  }

  std::optional<orbit::Tracking> tracking;
  if (with_position) {
    decode::PositionSource source = decode::load_position_source(
        options.elements.c_str(), options.config.empty() ? nullptr : options.config.c_str());
    // Printed before the result is checked, so that the report is also seen when loading failed,
    // and on standard error to keep it out of the decoded output.
    std::fputs(decode::terminal_text(source.element_report).c_str(), stderr);
    if (!source.tracking) {
      std::fprintf(stderr, "zavor-decode: %s\n", decode::shown_name(source.error).c_str());
      return EXIT_UNREADABLE;
    }
    tracking = std::move(source.tracking);
  }

  // An output onto an input (or its times file) would destroy what it is
  // about to read.
  if (!options.output.empty()) {
    std::vector<std::string> inputs;
    for (const std::string& file : options.files) {
      inputs.push_back(file);
      inputs.push_back(capture::times_path(file));
    }
    // These two have been read by now, but opening the output would still empty them.
    for (const std::string* given : {&options.elements, &options.config}) {
      if (!given->empty()) inputs.push_back(*given);
    }
    for (const std::string& input : inputs) {
      if (capture::same_file(options.output, input)) {
        std::fprintf(stderr, "zavor-decode: %s is the input %s; not written to\n",
                     options.output.c_str(), input.c_str());
        return EXIT_UNREADABLE;
      }
    }
  }

  std::FILE* out_file = stdout;
  if (!options.output.empty()) {
    // Opening with "wb" empties an existing file, so this waits until the arguments, the element
    // set and the inputs' names have been checked.
    out_file = std::fopen(options.output.c_str(), "wb");
    if (out_file == nullptr) {
      std::fprintf(stderr, "%s: %s\n", decode::shown_name(options.output).c_str(),
                   std::strerror(errno));
      return EXIT_UNREADABLE;
    }
  }
  int status = EXIT_DONE;
  {
    // The inner scope destroys the report first and then out, both before out_file is closed
    // below. The order of declaration matters, as a report may hold a reference to out.
    decode::Output out(out_file);
    std::unique_ptr<decode::Report> report;
    switch (options.format) {
      case Format::TEXT:
        report = decode::text_report(out, with_position);
        break;
      case Format::CSV:
        report = decode::csv_report(out, with_position);
        break;
      case Format::JSON:
        report = decode::json_report(out, with_position);
        break;
      case Format::PLOT:
        report = decode::plot_report(out, std::move(plot));
        break;
    }

    std::uintmax_t total = 0;
    for (const std::string& file : options.files) {
      std::error_code error;
      // A file whose size cannot be read just adds nothing here; opening it later decides whether
      // it is reported.
      const std::uintmax_t size = std::filesystem::file_size(file, error);
      if (!error) total += size;
    }
    Progress progress(total, total >= LARGE_INPUT && isatty(STDERR_FILENO) != 0);

    // One begin() and one end() enclose all files, so several captures make a single output, such
    // as one chart.
    report->begin();
    for (const std::string& file : options.files) {
      const std::string shown = decode::shown_name(file);  // for messages
      const platform::InputFile capture = capture::open_for_reading(file);
      if (capture.file == nullptr) {
        progress.finish();
        std::fprintf(stderr, "%s: %s\n", shown.c_str(), platform::file_kind_problem(capture.kind));
        status = EXIT_UNREADABLE;
        // The other files are still decoded, but the exit code stays 1.
        continue;
      }
      // The times file is optional, but when there is one it is read by
      // the same rule: a FIFO or a device in its place is not read.
      const std::string times_name = capture::times_path(file);
      const platform::InputFile times = capture::open_for_reading(times_name);
      // A missing times file is normal and passes silently. Anything else that cannot be read is
      // reported and makes the exit code 1, yet the capture is still decoded, without times.
      if (times.file == nullptr && times.kind != platform::FileKind::MISSING) {
        std::fprintf(stderr, "%s: %s, not read\n", decode::shown_name(times_name).c_str(),
                     platform::file_kind_problem(times.kind));
        status = EXIT_UNREADABLE;
      }
      // The tracking is passed as a pointer, null without --elements. Both files remain open
      // afterwards and are closed here.
      const decode::CaptureSummary summary = decode::decode_capture(
          capture.file, times.file, file, *report, [&](std::size_t bytes) { progress.add(bytes); },
          tracking ? &*tracking : nullptr, record_bytes);
      std::fclose(capture.file);
      if (times.file != nullptr) std::fclose(times.file);
      // Clears the bar before the messages about this file.
      progress.finish();
      // Of the findings in the summary only a read error changes the exit code; the ones below are
      // warnings.
      if (summary.read_error) {
        std::fprintf(stderr, "%s: read error after %llu blocks\n", shown.c_str(),
                     static_cast<unsigned long long>(summary.blocks));
        status = EXIT_UNREADABLE;
      }
      // A capture of 1300 bytes, for example, holds 2 whole blocks of 512 and 276 bytes over.
      if (summary.truncated_bytes > 0) {
        std::fprintf(stderr, "%s: last block truncated: %zu bytes after block %llu skipped\n",
                     shown.c_str(), summary.truncated_bytes,
                     static_cast<unsigned long long>(summary.blocks));
      }
      if (summary.bad_time_lines > 0) {
        std::fprintf(stderr, "%s.times: %llu lines are not \"YYYY-MM-DDTHH:MM:SSZ K\"\n",
                     shown.c_str(), static_cast<unsigned long long>(summary.bad_time_lines));
      }
      if (summary.kind_mismatches > 0) {
        std::fprintf(stderr,
                     "%s.times: the kind letters of %llu lines are not their blocks' (the first at "
                     "block %llu): the times may belong to other blocks\n",
                     shown.c_str(), static_cast<unsigned long long>(summary.kind_mismatches),
                     static_cast<unsigned long long>(summary.first_mismatch));
      }
      if (summary.surplus_time_lines > 0) {
        std::fprintf(stderr, "%s.times: %llu lines more than the capture has blocks\n",
                     shown.c_str(), static_cast<unsigned long long>(summary.surplus_time_lines));
      }
      if (summary.missing_time_lines > 0) {
        std::fprintf(stderr, "%s.times: no time for the last %llu blocks\n", shown.c_str(),
                     static_cast<unsigned long long>(summary.missing_time_lines));
      }
    }
    // The chart is written only here, since its axes depend on the points of all files. The output
    // must therefore be flushed and checked after this call.
    report->end();
    out.flush();
    // First what out has noted, then stdio's own buffer: a full disk may show only at the
    // fflush(). For standard output this is the last check, as it is not closed here.
    if (out.failed() || std::fflush(out_file) != 0) {
      std::fprintf(
          stderr, "zavor-decode: writing %s failed\n",
          options.output.empty() ? "standard output" : decode::shown_name(options.output).c_str());
      status = EXIT_UNREADABLE;
    }
  }
  // Closing can fail too, and then the file may be incomplete.
  if (out_file != stdout && std::fclose(out_file) != 0) status = EXIT_UNREADABLE;
  return status;
}
