// Sharing of live blocks: the configuration keys, the start-up that sets the
// sharer up or says why not, and the main loop (in virtual time) handing
// live blocks to a local server while replayed ones stay at home.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "driver/driver.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "support/fake_platform.h"
#include "support/http_server.h"
#include "support/program_runs.h"

namespace {

using namespace zavor;
using namespace std::chrono_literals;
using testing_support::block;
using testing_support::eventually;
using testing_support::frame_hex;
using testing_support::frames_posted;

// Follows a received block from the serial line to the form posted to an HTTP server. The first
// test feeds configuration text straight to the parser; the others fill in the settings and call
// driver::start_sharing, and some then run the main loop on scripted blocks. The settings have to
// be in place before start_sharing, which either builds program.sharing.sharer from them or leaves
// it null with a warning. Results are read from the server's requests, the sharer's status and the
// fake console. Posting may still be under way when run returns, so tests wait with
// wait_for_requests or eventually.
struct SharingKeysCase {
  const char* name;
  std::string file;
  const char* url;
  bool cut;
  const char* callsign;
  std::int64_t norad_id;
};

TEST(ConfigurationSharing, ReadsTheSharingKeys) {
  // The address has 19 + 60 = 79 characters; with the key and a blank the line has 84, more than
  // the parser takes from one line.
  const std::string long_url = "http://example.org/" + std::string(60, 'p');
  const SharingKeysCase cases[] = {
      {"none_set", "; SIDS http://example.org/\n", "", false, "", 19216},
      {"all_three", "SIDS https://db.satnogs.org/api/telemetry/\nCALLSIGN DL1ABC\nNORAD 43017\n",
       "https://db.satnogs.org/api/telemetry/", false, "DL1ABC", 43017},
      {"trimmed_lower_case_equals", "sids= http://127.0.0.1:8080/x \r\ncallsign\tOE1XYZ/P \r\n",
       "http://127.0.0.1:8080/x", false, "OE1XYZ/P", 19216},
      {"empty_values_change_nothing", "SIDS http://a/\nCALLSIGN K1ABC\nSIDS  \nCALLSIGN\n",
       "http://a/", false, "K1ABC", 19216},
      // The address is not guessed from a part of it.
      {"address_cut_by_the_line_is_refused", "SIDS " + long_url + "\n", "", true, "", 19216},
      {"a_later_whole_address_wins", "SIDS " + long_url + "\nSIDS http://b/\n", "http://b/", false,
       "", 19216},
      {"catalogue_number_out_of_range_ignored", "NORAD 0\nNORAD 1000000000\nNORAD -5\n", "", false,
       "", 19216},
      {"catalogue_number_unreadable_ignored", "NORAD AO-13\n", "", false, "", 19216},
      {"catalogue_number_limits", "NORAD 999999999\n", "", false, "", 999999999},
  };
  for (const SharingKeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New settings for each row: the parser leaves alone what the text does not validly set, so
    // 19216 in a row without a usable NORAD is the default and not a value left by the row before.
    Settings settings;
    orbit::Site site;
    config::read_configuration_text(settings, site, c.file);
    EXPECT_EQ(settings.sids_url, c.url);
    // A cut address leaves sids_url empty, just as if none were given, and only the flag tells the
    // two apart. A whole address on a later line lowers the flag again.
    EXPECT_EQ(settings.sids_url_cut, c.cut);
    EXPECT_EQ(settings.callsign, c.callsign);
    EXPECT_EQ(settings.norad_id, c.norad_id);
  }
}

const std::string Q1 = block("Q  HI, THIS IS AMSAT OSCAR 13  10:00:00  6076", 'q');
const std::string L1 = block("L AO-13 SCHEDULE", 'l');
const std::string X1 = block("X  UNKNOWN", 'x');

// The tests' traffic goes to 127.0.0.1 straight, whatever proxy the environment names.
class NoProxy : public ::testing::Environment {
 public:
  // The last argument replaces a NO_PROXY that is already set. It is done once here, before the
  // first test, so that the environment does not change while a sharer is at work.
  void SetUp() override { ::setenv("NO_PROXY", "*", 1); }
};
// GoogleTest takes ownership of the object, so it is not deleted here. The constant exists for its
// initialiser, which registers the environment before the tests are run.
const ::testing::Environment* const NO_PROXY = ::testing::AddGlobalTestEnvironment(new NoProxy);

class SharingTest : public testing_support::LiveLineTest {
 protected:
  orbit::Site site;

  // The data window is selected first so that the messages of start_sharing land in the rows that
  // said searches. The callsign is set because sharing is refused without one; the address is left
  // to each test.
  void SetUp() override {
    screen::select_data_window(fake.console);
    orbit::set_site_defaults(site);
    program.settings.callsign = "DL1ABC";
  }

