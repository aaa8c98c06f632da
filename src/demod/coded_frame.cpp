#include "demod/coded_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "demod/viterbi.h"

extern "C" {
#include <fec.h>
}

namespace demod {

namespace {

// Sizes as indices.
constexpr std::size_t FRAME_SYMBOLS = CODED_FRAME_SYMBOLS;
constexpr std::size_t ROWS = 65;
constexpr std::size_t ROW_SYMBOLS = 80;
constexpr std::size_t RS_BYTES = 320;  // two codewords, byte 2 i + c is codeword c's byte i
constexpr std::size_t CODEWORD_BYTES = 160;
constexpr std::size_t CODEWORD_DATA = 128;
constexpr int RS_PAD = 255 - static_cast<int>(CODEWORD_BYTES);  // the (255,223) code shortened
constexpr int RS_PARITY = 32;
constexpr std::size_t DATA_BITS = 8 * RS_BYTES;  // into the convolutional encoder
constexpr std::size_t TAIL_BITS = ViterbiDecoder::TAIL_BITS;
constexpr std::size_t CODE_SYMBOLS = 2 * (DATA_BITS + TAIL_BITS);
static_assert(CODE_SYMBOLS + ROWS <= FRAME_SYMBOLS);
static_assert(ROWS * ROW_SYMBOLS == FRAME_SYMBOLS);

constexpr bool parity(unsigned x) {
  bool odd = false;
  for (; x != 0; x &= x - 1)
    odd = !odd;
  return odd;
}

// The sync vector as +1/-1 (a 1 positive): 7-bit Fibonacci generator, taps
// 0x48, from 0x7F, bit 6 taken out before each step.
constexpr std::array<float, ROWS> make_sync() {
  std::array<float, ROWS> sync{};
  unsigned state = 0x7F;
  for (float& s : sync) {
    s = ((state >> 6) & 1) != 0 ? 1.0F : -1.0F;
    state = ((state << 1) | (parity(state & 0x48) ? 1 : 0)) & 0x7F;
  }
  return sync;
}

constexpr std::array<float, ROWS> SYNC = make_sync();

// The scrambler's sequence: 8-bit Fibonacci generator, taps 0x95, from
// 0xFF, bit 7 taken out before each step, most significant bit first.
constexpr std::array<std::uint8_t, RS_BYTES> make_scrambler() {
  std::array<std::uint8_t, RS_BYTES> sequence{};
  unsigned state = 0xFF;
  for (std::uint8_t& byte : sequence) {
    for (int i = 0; i < 8; ++i) {
      byte = static_cast<std::uint8_t>((byte << 1) | ((state >> 7) & 1));
      state = ((state << 1) | (parity(state & 0x95) ? 1 : 0)) & 0xFF;
    }
  }
  return sequence;
}

constexpr std::array<std::uint8_t, RS_BYTES> SCRAMBLER = make_scrambler();

// Channel place of code symbol k inside the frame: row k mod 65, column
// 1 + k div 65 (column 0 holds the sync vector).
constexpr std::size_t place(std::size_t k) {
  return (k % ROWS) * ROW_SYMBOLS + 1 + k / ROWS;
}

// Soft symbols for the Viterbi decoder: 0 a sure 0, 255 a sure 1, 128
// nothing known. A symbol of the frame's RMS size maps this far from 128,
// which leaves room for the noise's peaks before clipping.
constexpr float RMS_LEVEL = 40;

// Symbols over which the signal's local power is measured (0.2 s): short
// against a spin's fades, long enough to average the noise.
constexpr std::size_t SMOOTHING = 80;

// A byte whose confidence (byte_confidence) is under this share of the
// frame's mean was lost in a gap: it is an erasure on the second try. This
// pays only where the symbols carry nothing at all (the chain gave zeros);
// under spin fading in noise it was measured to change nothing. At most
// MAX_ERASURES per codeword, so that half the code's redundancy is left to
// check the result (a codeword of noise then almost never decodes).
constexpr double FADED = 0.1;
constexpr std::size_t MAX_ERASURES = 16;

// Rows on either side of a row whose sync symbols vote on its sign. The
// carrier loop can slip half a turn inside a frame, and the code symbols
// carry no differential code: every symbol after the slip comes inverted.
// Seven sync symbols outvote the noise on one of them, and a slip is found
// to within a row, which the code then corrects.
constexpr std::size_t SIGN_SPAN = 3;

// The slipped path's costs, in sync symbols of the signal's RMS size, where
// the signal has its mean power: a change of offset by one symbol, or of
// sign. Each scales with the local power's share of the mean to the power
// CHANGE_POWER (change_weights), so that the path changes freely in a
// fade's null, where the chain loses the carrier and the clock and takes
// them up again at another phase and a symbol off, and hardly ever where
// the signal is strong; in a frame under deep fades (FADED_ROWS of its
// rows under NULL_SHARE of the mean power) they cost FADED_SCALE times as
// much, for there the stretches between the nulls must hold together. On
// the chain's own symbols under 20 dB spin fades at 8 dB per data bit,
// with each frame's start given and the bars below lifted, the scaled
// costs decoded 41 frames of 60 (18 with a cost of 2 throughout); without
// fades, a symbol lost in a frame at 4 dB is followed as often as with 2.
constexpr double SLIP_COST = 4;
constexpr double TURN_COST = 4;
constexpr double CHANGE_POWER = 1.5;
constexpr double NULL_SHARE = 0.5;
constexpr double FADED_ROWS = 0.2;
constexpr double FADED_SCALE = 2;
// Offsets a row's place may change by from the row before.
constexpr std::size_t MAX_STEP = 1;
// A path that changes more often than this, or whose sync symbols agree
// less than SLIPPED_SYNC and SYNC_PER_CHANGE for each change it makes, is
// one that noise or a block's data drew: the path is free to follow them
// where the signal is weak, and the more it changes the better it agrees.
// A real frame slips and turns in its fades, under 20 dB fades at most
// about once a null (six nulls in a frame). On the chain's symbols under
// 20 dB fades at 7 dB per data bit, the paths drawn by noise came with 7
// to 9 changes at 0.65 to 0.7, the real frames' with 2 to 6 from 0.65 on:
// the bar passes nine in ten of the real frames' paths and one in three
// of the others (a flat 0.72 passed a real frame's path one time in two).
constexpr int MAX_CHANGES = 9;
constexpr double SLIPPED_SYNC = 0.54;
constexpr double SYNC_PER_CHANGE = 0.02;
// Nor is a path whose sync symbols agree less than this share of what they
// would if every one agreed: on a strong signal a real frame's agree all
// but in its nulls, while a path drawn by a block's data reaches some 0.7
// of it (and at 0.72 alone was decoded so often that the framer took ten
// times as long on strong data); in noise the bar costs nothing. In a
// frame under deep fades (faded_share) the weak rows of every null agree
// only by chance, and the bar comes down to FADED_AGREEING_SHARE. Under
// 20 dB fades at 7 dB per data bit, 0.75 in place of 0.8 decoded 3 more
// frames of 160 (141) with the stretches moved, at a tenth more time.
constexpr double AGREEING_SHARE = 0.85;
constexpr double FADED_AGREEING_SHARE = 0.75;
// A path that fails is tried again with each of its stretches erased in
// turn (erase_stretches) only when its sync symbols agree this much better
// than the bar: each such try costs up to four decodes per stretch, twice
// that with the pairs. Most paths that come so far were drawn by noise or
// a block's data: under 20 dB fades at 7 dB per data bit, of the paths
// erased at a bar of 0.02 two in three were such, and 0.04 left out three
// in five of them, and four of 53 real frames' paths (none that decoded
// only so).
constexpr double STRETCH_SYNC = 0.04;
// A path whose stretches erased fail is tried with its stretches moved
// (move_stretches) only from this far over the bar: each stretch costs
// five decodes. Under 20 dB fades at 7 dB per data bit, every path that
// decoded only so came from 0.065 on, while half of those tried were
// under 0.06; with a null every second, 3 frames of 120 came under it.
// Nor in a frame not under deep fades (faded_share under 1): without
// nulls the sync symbols place every stretch, and the paths that come so
// far on a strong signal were drawn by a block's data, which then took
// twice the framer's time.
constexpr double MOVE_SYNC = 0.06;
// A slipped path is looked for only where the frame's first rows stand
// in their places: their sync symbols correlate this well (HEAD_SYNC),
// either all with one sign or, split in two parts of at least SPLIT_ROWS
// at a null (a row there under NULL_SHARE of the head's mean power), each
// with its own (the sizes of the two correlations summed, SPLIT_SYNC).
// Ten rows take 2 s, a spin's half, so that a head has at most one null
// in it, and under deep fades often a turn at it. The correlation must
// also come to HEAD_SHARE of what it would if every sync symbol agreed
// (SPLIT_SHARE when split): on strong data the bars alone pass many
// starts. Without the nulls' condition and at 0.65 for one sign as well,
// the search over the rows took four times the framer's time on noise in
// a build without optimisation (too slow for live input there). Under
// 20 dB fades at 8 dB per data bit, 33 frames of 60 were decoded from the
// chain's own symbols (6 with a head of one sign only, and changes that
// cost alike everywhere).
constexpr std::size_t HEAD_ROWS = 10;
constexpr std::size_t SPLIT_ROWS = 3;
constexpr double HEAD_SYNC = 0.55;
constexpr double SPLIT_SYNC = 0.55;
// A head of one sign with a null in it (a row under NULL_SHARE of the
// head's mean power) comes to WEAK_HEAD_SHARE: the weak rows agree only by
// chance. Under 20 dB fades at 7 dB per data bit, this and SPLIT_SHARE at
// 0.7 in place of 0.75 took the frames decoded from 140 of 160 to 145,
// in as much time; with a null every second, 67 of 120 to 71.
constexpr double HEAD_SHARE = 0.7;
constexpr double SPLIT_SHARE = 0.7;
constexpr double WEAK_HEAD_SHARE = 0.6;

using Symbols = std::vector<float>;
using Decided = std::array<std::uint8_t, RS_BYTES>;

// Each row's power: the sum of its symbols' squares.
using RowPowers = std::array<double, ROWS>;

RowPowers row_powers(const float* start) {
  RowPowers power{};
  for (std::size_t row = 0; row < ROWS; ++row) {
    for (std::size_t i = row * ROW_SYMBOLS; i < (row + 1) * ROW_SYMBOLS; ++i)
      power[row] += static_cast<double>(start[i]) * start[i];
  }
  return power;
}

// How much a change of the rows' place or sign costs at the start of each
// row, against where the signal has its mean power: the local power (over
// the row before and the row itself) as a share of the frame's, to the
// power CHANGE_POWER, and FADED_SCALE times that in a frame under deep
// fades. Row 0 has none.
// How deeply faded a frame is: 0 without nulls, 1 from FADED_ROWS of its
// rows under NULL_SHARE of the mean power on.
double faded_share(const RowPowers& power) {
  double total = 0;
  for (const double p : power)
    total += p;
  int nulls = 0;
  for (const double p : power)
    nulls += p < NULL_SHARE * total / ROWS ? 1 : 0;
  return std::min(1.0, nulls / (FADED_ROWS * ROWS));
}

std::array<float, ROWS> change_weights(const RowPowers& power) {
  double total = 0;
  for (const double p : power)
    total += p;
  std::array<float, ROWS> weight{};
  if (!(total > 0)) return weight;
  const double faded = faded_share(power);
  const double scale = 1 + (FADED_SCALE - 1) * faded;
  static_assert(CHANGE_POWER == 1.5);
  for (std::size_t row = 1; row < ROWS; ++row) {
    const double share = (power[row - 1] + power[row]) / (2 * total / ROWS);
    weight[row] = static_cast<float>(scale * share * std::sqrt(share));
  }
  return weight;
}

std::uint8_t quantize(float x) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(128.0F + x), 0L, 255L));
}

