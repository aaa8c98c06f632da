// The capture format: kind letters by leading text, the block splitter, the
// times lines, and the writer that keeps capture and times file line for
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "support/temp_dir.h"

namespace {

using namespace capture;

using testing_support::contents;

// Fills the whole block first and then lays leading over its start, cut at the block's end if
// longer, so every byte is defined.
zavor::Block block_of(const std::string& leading, char fill) {
  zavor::Block block;
  block.fill(static_cast<std::uint8_t>(fill));
  std::copy_n(leading.begin(), std::min(leading.size(), block.size()), block.begin());
  return block;
}

TEST(Reading, BlocksByLeadingTextInTableOrder) {
  // The ? cases are mostly near misses: one blank instead of two, a small q, a CR instead of the
  // blank after L, or a text that stops short of "K Whole".
  const struct {
    const char* leading;
    char kind;
  } cases[] = {{"Q  HI,", 'Q'}, {"Y  HI,", 'Y'},  {"L ", 'L'},  {"N ", 'N'},
               {"M ", 'M'},     {"K Whole", 'K'}, {"K W", '?'}, {"Q HI,", '?'},
               {"q  HI,", '?'}, {"", '?'},        {"L\r", '?'}};
  for (const auto& c : cases) {
    zavor::Block block;
    block.fill('x');
    // strlen leaves out the NUL, so a short leading text is followed by x and the empty one gives
    // a block of x only.
    std::copy_n(c.leading, std::strlen(c.leading), block.begin());
    EXPECT_EQ(kind_letter(block), c.kind) << c.leading;
  }
}

TEST(Reading, SplitterCutsPiecesOfAnySizeIntoBlocks) {
  // Three blocks and 100 bytes over, 1636 in all; each byte holds the number of the block it lies
  // in.
  std::vector<std::uint8_t> bytes(3 * zavor::BLOCK_SIZE + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i / zavor::BLOCK_SIZE);
  // 7 does not divide 512, so its pieces straddle the block ends; the last size hands over
  // everything in one call, which must yield all three blocks.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512}, bytes.size()}) {
    BlockSplitter splitter;
    std::vector<CaptureBlock> seen;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      splitter.feed(bytes.data() + at, std::min(piece, bytes.size() - at),
                    [&](const CaptureBlock& block) {
                      // The first and last byte both carry the block's number only if the cuts
                      // fall exactly on the block ends.
                      EXPECT_EQ((*block.bytes)[0], block.index) << piece;
                      EXPECT_EQ((*block.bytes)[511], block.index) << piece;
                      seen.push_back(block);
                    });
    }
    ASSERT_EQ(seen.size(), 3u) << piece;
    EXPECT_EQ(seen[2].offset, 1024u);
    EXPECT_EQ(splitter.pending_bytes(), 100u) << piece;
  }
}

TEST(Reading, TimeLines) {
  // Invalid lines carry 0 in the last two fields, which are not compared. 2000 is a leap year,
  // being divisible by 400, and 1999 is not, so only the first has a 29 February.
  const struct {
    const char* line;
    bool valid;
    std::int64_t unix_seconds;
    char kind;
  } cases[] = {
      {"1994-08-21T08:02:14Z Q", true, 777456134, 'Q'},
      {"1970-01-01T00:00:00Z ?", true, 0, '?'},
      {"2000-02-29T23:59:59Z L", true, 951868799, 'L'},
      {"1999-02-29T00:00:00Z L", false, 0, 0},  // no such day
      {"1994-13-01T00:00:00Z Q", false, 0, 0},
      {"1994-08-21T24:00:00Z Q", false, 0, 0},
      {"1994-08-21T08:02:14Z X", false, 0, 0},  // no such kind
      {"1994-08-21T08:02:14Z", false, 0, 0},
      {"1994-08-21 08:02:14Z Q", false, 0, 0},
      {"1994-08-21T08:02:14Z Q ", false, 0, 0},
      {"+994-08-21T08:02:14Z Q", false, 0, 0},
      {"", false, 0, 0},
      {"1994-08-21T08:02:14Z L half", true, 777456134, 'L'},
      {"1994-08-21T08:02:14Z L half ", false, 0, 0},
      {"1994-08-21T08:02:14Z L halt", false, 0, 0},
      {"1994-08-21T08:02:14Z L  half", false, 0, 0},
  };
  for (const auto& c : cases) {
    const std::optional<BlockTime> time = parse_time_line(c.line);
    ASSERT_EQ(time.has_value(), c.valid) << c.line;
    if (!time) continue;
    EXPECT_EQ(time->unix_seconds, c.unix_seconds) << c.line;
    EXPECT_EQ(time->kind, c.kind) << c.line;
    EXPECT_EQ(time->iso, std::string(c.line).substr(0, 20)) << c.line;
    EXPECT_EQ(time->half, std::string_view(c.line).ends_with(" half")) << c.line;
  }
}

