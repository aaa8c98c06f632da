// Live blocks shared with a telemetry server: the sharer set up from the
// configuration at start-up, and each good block handed to it. The sharer
// keeps each frame in its spool before submit returns and posts from a
// thread of its own, so neither the screen nor the line waits for the
// network.
#include <chrono>
#include <memory>
#include <string>

#include "driver/driver.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "version/version.h"

namespace driver {
namespace {

// A setting that keeps sharing from starting: said in light red, like the
// other warnings of the start-up screen.
void warn_not_shared(platform::Console& con, const std::string& reason) {
  con.set_text_colour(platform::LIGHT_RED);
  con.print("Warning : Frames are not shared: %s.\r\n", platform::utf8_to_cp437(reason).c_str());
  con.set_text_colour(platform::LIGHT_GREY);
}

}  // namespace

void start_sharing(platform::Console& con, Program& program, const orbit::Site& site) {
  const zavor::Settings& settings = program.settings;
  // Replayed blocks were shared, if at all, when they were received.
  if (program.replay.active()) return;
  if (settings.sids_url_cut) {
    warn_not_shared(con, "the SIDS address is longer than a line of " +
                             std::string(config::CONFIG_FILE_NAME) + " holds");
    return;
  }
  if (settings.sids_url.empty()) return;
  sids::Station station;
  station.url = settings.sids_url;
  station.callsign = settings.callsign;
  station.norad_id = settings.norad_id;
  station.latitude = site.latitude;
  station.longitude_east = site.longitude;
  station.version = ZAVOR_VERSION;
  const std::string spool = settings.capture_path.empty()
                                ? std::string(SPOOL_FILE_NAME)
                                : sids::spool_path_for(settings.capture_path);
  auto sharer = std::make_unique<sids::Sharer>(station, spool);
  if (!sharer->start()) {
    warn_not_shared(con, sharer->error());
    return;
  }
  con.print("Sharing frames with %s as %s.\r\n",
            platform::utf8_to_cp437(sids::shown_url(station.url)).c_str(),
            station.callsign.c_str());
  const std::size_t waiting = sharer->status().waiting;
  if (waiting > 0) {
    con.print("%zu frames of an earlier run wait in %s.\r\n", waiting,
              platform::utf8_to_cp437(spool).c_str());
  }
  program.sharing.sharer = std::move(sharer);
  program.sharing.warned = false;
}

void share_block(Program& program) {
  Sharing& sharing = program.sharing;
  const auto completed = std::chrono::system_clock::time_point(
      std::chrono::seconds(calendar_seconds(block_received_time(program))));
  const bool kept = sharing.sharer->submit(program.blocks.incoming_block, completed);
  const sids::Status status = sharing.sharer->status();
  // A frame not kept is lost to the server (the capture, if any, has it); a
  // failing post only delays the frames, but the operator should know.
  const bool failing = !kept || status.failing;
  if (!failing) {
    sharing.warned = false;
    return;
  }
  if (sharing.warned) return;
  sharing.warned = true;
  show_warning(program, "Warning : SiDS (",
               kept ? status.last_error : "frame not kept: " + status.refusal);
}

}  // namespace driver