using Codeword = std::array<std::uint8_t, CODEWORD_BYTES>;

// Decodes a codeword in place: the corrections it needed, or -1. The
// decoder's own failure report is trusted; beyond that, a result that took
// more than the code can correct (2 errors + erasures <= 32) is dropped.
int decode_codeword(Codeword& codeword, const std::vector<int>& erasures) {
  std::array<int, RS_PARITY> positions{};
  std::copy(erasures.begin(), erasures.end(), positions.begin());
  const int erased = static_cast<int>(erasures.size());
  const int count = decode_rs_8(codeword.data(), positions.data(), erased, RS_PAD);
  if (count < 0) return -1;
  const auto corrected = std::span(positions).first(static_cast<std::size_t>(count));
  const auto errors = std::count_if(corrected.begin(), corrected.end(), [&](int position) {
    return std::find(erasures.begin(), erasures.end(), position) == erasures.end();
  });
  if (2 * errors + erased > RS_PARITY) return -1;
  return count;
}

// Spin fading: the signal's amplitude A changes along the frame, the
// noise's power N stays. The best soft value for the decoder is A x / N,
// so a faded symbol weighs little even though its noise is as large as
// any: the result holds A x. N comes from the M2M4 estimate of each row
// (BPSK's signal power S = sqrt((3 M2^2 - M4) / 2), noise M2 - S), the
// median over the rows; A^2 from the local power around each symbol less
// N. ebn0 gets the mean A^2 over N, per data bit. Empty when there is no
// signal at all.
Symbols weigh_by_fade(const Symbols& x, double& ebn0) {
  std::array<double, ROWS> row_noise{};
  for (std::size_t row = 0; row < ROWS; ++row) {
    double m2 = 0, m4 = 0;
    for (std::size_t i = row * ROW_SYMBOLS; i < (row + 1) * ROW_SYMBOLS; ++i) {
      const double square = static_cast<double>(x[i]) * x[i];
      m2 += square;
      m4 += square * square;
    }
    m2 /= ROW_SYMBOLS;
    m4 /= ROW_SYMBOLS;
    row_noise[row] = m2 - std::sqrt(std::max(0.0, (3 * m2 * m2 - m4) / 2));
  }
  std::vector<double> power(FRAME_SYMBOLS + 1, 0.0);  // running sums of x^2
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i)
    power[i + 1] = power[i] + static_cast<double>(x[i]) * x[i];
  if (!(power.back() > 0)) return {};
  // A clean signal has no noise to measure: 40 dB below the signal stands for it.
  std::nth_element(row_noise.begin(), row_noise.begin() + ROWS / 2, row_noise.end());
  const double noise = std::max(row_noise[ROWS / 2], 1e-4 * power.back() / FRAME_SYMBOLS);

  Symbols weighted(FRAME_SYMBOLS);
  double signal = 0;  // mean A^2
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i) {
    const std::size_t from = i > SMOOTHING / 2 ? i - SMOOTHING / 2 : 0;
    const std::size_t to = std::min(FRAME_SYMBOLS, i + SMOOTHING / 2 + 1);
    const double local = (power[to] - power[from]) / static_cast<double>(to - from);
    const double a2 = std::max(0.0, local - noise);
    signal += a2 / FRAME_SYMBOLS;
    weighted[i] = static_cast<float>(std::sqrt(a2)) * x[i];
  }
  if (!(signal > 0)) return {};
  ebn0 = signal / (2 * noise) * CODED_FRAME_SYMBOLS / CODED_DATA_BITS;
  return weighted;
}