  // Whether the data window shows the text, on one row or wrapped over more.
  static bool said(const platform::Console& con, const std::string& text) {
    std::string shown;
    // The rows are joined with nothing between them, so a text that fills one row to its last
    // column reads on in the next.
    for (int row = 11; row <= 24; ++row)
      shown += con.row_text(row);
    return shown.find(text) != std::string::npos;
  }
  bool said(const std::string& text) const { return said(fake.console, text); }
};

TEST_F(SharingTest, LiveGoodBlocksArePostedWithTheStationAndTheirTimes) {
  testing_support::HttpServer server;
  program.settings.sids_url = server.url();
  // Both values are negative to show that the sign becomes a letter: -33.9 is posted as 33.9000S
  // and -18.5 as 18.5000W, with four decimals.
  site.latitude = -33.9;
  site.longitude = -18.5;
  driver::start_sharing(fake.console, program, site);
  ASSERT_NE(program.sharing.sharer, nullptr) << fake.console.dump();
  EXPECT_TRUE(said("Sharing frames with " + server.url() + " as DL1ABC.")) << fake.console.dump();
  EXPECT_TRUE(std::filesystem::exists(driver::SPOOL_FILE_NAME));

  const std::int32_t t = fake.clock.now_ms;
  line.arrive(Q1, t + 1000);
  line.arrive(X1, t + 3000);  // unrecognised: not a frame of the satellite's
  line.arrive(L1, t + 12000);
  run();
  // Two requests are enough to catch a posted X1: it arrives between the other two, so it would
  // take the second place in the list compared below.
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(frames_posted(server), (std::vector<std::string>{frame_hex(Q1), frame_hex(L1)}));
  const auto fields = testing_support::form_fields(server.requests()[0].body);
  // A vector of pairs and not a map, so the comparison also fixes the order of the fields and
  // fails on an extra one.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"noradID", "19216"},
      {"source", "DL1ABC"},
      {"timestamp", "2026-12-23T10:00:00.000Z"},  // its last byte less its time on the line
      {"frame", frame_hex(Q1)},
      {"locator", "longLat"},
      {"longitude", "18.5000W"},
      {"latitude", "33.9000S"},
      {"version", ZAVOR_VERSION},
  };
  EXPECT_EQ(fields, expected);
  // The server may have the request before the sharer has taken in the answer and counted the
  // frame as sent, hence the wait.
  EXPECT_TRUE(eventually([&] { return program.sharing.sharer->status().waiting == 0; }));
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures") << "the screen went on";
}

TEST_F(SharingTest, ReplayedBlocksAreNotShared) {
  testing_support::HttpServer server;
  program.settings.sids_url = server.url();
  dir.write("capture.bin", Q1 + L1);
  // The replay has to be open before start_sharing, which sees from it that there is nothing live
  // to share.
  driver::open_replay_file(fake.console, program.replay, "capture.bin");
  driver::start_sharing(fake.console, program, site);
  EXPECT_EQ(program.sharing.sharer, nullptr) << "a replay sets no sharer up";
  EXPECT_FALSE(std::filesystem::exists(driver::SPOOL_FILE_NAME));

  // Nor does one that is there take the replayed blocks.
  program.sharing.sharer = std::make_unique<sids::Sharer>(
      sids::Station{server.url(), "DL1ABC", 19216, 50.81, 8.77, "1.0"}, "replay.sids");
  ASSERT_TRUE(program.sharing.sharer->start());
  fake.keys.press_spaced("FF", 5000);
  run();
  // Without this check the zero counts below would also pass if the replay had never reached its
  // blocks.
  EXPECT_TRUE(program.blocks.block_seen[BLOCK_L]) << "both blocks were shown";
  const sids::Status status = program.sharing.sharer->status();
  EXPECT_EQ(status.waiting, 0u);
  EXPECT_EQ(status.sent, 0u);
  // The sharer is stopped before the server's list is read, so no late post can arrive after the
  // check.
  program.sharing.sharer->stop();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SharingTest, WithACaptureTheSpoolIsBesideIt) {
  testing_support::HttpServer server;
  program.settings.sids_url = server.url();
  // The spool takes the capture's whole name with .sids added, here received.cap.sids, and the
  // default spool is then not created.
  program.settings.capture_path = "received.cap";
  driver::start_sharing(fake.console, program, site);
  ASSERT_NE(program.sharing.sharer, nullptr) << fake.console.dump();
  EXPECT_TRUE(std::filesystem::exists("received.cap.sids"));
  EXPECT_FALSE(std::filesystem::exists(driver::SPOOL_FILE_NAME));
}

