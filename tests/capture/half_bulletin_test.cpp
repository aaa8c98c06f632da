// zavor-demod's rule for a coded frame that decoded: a confirmation when its
// block arrived, a half bulletin only for a lost text bulletin, else nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "coded_frames.h"

namespace {

using demod_tool::CodedOutcome;
using demod_tool::TwinCheck;

zavor::Block block_of(const std::string& leading) {
  zavor::Block block;
  block.fill('x');
  std::copy(leading.begin(), leading.end(), block.begin());
  return block;
}

std::array<std::uint8_t, capture::FEC_FRAME_BYTES> first_half(const zavor::Block& block) {
  std::array<std::uint8_t, capture::FEC_FRAME_BYTES> half{};
  std::copy_n(block.begin(), half.size(), half.begin());
  return half;
}

TEST(HalfBulletins, KindOfTheLostBlockAndWhetherItsTwinArrived) {
  // The frame begins a second after its block's end.
  constexpr double BLOCK_AT = 100;
  constexpr double FRAME_AT = BLOCK_AT + TwinCheck::BLOCK_SECONDS + 1;
  const struct {
    const char* leading;
    bool arrived;
    CodedOutcome outcome;
  } rows[] = {
      {"L BULLETIN", false, CodedOutcome::HALF_BULLETIN},
      {"M MESSAGE", false, CodedOutcome::HALF_BULLETIN},
      {"N NEWS", false, CodedOutcome::HALF_BULLETIN},
      {"Q  HI, TELEMETRY", false, CodedOutcome::KEPT_BACK},
      {"Y  HI, TELEMETRY", false, CodedOutcome::KEPT_BACK},
      {"K Whole orbit", false, CodedOutcome::KEPT_BACK},
      {"no kind at all", false, CodedOutcome::KEPT_BACK},
      {"L BULLETIN", true, CodedOutcome::CONFIRMS},
      {"M MESSAGE", true, CodedOutcome::CONFIRMS},
      {"Q  HI, TELEMETRY", true, CodedOutcome::CONFIRMS},
      {"no kind at all", true, CodedOutcome::CONFIRMS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.leading << (row.arrived ? ", arrived" : ", lost"));
    const zavor::Block sent = block_of(row.leading);
    TwinCheck twins;
    // A block long before does not count as the twin's arrival.
    twins.block(block_of("L OLD"), BLOCK_AT - 30);
    if (row.arrived) twins.block(sent, BLOCK_AT);
    zavor::Block half{};
    EXPECT_EQ(twins.frame(first_half(sent), FRAME_AT, half), row.outcome);
    if (row.outcome == CodedOutcome::HALF_BULLETIN) {
      EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 256, half.begin()));
      EXPECT_TRUE(
          std::all_of(half.begin() + 256, half.end(), [](std::uint8_t c) { return c == ' '; }));
    }
  }
}

TEST(HalfBulletins, AnotherBlockJustBeforePassesNothing) {
  TwinCheck twins;
  twins.block(block_of("M OTHER"), 100);
  zavor::Block half{};
  EXPECT_EQ(
      twins.frame(first_half(block_of("M MESSAGE")), 100 + TwinCheck::BLOCK_SECONDS + 1, half),
      CodedOutcome::BLOCK_ARRIVED);
  // A block that began after the frame is no twin of it.
  TwinCheck later;
  later.block(block_of("M MESSAGE"), 120);
  EXPECT_EQ(later.frame(first_half(block_of("M MESSAGE")), 100, half), CodedOutcome::HALF_BULLETIN);
}

}  // namespace