// Confidence of each byte: a bit is known only through the 14 code
// symbols it enters (its own pair and the 6 pairs after it), so a bit
// whose 14 symbols all faded is lost whatever the decoder does. A byte's
// confidence is that of its worst bit: the mean size of those symbols,
// against the frame's.
std::vector<double> byte_confidence(const Symbols& code) {
  std::vector<double> running(CODE_SYMBOLS + 1, 0.0);  // sums of |x| before k
  for (std::size_t k = 0; k < CODE_SYMBOLS; ++k)
    running[k + 1] = running[k] + std::abs(code[k]);
  const double mean = running.back() / CODE_SYMBOLS;
  constexpr std::size_t SPAN = 2 * (TAIL_BITS + 1);
  std::vector<double> confidence(RS_BYTES);
  for (std::size_t j = 0; j < RS_BYTES; ++j) {
    double worst = running.back();
    for (std::size_t b = 8 * j; b < 8 * j + 8; ++b)
      worst = std::min(worst, running[2 * b + SPAN] - running[2 * b]);
    confidence[j] = worst / SPAN / mean;
  }
  return confidence;
}

// The bytes of codeword c (0 or 1) lost in a gap, the worst first, at most
// MAX_ERASURES.
std::vector<int> faded_bytes(const std::vector<double>& confidence, std::size_t c) {
  std::vector<int> faded;
  for (std::size_t i = 0; i < CODEWORD_BYTES; ++i) {
    if (confidence[2 * i + c] < FADED) faded.push_back(static_cast<int>(i));
  }
  const auto of = [&](int i) { return confidence[2 * static_cast<std::size_t>(i) + c]; };
  std::sort(faded.begin(), faded.end(), [&](int a, int b) { return of(a) < of(b); });
  if (faded.size() > MAX_ERASURES) faded.resize(MAX_ERASURES);
  return faded;
}

// Turns back the rows that came inverted after a slip of the carrier's
// phase: each row takes the sign of its neighbours' sync symbols. False
// when no row needed it.
bool turn_back_inverted_rows(Symbols& x) {
  std::array<double, ROWS> agreement{};
  for (std::size_t row = 0; row < ROWS; ++row)
    agreement[row] = static_cast<double>(SYNC[row]) * x[row * ROW_SYMBOLS];
  bool turned = false;
  for (std::size_t row = 0; row < ROWS; ++row) {
    const std::size_t from = row > SIGN_SPAN ? row - SIGN_SPAN : 0;
    const std::size_t to = std::min(ROWS, row + SIGN_SPAN + 1);
    double vote = 0;
    for (std::size_t r = from; r < to; ++r)
      vote += agreement[r];
    if (vote >= 0) continue;
    turned = true;
    for (std::size_t i = row * ROW_SYMBOLS; i < (row + 1) * ROW_SYMBOLS; ++i)
      x[i] = -x[i];
  }
  return turned;
}

// The decoder's decisions sent again: the decided (scrambled) bytes through
// the convolutional code and the interleaver, with the sync vector, as +1/-1
// at each channel place (0 at the three unused ones). Written here rather
// than shared with the modulator, so that a fault in one shows against the
// other; libfec has no encoder for this code's symbol order.
constexpr unsigned POLY_A = 0x4F;
constexpr unsigned POLY_B = 0x6D;  // sent inverted

Symbols decided_symbols(const Decided& bytes) {
  Symbols d(FRAME_SYMBOLS, 0.0F);
  for (std::size_t row = 0; row < ROWS; ++row)
    d[row * ROW_SYMBOLS] = SYNC[row];
  unsigned state = 0;
  for (std::size_t bit = 0; bit < DATA_BITS + TAIL_BITS; ++bit) {
    const unsigned in = bit < DATA_BITS ? (bytes[bit / 8] >> (7 - bit % 8)) & 1U : 0U;
    state = ((state << 1) | in) & 0x7F;
    d[place(2 * bit)] = parity(state & POLY_A) ? 1.0F : -1.0F;
    d[place(2 * bit + 1)] = parity(state & POLY_B) ? -1.0F : 1.0F;
  }
  return d;
}

// How well decisions sent again agree with the symbols they came from.
double agreement(const Symbols& x, const Symbols& d) {
  double sum = 0;
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i)
    sum += static_cast<double>(x[i]) * d[i];
  return sum;
}