TEST_F(SharingTest, FramesLeftByAnEarlierRunAreSaidAndSent) {
  {
    testing_support::ClosedPort down;
    // The closed port keeps both frames in the spool. The sharer must be gone by the end of this
    // scope, since start_sharing below opens the same spool and is refused while another holds it.
    sids::Sharer earlier(sids::Station{down.url(), "DL1ABC", 19216, 50.81, 8.77, "1.0"},
                         driver::SPOOL_FILE_NAME);
    ASSERT_TRUE(earlier.start());
    const auto received = std::chrono::system_clock::now();
    ASSERT_TRUE(earlier.submit(std::vector<std::uint8_t>(Q1.begin(), Q1.end()), received));
    ASSERT_TRUE(earlier.submit(std::vector<std::uint8_t>(L1.begin(), L1.end()), received));
  }
  testing_support::HttpServer server;
  program.settings.sids_url = server.url();
  driver::start_sharing(fake.console, program, site);
  EXPECT_TRUE(said("2 frames of an earlier run wait in zavor.sids.")) << fake.console.dump();
  // The main loop is not run here: start_sharing alone sets the old frames going, in their order,
  // and to the address of the new settings, not the one they were submitted under.
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(frames_posted(server), (std::vector<std::string>{frame_hex(Q1), frame_hex(L1)}));
}

// A bad setting keeps only the sharing from starting: it is said in light
// red and the start-up goes on.
TEST_F(SharingTest, ABadSettingIsSaidAndNothingIsShared) {
  testing_support::HttpServer server;
  const struct {
    const char* name;
    std::function<void(Settings&)> set;
    const char* warning;
  } rows[] = {
      {"no_callsign", [](Settings& s) { s.callsign.clear(); },
       "Warning : Frames are not shared: a callsign is needed to share frames."},
      {"not_http", [](Settings& s) { s.sids_url = "ftp://example.org/"; },
       "Warning : Frames are not shared: the SiDS address must begin with http:// or https://."},
      {"address_cut",
       [](Settings& s) {
         s.sids_url.clear();
         s.sids_url_cut = true;
       },
       "Warning : Frames are not shared: the SIDS address is longer than a line of ZAVOR.CFG "
       "holds."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own console, so its warning starts in the first row of the data window,
    // where the colour is checked.
    testing_support::FakePlatform fresh;
    driver::Program p{fresh.machine};
    p.settings.sids_url = server.url();
    p.settings.callsign = "DL1ABC";
    // Called last, on settings that would otherwise work, so the one thing it spoils is the reason
    // for the refusal.
    row.set(p.settings);
    screen::select_data_window(fresh.console);
    driver::start_sharing(fresh.console, p, site);
    EXPECT_EQ(p.sharing.sharer, nullptr);
    EXPECT_TRUE(said(fresh.console, row.warning)) << fresh.console.dump();
    // Column 1 of row 11 is the first cell of the data window.
    EXPECT_EQ(fresh.console.cell(1, 11).text_colour(), platform::LIGHT_RED);
  }
  // A spool that another program holds.
  sids::Sharer other(sids::Station{server.url(), "DL1ABC", 19216, 50.81, 8.77, "1.0"},
                     driver::SPOOL_FILE_NAME);
  // This sharer holds the spool until the test ends. Only the start of the warning is compared
  // below, not the reason.
  ASSERT_TRUE(other.start());
  program.settings.sids_url = server.url();
  driver::start_sharing(fake.console, program, site);
  EXPECT_EQ(program.sharing.sharer, nullptr);
  EXPECT_TRUE(said("Warning : Frames are not shared: ")) << fake.console.dump();
}

TEST_F(SharingTest, AFailingServerIsWarnedOfOnceAndTheFramesWait) {
  testing_support::ClosedPort down;
  program.settings.sids_url = down.url();
  driver::start_sharing(fake.console, program, site);
  ASSERT_NE(program.sharing.sharer, nullptr);
  // A frame of before has found the server down.
  ASSERT_TRUE(program.sharing.sharer->submit(std::vector<std::uint8_t>(Q1.begin(), Q1.end()),
                                             std::chrono::system_clock::now()));
  // The main loop runs in virtual time and could be over before a real connection has failed, so
  // the failure is awaited before it starts.
  ASSERT_TRUE(eventually([&] { return program.sharing.sharer->status().failing; }));

  line.arrive(Q1, fake.clock.now_ms + 1000);
  run();
  const std::string warned = fake.console.row_text(25);
  // Searching backwards from position 0 can match only at the start, so this asks whether the row
  // begins with the text.
  EXPECT_EQ(warned.rfind("Warning : SiDS (not shared: ", 0), 0u) << warned;
  EXPECT_EQ(fake.console.cell(1, 25).text_colour(), platform::LIGHT_RED);
  EXPECT_NE(warned.find(')'), std::string::npos);
  EXPECT_EQ(warned.back(), ' ') << "the warning ends before the last column";

  line.arrive(L1, fake.clock.now_ms + 1000);
  run();
  EXPECT_EQ(fake.console.cell(1, 25).text_colour(), platform::LIGHT_GREY)
      << "the next block took the line back, and the warning is not said again";
  // Three frames: the one submitted by hand, then Q1 and L1 from the line.
  EXPECT_EQ(program.sharing.sharer->status().waiting, 3u) << "every frame waits for the server";
  EXPECT_TRUE(program.blocks.block_seen[BLOCK_L]);
  EXPECT_EQ(fake.console.text_at(35, 11, 12), "Temperatures");
}

}  // namespace
