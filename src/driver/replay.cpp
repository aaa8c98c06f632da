// Browsing a capture: where the block being shown stands in its file, when
// it was received and where the satellite was then.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "capture/capture.h"
#include "driver/driver.h"
#include "orbit/orbit.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace driver {
namespace {

using zavor::BLOCK_SIZE;

std::uint64_t whole_blocks(const zavor::Replay& replay) {
  struct stat status {};
  if (fstat(fileno(replay.file.get()), &status) != 0 || status.st_size < 0) return 0;
  const std::uint64_t blocks = static_cast<std::uint64_t>(status.st_size) / BLOCK_SIZE;
  return std::min(blocks, ReplayIndex::MAX_BLOCKS);
}

// Line n of the times file is block n's; a faulty line leaves its block
// without a time and the lines after it in their places.
std::vector<std::int64_t> read_times(const std::string& capture_path, std::uint64_t blocks) {
  std::vector<std::int64_t> times;
  const platform::InputFile input = capture::open_for_reading(capture::times_path(capture_path));
  if (input.file == nullptr) return times;
  const auto on_line = [&](std::string_view line) {
    if (times.size() >= blocks) return;
    const std::optional<capture::BlockTime> time = capture::parse_time_line(line);
    times.push_back(time ? time->unix_seconds : ReplayIndex::NO_TIME);
  };
  capture::LineSplitter lines;
  char piece[1 << 14];
  std::size_t got;
  while (times.size() < blocks && (got = std::fread(piece, 1, sizeof piece, input.file)) > 0)
    lines.feed(std::string_view(piece, got), on_line);
  lines.finish(on_line);
  std::fclose(input.file);
  return times;
}

// The forms of the place text, longest first; the first that fits is shown.
struct PlaceForm {
  const char* format;  // number, count and then the time when it has one
  bool with_time;
};
constexpr PlaceForm PLACE_FORMS[] = {
    {"Block %s of %s  %s", true},
    {"Block %s of %s %s", true},
    {"%s/%s %s", true},
    {"Block %s of %s", false},
    {"%s/%s", false},
};

}  // namespace

void update_replay_index(const zavor::Replay& replay, ReplayIndex& index) {
  if (!replay.active()) return;
  index.blocks = whole_blocks(replay);
  if (index.times_for == index.blocks && !index.times.empty()) return;
  index.times = read_times(replay.path, index.blocks);
  index.times_for = index.blocks;
}

std::string replay_place_text(std::uint64_t number, std::uint64_t count, std::int64_t time,
                              std::size_t width) {
  char number_text[24];
  char count_text[24];
  std::snprintf(number_text, sizeof number_text, "%" PRIu64, number);
  std::snprintf(count_text, sizeof count_text, "%" PRIu64, count);
  const bool timed = time != ReplayIndex::NO_TIME;
  const std::string time_text = timed ? zavor::iso8601(zavor::calendar_time(time)) : "";
  char text[128];
  for (const PlaceForm& form : PLACE_FORMS) {
    if (form.with_time && !timed) continue;
    const int length =
        std::snprintf(text, sizeof text, form.format, number_text, count_text, time_text.c_str());
    if (length >= 0 && static_cast<std::size_t>(length) <= width) return text;
  }
  return {};
}

void show_replay_place(Program& program) {
  ReplayIndex& index = program.replay_index;
  update_replay_index(program.replay, index);
  const std::uint64_t shown = static_cast<std::uint64_t>(program.replay.offset) / BLOCK_SIZE;
  const std::int64_t time = shown < index.times.size() ? index.times[shown] : ReplayIndex::NO_TIME;
  // The block shown was read whole, so the file holds at least up to it
  // (even if it was cut since).
  const std::uint64_t count = std::max(index.blocks, shown + 1);

  platform::Console& con = program.machine.console;
  const int column = con.cursor_column();
  const int row = con.cursor_row();
  screen::select_bottom_line(con);
  con.clear_window();
  con.set_text_colour(platform::LIGHT_GREY);
  // The status field's columns, and one blank before them, stay clear.
  const auto width = static_cast<std::size_t>(screen::STATUS_FIELD.left - 2);
  con.write(replay_place_text(shown + 1, count, time, width));
  screen::select_data_window(con);
  con.move_cursor(column, row);

  const orbit::Tracking& tracking = program.tracking;
  const bool tracked = tracking.position_available() &&
                       tracking.selected_set < static_cast<int>(tracking.element_sets.size());
  if (time == ReplayIndex::NO_TIME || !tracked) return;
  const orbit::ElementSet& set =
      tracking.element_sets[static_cast<std::size_t>(tracking.selected_set)];
  const zavor::CalendarTime received = zavor::calendar_time(time);
  const zavor::LookAngles angles = orbit::propagate_set(set, tracking.observer, tracking.sidereal,
                                                        orbit::day_number(received, &set));
  screen::show_status_field(con, screen::status_field_text(&angles));
}

void go_to_block(zavor::Replay& replay, std::uint64_t index) {
  index = std::min(index, ReplayIndex::MAX_BLOCKS - 1);
  replay.offset = static_cast<std::int32_t>(capture::block_offset(index));
  std::fseek(replay.file.get(), replay.offset, SEEK_SET);
}

}  // namespace driver