// Symbols over which the decided symbols measure the signal's local signed
// gain, either side: short against the carrier's wander and the fades,
// long enough that the noise leaves the gain's sign alone (0.1 s).
constexpr std::size_t GAIN_SPAN = 20;
// Re-decodes from the decisions of the pass before, at most.
constexpr int REDECODES = 3;

// Each symbol weighed by the signal's local signed gain as the decisions
// tell it, g = mean of d x around it: a stretch the carrier's phase turned
// half a turn comes with g < 0 and is turned back, one where the phase
// wanders or fades weighs less, one with no signal at all nothing. The
// best soft value for the decoder is g x / N; N is the same for all.
Symbols weigh_by_decisions(const Symbols& x, const Symbols& d) {
  std::vector<double> running(FRAME_SYMBOLS + 1, 0.0);  // sums of d x before i
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i)
    running[i + 1] = running[i] + static_cast<double>(d[i]) * x[i];
  Symbols weighted(FRAME_SYMBOLS);
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i) {
    const std::size_t from = i > GAIN_SPAN ? i - GAIN_SPAN : 0;
    const std::size_t to = std::min(FRAME_SYMBOLS, i + GAIN_SPAN + 1);
    const double gain = (running[to] - running[from]) / static_cast<double>(to - from);
    weighted[i] = static_cast<float>(gain) * x[i];
  }
  return weighted;
}

// A change of a row's place or sign against the row before, as the
// decisions see it, in the sizes of the symbols where the signal has its
// mean power (scaled as the slipped path's costs): about one noise
// deviation of a row's 80 symbols summed, two under deep fades.
constexpr double REALIGN_COST = 8;

// The frame's symbols with each row where it came, its place and sign those
// under which its 80 symbols agree best with the decisions, a change from
// the row before costing REALIGN_COST (a Viterbi search over the rows as in
// try_slipped, which has only the sync symbols). Reads from `start` on, as
// far as `before` symbols before it and `after` past the frame. The
// agreement of the rows chosen goes to `agreed`.
Symbols realign(const float* start, std::size_t before, std::size_t after, const Symbols& d,
                double rms, double& agreed) {
  constexpr std::size_t MAX = CodedFramer::MAX_SLIP;
  constexpr std::size_t OFFSETS = 2 * MAX + 1;
  constexpr std::size_t STATES = 2 * OFFSETS;  // sign (0 as it came) * OFFSETS + offset
  constexpr double NONE = -1e300;
  auto readable = [&](std::size_t row, std::size_t offset) {
    return row * ROW_SYMBOLS + offset + before >= MAX &&
           (row + 1) * ROW_SYMBOLS + offset <= FRAME_SYMBOLS + after + MAX;
  };
  auto row_at = [&](std::size_t row, std::size_t offset) {
    return start + static_cast<std::ptrdiff_t>(row * ROW_SYMBOLS + offset) -
           static_cast<std::ptrdiff_t>(MAX);
  };
  const std::array<float, ROWS> weight = change_weights(row_powers(start));
  std::array<double, STATES> score{};
  std::array<std::array<std::uint8_t, STATES>, ROWS> from{};
  for (std::size_t row = 0; row < ROWS; ++row) {
    const double cost = REALIGN_COST * rms * weight[row];
    std::array<double, STATES> next{};
    for (std::size_t offset = 0; offset < OFFSETS; ++offset) {
      double value = NONE;
      if (readable(row, offset)) {
        const float* x = row_at(row, offset);
        value = 0;
        for (std::size_t i = 0; i < ROW_SYMBOLS; ++i)
          value += static_cast<double>(d[row * ROW_SYMBOLS + i]) * x[i];
      }
      for (std::size_t sign = 0; sign < 2; ++sign) {
        const std::size_t state = sign * OFFSETS + offset;
        const double own = value == NONE ? NONE : (sign == 0 ? value : -value);
        if (row == 0) {
          // The frame starts where it was found.
          next[state] = offset == MAX ? own : NONE;
          continue;
        }
        double best = NONE;
        std::size_t arg = state;
        for (std::size_t prior = 0; prior < STATES; ++prior) {
          const std::size_t prior_offset = prior % OFFSETS;
          if (prior_offset + 1 < offset || offset + 1 < prior_offset) continue;
          const double total = score[prior] - (prior_offset != offset ? cost : 0) -
                               (prior / OFFSETS != sign ? cost : 0);
          if (total > best) {
            best = total;
            arg = prior;
          }
        }
        next[state] = own == NONE || best == NONE ? NONE : best + own;
        from[row][state] = static_cast<std::uint8_t>(arg);
      }
    }
    score = next;
  }
  std::size_t state =
      static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  agreed = score[state];
  Symbols x(FRAME_SYMBOLS);
  for (std::size_t row = ROWS; row-- > 0;) {
    const float sign = state / OFFSETS == 0 ? 1.0F : -1.0F;
    const float* in = row_at(row, state % OFFSETS);
    for (std::size_t i = 0; i < ROW_SYMBOLS; ++i)
      x[row * ROW_SYMBOLS + i] = sign * in[i];
    state = from[row][state];
  }
  return x;
}

// A path through the rows as the slipped search gives it: each row's
// state, sign * SLIP_OFFSETS + offset (MAX_SLIP being none).
constexpr std::size_t SLIP_OFFSETS = 2 * CodedFramer::MAX_SLIP + 1;
using Path = std::array<std::size_t, ROWS>;

// The frame's symbols along a path, read from the symbols kept, the frame
// at the first of them (no row may start before it).
Symbols arrange(const float* kept, const Path& path) {
  Symbols x(FRAME_SYMBOLS);
  for (std::size_t row = 0; row < ROWS; ++row) {
    const std::size_t offset = path[row] % SLIP_OFFSETS;
    const float sign = path[row] / SLIP_OFFSETS == 0 ? 1.0F : -1.0F;
    const float* from_row = kept + row * ROW_SYMBOLS + offset - CodedFramer::MAX_SLIP;
    for (std::size_t i = 0; i < ROW_SYMBOLS; ++i)
      x[row * ROW_SYMBOLS + i] = sign * from_row[i];
  }
  return x;
}

