// The coded frames' Viterbi decoder against libfec's (its portable kernel,
// the decoder it replaces) on the modulator's encoder, which shares no code
// with either: clean blocks decode exactly, and in noise it decides as
// libfec does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "demod/viterbi.h"
#include "mod/coded_frame.h"

extern "C" {
#include <fec.h>
}

namespace {

constexpr std::size_t BYTES = mod::CODED_RS_BYTES;  // the frame's two codewords
constexpr std::size_t BITS = 8 * BYTES;
using Block = std::array<std::uint8_t, BYTES>;

Block random_block(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  Block block{};
  for (std::uint8_t& b : block)
    b = static_cast<std::uint8_t>(byte(random));
  return block;
}

// The code symbols sent (0x4F, then 0x6D inverted), +1 or -1, with Gaussian
// noise of this Es/N0 per channel symbol (none at infinity).
std::vector<float> channel(const Block& block, double esn0_db, std::mt19937& random) {
  const std::vector<std::uint8_t> code = mod::convolve(block);
  const double sigma = std::sqrt(1 / (2 * std::pow(10.0, esn0_db / 10)));
  std::normal_distribution<double> noise(0, sigma);
  std::vector<float> soft;
  for (std::uint8_t s : code)
    soft.push_back(static_cast<float>((s != 0 ? 1.0 : -1.0) + noise(random)));
  return soft;
}

// As the framer quantizes them: the RMS size to 40 from 128, the inverted
// symbol turned back.
std::vector<std::uint8_t> quantized(const std::vector<float>& soft) {
  double m2 = 0;
  for (float x : soft)
    m2 += static_cast<double>(x) * x / static_cast<double>(soft.size());
  const double scale = 40 / std::sqrt(m2);
  std::vector<std::uint8_t> q(soft.size());
  for (std::size_t k = 0; k < soft.size(); ++k) {
    const double x = (k % 2 == 0 ? scale : -scale) * soft[k];
    q[k] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + x), 0L, 255L));
  }
  return q;
}

Block decoded(demod::ViterbiDecoder& decoder, const std::vector<std::uint8_t>& symbols) {
  std::copy(symbols.begin(), symbols.end(), decoder.symbols().begin());
  Block out{};
  decoder.decode(out);
  return out;
}

struct LibfecDeleter {
  void operator()(void* viterbi) const { delete_viterbi27(viterbi); }
};

// libfec's defaults are 0x6D, then 0x4F: each pair goes in swapped.
Block libfec_decoded(void* viterbi, const std::vector<std::uint8_t>& symbols) {
  std::vector<std::uint8_t> swapped(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); k += 2) {
    swapped[k] = symbols[k + 1];
    swapped[k + 1] = symbols[k];
  }
  init_viterbi27(viterbi, 0);
  update_viterbi27_blk(viterbi, swapped.data(), static_cast<int>(BITS + 6));
  Block out{};
  chainback_viterbi27(viterbi, out.data(), static_cast<unsigned>(BITS), 0);
  return out;
}

using Kernel = demod::ViterbiDecoder::Kernel;

// Each kernel the processor runs: the widest, and the one without AVX2.
class ViterbiDecoderTest : public testing::TestWithParam<Kernel> {};

TEST_P(ViterbiDecoderTest, CleanBlocksDecodeExactly) {
  std::mt19937 random(3);
  demod::ViterbiDecoder decoder(BITS, GetParam());
  Block ones{};
  ones.fill(0xFF);
  for (const Block& block : {Block{}, ones, random_block(random), random_block(random)}) {
    EXPECT_EQ(decoded(decoder, quantized(channel(block, INFINITY, random))), block);
    // Symbols of no information in a stretch: the code bridges it.
    std::vector<std::uint8_t> symbols = quantized(channel(block, INFINITY, random));
    std::fill(symbols.begin() + 1000, symbols.begin() + 1008, 128);
    EXPECT_EQ(decoded(decoder, symbols), block);
  }
}

TEST_P(ViterbiDecoderTest, DecidesAsLibfecInNoise) {
  // From where every block comes out wrong in places (-2 dB per channel
  // symbol, 1 dB per data bit) to where nearly all come out right; the
  // same decoder block after block, as the framer uses it. Both keep full
  // metrics and break ties alike, so every bit is the same.
  constexpr int BLOCKS = 100;
  std::mt19937 random(11);
  demod::ViterbiDecoder decoder(BITS, GetParam());
  const std::unique_ptr<void, LibfecDeleter> libfec(create_viterbi27(static_cast<int>(BITS)));
  for (const double esn0_db : {-2.0, -1.0, 0.0, 1.0, 2.0, 3.0}) {
    int differ = 0, wrong = 0;
    for (int n = 0; n < BLOCKS; ++n) {
      const Block block = random_block(random);
      const std::vector<std::uint8_t> symbols = quantized(channel(block, esn0_db, random));
      const Block theirs = libfec_decoded(libfec.get(), symbols);
      differ += decoded(decoder, symbols) != theirs ? 1 : 0;
      wrong += theirs != block ? 1 : 0;
    }
    EXPECT_EQ(differ, 0) << esn0_db << " dB: " << wrong << " of the blocks wrong";
    if (esn0_db < 0) {
      EXPECT_GT(wrong, BLOCKS / 4) << esn0_db << " dB";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ViterbiDecoderTest,
                         testing::Values(Kernel::WIDEST, Kernel::NARROW));

}  // namespace