TEST(Writing, HalfBulletinsAndCodedFramesBesideTheCapture) {
  testing_support::TempDir dir;
  Writer capture;
  Writer frames;
  ASSERT_TRUE(capture.open("day.cap")) << capture.error();
  ASSERT_TRUE(frames.open(fec_path("day.cap"))) << frames.error();
  std::array<std::uint8_t, FEC_FRAME_BYTES> frame{};
  frame.fill('m');
  std::copy_n("M MESSAGE", 9, frame.begin());
  // The same frame goes to both files: frames takes it bare, while capture takes it padded with
  // blanks to a full block by half_block and marked as half by the last argument.
  EXPECT_TRUE(frames.write_frame(frame, {1994, 8, 21, 8, 0, 1}));
  EXPECT_TRUE(capture.write(half_block(frame), {1994, 8, 21, 8, 0, 1}, true));
  capture.close();
  frames.close();
  EXPECT_EQ(contents("day.cap.fec"), std::string(frame.begin(), frame.end()));
  EXPECT_EQ(contents("day.cap.fec.times"), "1994-08-21T08:00:01Z M\n");
  EXPECT_EQ(contents("day.cap"),
            std::string(frame.begin(), frame.end()) + std::string(FEC_FRAME_BYTES, ' '));
  EXPECT_EQ(contents("day.cap.times"), "1994-08-21T08:00:01Z M half\n");

  // Read back as records of a frame each, every one a half block.
  BlockSplitter splitter(FEC_FRAME_BYTES);
  // The frame file twice over gives two records, so the second one shows that offsets advance by
  // one frame.
  const std::string bytes = contents("day.cap.fec") + contents("day.cap.fec");
  std::vector<CaptureBlock> seen;
  std::vector<zavor::Block> blocks;
  splitter.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                [&](const CaptureBlock& block) {
                  seen.push_back(block);
                  // block.bytes only points at the contents, so they are copied during the call
                  // instead of being read through the pointer afterwards.
                  blocks.push_back(*block.bytes);
                });
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].offset, FEC_FRAME_BYTES);
  EXPECT_EQ(seen[1].kind, 'M');
  EXPECT_EQ(blocks[1], half_block(frame));
}

TEST(Writing, BlocksAreAddedAfterWhatIsThereWithOneTimeLineEach) {
  testing_support::TempDir dir;
  // One block with its one time line, so the two files start out in step.
  dir.write("night.cap", std::string(zavor::BLOCK_SIZE, 'k'));
  dir.write("night.cap.times", "1994-08-21T07:59:00Z ?\n");
  Writer writer;
  ASSERT_TRUE(writer.open("night.cap")) << writer.error();
  EXPECT_TRUE(writer.write(block_of("Q  HI, AO-13", 'q'), {1994, 8, 21, 8, 0, 1}));
  // A leading K alone does not make the kind K, so the time line expected for this block ends in a
  // question mark.
  EXPECT_TRUE(writer.write(block_of("K orbit", 'o'), {1994, 8, 21, 8, 0, 12}));
  writer.close();
  const std::string bytes = contents("night.cap");
  ASSERT_EQ(bytes.size(), 3 * zavor::BLOCK_SIZE);
  EXPECT_EQ(bytes.substr(zavor::BLOCK_SIZE, 12), "Q  HI, AO-13");
  EXPECT_EQ(contents("night.cap.times"),
            "1994-08-21T07:59:00Z ?\n"
            "1994-08-21T08:00:01Z Q\n"
            "1994-08-21T08:00:12Z ?\n");
}

TEST(Writing, OnlyRegularFilesAreOpened) {
  testing_support::TempDir dir;
  std::filesystem::create_directory("folder.cap");
  std::filesystem::create_directory("times_folder.cap.times");
  // failing is the path that error_path must name. In the second case the capture path is free and
  // only its times path is taken by a directory, yet the writer must not count as open. /dev/null
  // exists but is a device, not a regular file.
  const struct {
    const char* path;
    const char* failing;
  } cases[] = {
      {"folder.cap", "folder.cap"},
      {"times_folder.cap", "times_folder.cap.times"},
      {"/dev/null", "/dev/null"},
      {"no-such-dir/x.cap", "no-such-dir/x.cap"},
  };
  for (const auto& c : cases) {
    Writer writer;
    EXPECT_FALSE(writer.open(c.path)) << c.path;
    EXPECT_FALSE(writer.is_open()) << c.path;
    EXPECT_EQ(writer.error_path(), c.failing) << c.path;
    EXPECT_FALSE(writer.error().empty()) << c.path;
  }
}

}  // namespace