// The slipped path goes wrong a whole stretch at a time: between two nulls
// the sync symbols of a few rows decide the stretch's place and sign, and
// in a weak stretch they decide them wrong now and then. A decode from it
// fails, and its decisions, wrong over the same code symbols, agree with
// the wrong stretch as well as with the right one: the decisions' realign
// never turns it back. A frame that failed is decoded again with each
// stretch in turn erased (zeros: the code takes a dozen rows lost), and
// from each such decode's decisions again as before, which then place the
// erased rows. The stretches end at the nulls (the weakest row of each run
// of rows under NULL_SHARE of the mean power) and where the path changes.
// Under 20 dB fades at 7 dB per data bit, on the chain's symbols, this
// took the frames decoded from 44 of 80 to 61. With the stretch turned
// over or moved a symbol either way in place of erased, 52; with two
// stretches erased at a time on top, 65, at four times the cost.
//
// The last stretch goes wrong more often than the others: nothing after it
// holds the path, and a clock that keeps slipping one way takes the last
// rows past MAX_SLIP. Two stretches wrong at once are mostly another and
// the last one, so the pairs tried are those: on 80 such frames they
// decoded as many as every pair did (62 to 65), at a sixth of the cost.
// (The decisions of the failed decode do not tell the wrong stretches:
// ranked by their agreement with them, the stretch whose erasure decoded
// came anywhere in the order.)
// Rows erased at once, at most: past this the code has too little left
// to make up for them.
constexpr std::size_t PAIRED_ROWS = 30;

// A stretch of rows, [first, second).
using Stretch = std::pair<std::size_t, std::size_t>;

// The stretches of a path: they end at the nulls (the weakest row of each
// run of rows under NULL_SHARE of the mean power) and where the path
// changes.
std::vector<Stretch> stretches_of(const Path& path, const RowPowers& power) {
  double total = 0;
  for (const double p : power)
    total += p;
  std::array<bool, ROWS + 1> cut{};
  cut[0] = cut[ROWS] = true;
  for (std::size_t row = 1; row < ROWS; ++row)
    cut[row] = path[row] != path[row - 1];
  const double weak = NULL_SHARE * total / ROWS;
  for (std::size_t row = 0; row < ROWS;) {
    if (!(power[row] < weak)) {
      ++row;
      continue;
    }
    std::size_t weakest = row;
    for (; row < ROWS && power[row] < weak; ++row)
      weakest = power[row] < power[weakest] ? row : weakest;
    cut[weakest] = true;
  }
  std::vector<Stretch> stretches;
  for (std::size_t from = 0; from < ROWS;) {
    std::size_t to = from + 1;
    while (!cut[to])
      ++to;
    stretches.emplace_back(from, to);
    from = to;
  }
  return stretches;
}

template <typename Decode>
bool erase_stretches(const float* kept, const Path& path, const RowPowers& power,
                     const Decode& decode) {
  const Symbols x = arrange(kept, path);
  const std::vector<Stretch> stretches = stretches_of(path, power);
  const auto erase = [](Symbols& symbols, const Stretch& stretch) {
    std::fill(symbols.begin() + static_cast<std::ptrdiff_t>(stretch.first * ROW_SYMBOLS),
              symbols.begin() + static_cast<std::ptrdiff_t>(stretch.second * ROW_SYMBOLS), 0.0F);
  };
  for (const auto& stretch : stretches) {
    Symbols erased = x;
    erase(erased, stretch);
    if (decode(erased)) return true;
  }
  const auto& last = stretches.back();
  for (std::size_t i = 0; i + 1 < stretches.size(); ++i) {
    const auto& other = stretches[i];
    if (other.second - other.first + last.second - last.first > PAIRED_ROWS) continue;
    Symbols erased = x;
    erase(erased, other);
    erase(erased, last);
    if (decode(erased)) return true;
  }
  return false;
}

// Moves a stretch may make: a symbol either way, turned over or not, or
// turned over in place.
struct Move {
  int offset;
  bool turn;
};
constexpr std::array<Move, 5> MOVES = {{{0, true}, {-1, true}, {1, true}, {-1, false}, {1, false}}};

// The path with the rows of a stretch moved, if they stay readable.
std::optional<Path> moved(const Path& path, const Stretch& stretch, const Move& move) {
  Path result = path;
  for (std::size_t row = stretch.first; row < stretch.second; ++row) {
    const auto offset = static_cast<int>(path[row] % SLIP_OFFSETS) + move.offset;
    // No row reads before the symbols kept: row 0 starts at the first.
    const int lowest = row == 0 ? static_cast<int>(CodedFramer::MAX_SLIP) : 0;
    if (offset < lowest || offset >= static_cast<int>(SLIP_OFFSETS)) return std::nullopt;
    const std::size_t sign = (path[row] / SLIP_OFFSETS) ^ (move.turn ? 1U : 0U);
    result[row] = sign * SLIP_OFFSETS + static_cast<std::size_t>(offset);
  }
  return result;
}

// What a decode of one arrangement gave: whether it decoded, and how well
// the decisions, sent again, agree with the symbols the decoder had.
struct Scored {
  bool decoded = false;
  double agreement = 0;
};

// The sync symbols of a weak stretch can choose a place a symbol off, and
// the sign with it (the symbols a place off match the sync vector by
// chance). Erasing that stretch alone is not enough where another is
// wrong too, and the decisions, wrong over both, agree with the wrong
// places. So a path whose erased stretches failed is tried with each
// stretch in turn moved (MOVES) and decoded: the move kept is the one
// whose decisions, sent again, agree best with the symbols, the
// decoder's own measure over the whole frame; a stretch moved as a whole
// is judged by the code, not by its few sync symbols. Each stretch moves
// from the path as the moves before it left it; the path so moved is
// decoded from its own decisions again, then its stretches are erased in
// turn. Under 20 dB fades at 7 dB per data bit, on the chain's symbols,
// this took the frames decoded from 131 of 160 to 138. Moved before they
// were erased, 3 of 60 frames that erasing decodes were lost at 6 and
// 12 dB. The code's parity checks (c_a * POLY_B + c_b * POLY_A = 0, each
// from its symbols' tanh) were tried as the judge: with some 16 % of the
// symbols wrong a check of ten symbols holds little more often than not,
// and they moved as many stretches the wrong way as the right one.
//
// The path as moved goes back in `path`.
template <typename Score, typename Decode>
bool move_stretches(const float* kept, Path& path, const RowPowers& power, const Score& score,
                    const Decode& redecode) {
  const Path found = path;
  double best = score(arrange(kept, path)).agreement;
  for (const Stretch& stretch : stretches_of(found, power)) {
    const Path before = path;
    for (const Move& move : MOVES) {
      const std::optional<Path> candidate = moved(before, stretch, move);
      if (!candidate) continue;
      const Scored scored = score(arrange(kept, *candidate));
      if (scored.decoded) {
        path = *candidate;
        return true;
      }
      if (scored.agreement > best) {
        best = scored.agreement;
        path = *candidate;
      }
    }
  }
  return path != found && (score(arrange(kept, path)).decoded || redecode());
}

// Where a decoded frame's first rows really start, in symbols after the
// first kept (0 to MAX_SLIP): a path from a start a few symbols early can
// decode once its first stretch was moved or erased, the code making up
// for it. The decisions, sent again, place the first stretch's rows.
std::size_t head_shift(const float* kept, const Path& path, const Decided& decided) {
  const Symbols d = decided_symbols(decided);
  std::size_t rows = 1;
  while (rows < ROWS && path[rows] == path[0])
    ++rows;
  const double sign = path[0] / SLIP_OFFSETS == 0 ? 1.0 : -1.0;
  std::size_t best = 0;
  double most = -std::numeric_limits<double>::infinity();
  for (std::size_t shift = 0; shift <= CodedFramer::MAX_SLIP; ++shift) {
    double agreement = 0;
    for (std::size_t i = 0; i < rows * ROW_SYMBOLS; ++i)
      agreement += static_cast<double>(d[i]) * kept[i + shift];
    if (sign * agreement > most) {
      most = sign * agreement;
      best = shift;
    }
  }
  return best;
}

}  // namespace

CodedFramer::CodedFramer()
    : viterbi_(std::make_unique<ViterbiDecoder>(DATA_BITS)),
      history_(2 * KEPT, 0.0F),
      power_(2 * KEPT, 0.0) {}

CodedFramer::~CodedFramer() = default;

void CodedFramer::reset() {
  std::fill(history_.begin(), history_.end(), 0.0F);
  std::fill(power_.begin(), power_.end(), 0.0);
  window_power_ = 0;
  symbols_ = 0;
  busy_until_ = 0;
  failed_.reset();
}

void CodedFramer::step(float soft, std::vector<Frame>& out) {
  if (!std::isfinite(soft)) soft = 0;
  const std::size_t at = static_cast<std::size_t>(symbols_) % KEPT;
  history_[at] = soft;
  history_[at + KEPT] = soft;
  // The power of the last row's worth of symbols: a running sum, summed
  // afresh once a row so that rounding never builds up.
  const float leaving = history_[(at + KEPT - ROW_SYMBOLS) % KEPT];
  window_power_ += static_cast<double>(soft) * soft - static_cast<double>(leaving) * leaving;
  if (symbols_ % static_cast<std::int64_t>(ROW_SYMBOLS) == 0) {
    window_power_ = 0;
    for (std::size_t i = 0; i < ROW_SYMBOLS; ++i) {
      const float x = history_[(at + KEPT - i) % KEPT];
      window_power_ += static_cast<double>(x) * x;
    }
  }
  power_[at] = window_power_;
  power_[at + KEPT] = window_power_;
  ++symbols_;
  // The symbols kept, oldest first; the last FRAME_SYMBOLS of them.
  const float* kept = history_.data() + (at + 1) % KEPT;
  const float* window = kept + MAX_SLIP;

  const std::int64_t first = symbols_ - CODED_FRAME_SYMBOLS;
  if (first >= busy_until_) try_whole(window, first, out);
  const std::int64_t oldest = symbols_ - static_cast<std::int64_t>(KEPT);
  if (oldest >= 0 && oldest >= busy_until_) try_slipped(kept, oldest, out);
  // A failed frame is told once no slipped path can still decode it.
  if (failed_ && (failed_->first_symbol < busy_until_ || oldest > failed_->first_symbol)) {
    if (failed_->first_symbol >= busy_until_) out.push_back(*failed_);
    failed_.reset();
  }
}

// The frame that ends with the newest symbol, its rows in their places.
void CodedFramer::try_whole(const float* window, std::int64_t first, std::vector<Frame>& out) {
  double correlation = 0;
  double energy = 0;
  for (std::size_t row = 0; row < ROWS; ++row) {
    const float x = window[row * ROW_SYMBOLS];
    correlation += static_cast<double>(SYNC[row]) * x;
    energy += static_cast<double>(x) * x;
  }
  if (!(energy > 0)) return;
  const double sync = correlation / std::sqrt(ROWS * energy);
  if (std::abs(sync) < TRY_SYNC) return;

  Frame frame;
  frame.first_symbol = first;
  frame.sync = std::abs(sync);
  frame.inverted = sync < 0;
  if (decode(window, frame.inverted, frame)) {
    // A frame cannot start inside one that decoded.
    busy_until_ = symbols_;
    failed_.reset();
    out.push_back(frame);
  } else if (frame.sync >= REPORT_SYNC && (!failed_ || frame.sync > failed_->sync)) {
    frame.data = {};
    frame.corrected = 0;
    failed_ = frame;
  }
}

// The frame that starts with the oldest symbol kept, its rows followed
// where they went: the chain can lose or gain a symbol in a deep fade or
// in a weak signal (its clock slips a chip, the pass after a fade joins a
// bit off) and its carrier can turn half a turn. Each row's sync symbol
// says where the row is and which way it came. A path through the rows
// (an offset within MAX_SLIP and a sign for each) is chosen to agree best
// with the sync vector, each change of offset or sign costing what a few
// rows of agreement are worth, so that noise in a fade alone does not
// move it. Only a path with a change is tried here; one without is the
// frame try_whole() saw.
void CodedFramer::try_slipped(const float* kept, std::int64_t first, std::vector<Frame>& out) {
  std::array<double, HEAD_ROWS + 1> running{};  // sums of the head's sync agreement before a row
  double head_energy = 0, head_size = 0;
  for (std::size_t row = 0; row < HEAD_ROWS; ++row) {
    const float x = kept[row * ROW_SYMBOLS];
    running[row + 1] = running[row] + static_cast<double>(SYNC[row]) * x;
    head_energy += static_cast<double>(x) * x;
    head_size += std::abs(x);
  }
  // The rows' powers from the windows kept with the symbols.
  const double* window_power = power_.data() + (kept - history_.data()) + ROW_SYMBOLS - 1;
  double head_power = 0;
  for (std::size_t row = 0; row < HEAD_ROWS; ++row)
    head_power += window_power[row * ROW_SYMBOLS];
  double head = running[HEAD_ROWS];
  double best = std::abs(head);
  bool split_best = false;
  for (std::size_t split = SPLIT_ROWS; split + SPLIT_ROWS <= HEAD_ROWS; ++split) {
    // Only at a null: the row before the split or the row after it weak.
    const double weaker =
        std::min(window_power[(split - 1) * ROW_SYMBOLS], window_power[split * ROW_SYMBOLS]);
    if (!(weaker < NULL_SHARE * head_power / HEAD_ROWS)) continue;
    const double both = std::abs(running[split]) + std::abs(running[HEAD_ROWS] - running[split]);
    if (both > best) {
      best = both;
      head = running[split];
      split_best = true;
    }
  }
  if (!(head_energy > 0) ||
      best < (split_best ? SPLIT_SYNC : HEAD_SYNC) * std::sqrt(HEAD_ROWS * head_energy))
    return;
  bool weak_head = false;
  for (std::size_t row = 0; row < HEAD_ROWS; ++row)
    weak_head = weak_head || window_power[row * ROW_SYMBOLS] < NULL_SHARE * head_power / HEAD_ROWS;
  const double share = split_best ? SPLIT_SHARE : weak_head ? WEAK_HEAD_SHARE : HEAD_SHARE;
  if (best < share * head_size) return;

  RowPowers power{};
  double energy = 0;
  for (std::size_t row = 0; row < ROWS; ++row) {
    power[row] = window_power[row * ROW_SYMBOLS];
    energy += power[row];
  }
  for (std::size_t i = FRAME_SYMBOLS; i < KEPT; ++i)
    energy += static_cast<double>(kept[i]) * kept[i];
  const double rms = std::sqrt(energy / KEPT);
  if (!(rms > 0)) return;
  const std::array<float, ROWS> weight = change_weights(power);

  // Viterbi over rows: state = sign and offset (0 .. 2 MAX_SLIP, MAX_SLIP
  // being none); the first row at offset none, with the head's sign. In
  // float and without branches: it runs on one start in some 25 of a
  // strong signal, and was a fifth of the chain's time in doubles.
  constexpr std::size_t OFFSETS = 2 * MAX_SLIP + 1;
  constexpr float NONE = -1e30F;
  // Each sign's scores in LANES lanes (offset i in lane i, the lanes past
  // the last offset held at NONE), one NONE before them: the shifted reads
  // need no bounds and the loops over lanes vectorise.
  constexpr std::size_t LANES = 12;
  static_assert(LANES >= OFFSETS + 1 && LANES % 4 == 0);
  using Lanes = std::array<float, LANES + 2>;  // [0] and [LANES + 1] NONE
  std::array<Lanes, 2> score{};
  for (Lanes& lanes : score)
    lanes.fill(NONE);
  // Where each state came from: 0 itself, 1 and 2 one offset less and more,
  // 3 to 5 the same from the other sign.
  std::array<std::array<std::array<std::uint8_t, OFFSETS>, 2>, ROWS> from{};
  const std::size_t head_sign = head > 0 ? 0 : 1;
  const auto scale = static_cast<float>(1 / rms);
  score[head_sign][1 + MAX_SLIP] = std::abs(kept[0]) * scale;
  auto symbol = [&](std::size_t row, std::size_t offset) {
    return static_cast<double>(kept[row * ROW_SYMBOLS + offset - MAX_SLIP] * scale);
  };
  static_assert(MAX_STEP == 1);
  for (std::size_t row = 1; row < ROWS; ++row) {
    const float* at = kept + row * ROW_SYMBOLS - MAX_SLIP;
    const float sync = SYNC[row] * scale;
    const float slip_cost = static_cast<float>(SLIP_COST) * weight[row];
    const float turn_cost = static_cast<float>(TURN_COST) * weight[row];
    const float both_cost = slip_cost + turn_cost;
    // Plain arrays and pointers, and no calls in the loops: they vectorise,
    // and a build without optimisation stays quick enough for live input.
    float value[LANES];
    for (std::size_t i = 0; i < LANES; ++i)
      value[i] = sync * at[i];
    std::array<Lanes, 2> next{};
    for (std::size_t sign = 0; sign < 2; ++sign) {
      // Lane i is at [i + 1].
      const float* own = score[sign].data();
      const float* other = score[1 - sign].data();
      const float sign_value = sign == 0 ? 1.0F : -1.0F;
      float best[LANES];
      float result[LANES];
      for (std::size_t i = 0; i < LANES; ++i) {
        const float side = own[i] > own[i + 2] ? own[i] : own[i + 2];
        const float other_side = other[i] > other[i + 2] ? other[i] : other[i + 2];
        float b = own[i + 1];
        const float slipped = side - slip_cost;
        b = slipped > b ? slipped : b;
        const float turned = other[i + 1] - turn_cost;
        b = turned > b ? turned : b;
        const float both = other_side - both_cost;
        b = both > b ? both : b;
        best[i] = b;
        result[i] = b + sign_value * value[i];
      }
      // The first of the candidates that gave the best (as above).
      std::int32_t code[LANES];
      for (std::size_t i = 0; i < LANES; ++i) {
        std::int32_t arg = other[i + 2] - both_cost == best[i] ? 5 : 0;
        arg = other[i] - both_cost == best[i] ? 4 : arg;
        arg = other[i + 1] - turn_cost == best[i] ? 3 : arg;
        arg = own[i + 2] - slip_cost == best[i] ? 2 : arg;
        arg = own[i] - slip_cost == best[i] ? 1 : arg;
        code[i] = own[i + 1] == best[i] ? 0 : arg;
      }
      std::copy(result, result + LANES, next[sign].begin() + 1);
      for (std::size_t i = 0; i < OFFSETS; ++i)
        from[row][sign][i] = static_cast<std::uint8_t>(code[i]);
      next[sign][0] = NONE;
      for (std::size_t i = OFFSETS; i < LANES + 1; ++i)
        next[sign][1 + i] = NONE;
    }
    score = next;
  }
  std::size_t best_sign = 0, best_offset = 0;
  for (std::size_t sign = 0; sign < 2; ++sign) {
    for (std::size_t offset = 0; offset < OFFSETS; ++offset) {
      if (score[sign][1 + offset] > score[best_sign][1 + best_offset]) {
        best_sign = sign;
        best_offset = offset;
      }
    }
  }
  // The path as states: sign * OFFSETS + offset.
  std::array<std::size_t, ROWS> path{};
  for (std::size_t row = ROWS; row-- > 0;) {
    path[row] = best_sign * OFFSETS + best_offset;
    if (row == 0) break;
    const std::uint8_t code = from[row][best_sign][best_offset];
    if (code >= 3) best_sign = 1 - best_sign;
    if (code == 1 || code == 4) --best_offset;
    if (code == 2 || code == 5) ++best_offset;
  }
  int changes = 0;
  double correlation = 0, path_energy = 0, path_size = 0;
  for (std::size_t row = 0; row < ROWS; ++row) {
    if (row > 0 && path[row] != path[row - 1]) ++changes;
    const std::size_t sign = path[row] / OFFSETS, offset = path[row] % OFFSETS;
    const double x = symbol(row, offset);
    correlation += (sign == 0 ? 1.0 : -1.0) * SYNC[row] * x;
    path_energy += x * x;
    path_size += std::abs(x);
  }
  const double sync = correlation / std::sqrt(ROWS * path_energy);
  if (changes == 0 || changes > MAX_CHANGES) return;
  const double bar = SLIPPED_SYNC + SYNC_PER_CHANGE * changes;
  if (sync < bar) return;
  const double agreeing =
      AGREEING_SHARE - (AGREEING_SHARE - FADED_AGREEING_SHARE) * faded_share(power);
  if (sync < agreeing * path_size / std::sqrt(ROWS * path_energy)) return;

  const Symbols x = arrange(kept, path);
  Frame frame;
  frame.first_symbol = first;
  frame.sync = sync;
  frame.inverted = head_sign == 1;
  Decided decided{};
  const Source source{kept, 0, MAX_SLIP};
  const auto decode_erased = [&](const Symbols& erased) {
    return decode_symbols(erased, frame, decided) || redecode(source, frame, decided);
  };
  const auto judge = [&](const Symbols& arranged) {
    Scored scored;
    const Symbols weighted = weigh_by_fade(arranged, frame.ebn0);
    if (weighted.empty()) return scored;
    scored.decoded = decode_weighted(weighted, frame, decided);
    scored.agreement = agreement(weighted, decided_symbols(decided));
    return scored;
  };
  const auto decide_again = [&] { return redecode(source, frame, decided); };
  const auto decode_stretches = [&] {
    if (erase_stretches(kept, path, power, decode_erased)) return true;
    const Path found = path;
    if (sync < bar + MOVE_SYNC || faded_share(power) < 1) return false;
    return move_stretches(kept, path, power, judge, decide_again) ||
           (path != found && erase_stretches(kept, path, power, decode_erased));
  };
  if (!decode_symbols(x, frame, decided) && !redecode(source, frame, decided) &&
      !(sync >= bar + STRETCH_SYNC && decode_stretches()))
    return;
  frame.first_symbol = first + static_cast<std::int64_t>(head_shift(kept, path, decided));
  const std::size_t last_offset = path[ROWS - 1] % OFFSETS;
  busy_until_ = first + static_cast<std::int64_t>(FRAME_SYMBOLS + last_offset) -
                static_cast<std::int64_t>(MAX_SLIP);
  failed_.reset();
  out.push_back(frame);
}

bool CodedFramer::decode(const float* window, bool inverted, Frame& frame) {
  // The symbols in the order sent, with the sign of the sync vector; the
  // rows inverted by a slip of the carrier's phase are turned back only on
  // a second try, so that a frame without a slip never depends on the vote.
  const float sign = inverted ? -1.0F : 1.0F;
  Symbols x(window, window + FRAME_SYMBOLS);
  for (float& value : x)
    value *= sign;
  Decided decided{};
  if (decode_symbols(x, frame, decided)) return true;
  if (turn_back_inverted_rows(x) && decode_symbols(x, frame, decided)) return true;
  return redecode({window, MAX_SLIP, 0}, frame, decided);
}

bool CodedFramer::redecode(const Source& source, Frame& frame, Decided& decided) {
  // Decision-directed: the last decode's bits, sent again, give every
  // symbol a sign it should have. They find each row's place and sign far
  // better than its one sync symbol, and then the signal's gain around
  // each symbol: a frame the voting, the slipped path or the fade's
  // weights got wrong in places then decodes on the next pass. Each pass
  // starts from the last one's bits, for as long as they agree better
  // with what came.
  double energy = 0;
  for (std::size_t i = 0; i < FRAME_SYMBOLS; ++i)
    energy += static_cast<double>(source.start[i]) * source.start[i];
  const double rms = std::sqrt(energy / FRAME_SYMBOLS);
  if (!(rms > 0)) return false;
  double agreed = -std::numeric_limits<double>::infinity();
  for (int pass = 0; pass < REDECODES; ++pass) {
    const Symbols d = decided_symbols(decided);
    double now = 0;
    const Symbols x = realign(source.start, source.before, source.after, d, rms, now);
    if (!(now > agreed)) return false;
    agreed = now;
    if (decode_weighted(weigh_by_decisions(x, d), frame, decided)) return true;
  }
  return false;
}

bool CodedFramer::decode_symbols(const Symbols& x, Frame& frame, Decided& decided) {
  const Symbols weighted = weigh_by_fade(x, frame.ebn0);
  return !weighted.empty() && decode_weighted(weighted, frame, decided);
}

bool CodedFramer::decode_weighted(const Symbols& weighted, Frame& frame, Decided& decided) {
  // Deinterleaved.
  Symbols code(CODE_SYMBOLS);
  double m2 = 0;
  for (std::size_t k = 0; k < CODE_SYMBOLS; ++k) {
    code[k] = weighted[place(k)];
    m2 += static_cast<double>(code[k]) * code[k];
  }
  m2 /= CODE_SYMBOLS;
  if (!(m2 > 0)) return false;

  // The sent pair is 0x4F, then 0x6D inverted: the inverted symbol is turned back.
  const float scale = RMS_LEVEL / static_cast<float>(std::sqrt(m2));
  const std::span<std::uint8_t> symbols = viterbi_->symbols();
  for (std::size_t k = 0; k < CODE_SYMBOLS; k += 2) {
    symbols[k] = quantize(scale * code[k]);
    symbols[k + 1] = quantize(-scale * code[k + 1]);
  }
  viterbi_->decode(decided);
  std::array<std::uint8_t, RS_BYTES> bytes{};
  for (std::size_t i = 0; i < RS_BYTES; ++i)
    bytes[i] = decided[i] ^ SCRAMBLER[i];

  const std::vector<double> confidence = byte_confidence(code);
  frame.corrected = 0;
  for (std::size_t c = 0; c < 2; ++c) {
    Codeword codeword{};
    for (std::size_t i = 0; i < CODEWORD_BYTES; ++i)
      codeword[i] = bytes[2 * i + c];
    const Codeword received = codeword;
    int count = decode_codeword(codeword, {});
    if (count < 0) {
      const std::vector<int> faded = faded_bytes(confidence, c);
      if (!faded.empty()) {
        codeword = received;
        count = decode_codeword(codeword, faded);
      }
    }
    if (count < 0) return false;
    frame.corrected += count;
    for (std::size_t i = 0; i < CODEWORD_DATA; ++i)
      frame.data[2 * i + c] = codeword[i];
  }
  frame.ok = true;
  return true;
}

}  // namespace demod
