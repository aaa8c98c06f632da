#include "demod/bit_equaliser.h"

#include <complex>
// liquid.h takes std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>

namespace demod {

namespace {

// The means follow the last LEARN_BITS bits (about 5 s, half a block): a
// shape is the station's and stays, and the noise in a faster measure
// would cost square chips more than shaped chips gain.
constexpr double LEARN_BITS = 2048;
// The taps are put to work once this many bits have been learned from:
// over fewer the measured channel wanders by more than a square chip's
// whole echo.
constexpr std::int64_t SETTLE_BITS = 1024;
// The taps are formed anew every this many bits.
constexpr std::int64_t REFRESH_BITS = 256;
// A floor under the noise, against the signal's own power: without noise
// (a test's signal) the measured channel alone leaves the taps undefined.
constexpr double NOISE_FLOOR = 1e-3;
// The noise's measure at lags other than 0, from a few hundred bits, is not
// exact enough to be taken as it is: taps formed on it chase its errors.
// Each part's own noise is weighted up by this against them.
constexpr double NOISE_LOAD = 0.1;
// Keeps the channel's measure defined while the data hold one pattern.
constexpr double DATA_FLOOR = 1e-3;
// The taps on every part take over from those on the plain soft values
// where they gain this much more, and give back where less than OFF_DB.
constexpr double ON_DB = 0.1, OFF_DB = 0.05;
// The taps on the plain soft values take over from the plain soft value
// where they gain this much, and give back where less than ECHO_OFF_DB.
constexpr double ECHO_ON_DB = 0.01, ECHO_OFF_DB = -0.01;
// The decisions are fed back where they give a signal to noise ratio per
// bit over FEEDBACK_SNR (a ratio of 10, 10 dB: one bit in 1,000 wrong) and
// gain this much over the taps on every part alone.
constexpr double FEEDBACK_SNR = 10;
constexpr double FEEDBACK_ON_DB = 0.05, FEEDBACK_OFF_DB = 0.02;

double level(double soft) {
  return soft > 0 ? 1.0 : -1.0;
}

// Solves a x = b for a symmetric positive definite a (n by n, row by row)
// by its Cholesky factor. Written here: liquid-dsp's general solver
// (Gauss-Jordan, pivoting) took a tenth of the chain's time, and its
// Cholesky factor reports a matrix that is not positive definite (one
// measured from noise can come out so) on the standard error.
template <std::size_t N>
bool solve_positive(const std::array<double, N * N>& a, const std::array<double, N>& b,
                    std::array<double, N>& x) {
  std::array<double, N * N> l{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = a[i * N + j];
      for (std::size_t k = 0; k < j; ++k)
        sum -= l[i * N + k] * l[j * N + k];
      if (i != j) {
        l[i * N + j] = sum / l[j * N + j];
      } else if (sum > 0 && std::isfinite(sum)) {
        l[i * N + i] = std::sqrt(sum);
      } else {
        return false;
      }
    }
  }
  std::array<double, N> y{};
  for (std::size_t i = 0; i < N; ++i) {
    double sum = b[i];
    for (std::size_t k = 0; k < i; ++k)
      sum -= l[i * N + k] * y[k];
    y[i] = sum / l[i * N + i];
  }
  for (std::size_t i = N; i-- > 0;) {
    double sum = y[i];
    for (std::size_t k = i + 1; k < N; ++k)
      sum -= l[k * N + i] * x[k];
    x[i] = sum / l[i * N + i];
  }
  return true;
}

// Taps' output through a model of N inputs (their products' means, and each
// input's mean with the bit): its signal to noise ratio.
template <std::size_t N>
double signal_to_noise(const std::array<double, N>& taps, const std::array<double, N * N>& model,
                       const std::array<double, N>& with_bit) {
  double signal_part = 0, power = 0;
  for (std::size_t x = 0; x < N; ++x) {
    signal_part += taps[x] * with_bit[x];
    for (std::size_t y = 0; y < N; ++y)
      power += taps[x] * model[x * N + y] * taps[y];
  }
  return signal_part * signal_part / std::max(power - signal_part * signal_part, 1e-30);
}

}  // namespace

double BitEqualiser::echo(int k) const {
  if (!settled_ || k < -SPAN || k > SPAN) return k == 0 ? 1.0 : 0.0;
  const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + SPAN);
  const double own = channel_[SPAN][0] - channel_[SPAN][1];
  return (channel_[at][0] - channel_[at][1]) / own;
}

// Some 400 products a bit: written over rows, so that a build without
// optimisation (the sanitizers') keeps up with live input too.
void BitEqualiser::learn(std::int64_t centre) {
  ++learned_;
  std::array<double, TAPS> around{};
  for (int k = 0; k < TAPS; ++k)
    around[static_cast<std::size_t>(k)] =
        decided_[static_cast<std::size_t>(centre + k - SPAN) % RING];
  const Parts parts = parts_of(centre);
  for (std::size_t a = 0; a < TAPS; ++a) {
    double* row = sums_.data[a].data();
    for (std::size_t b = 0; b < TAPS; ++b)
      row[b] += around[a] * around[b];
  }
  Parts residual = parts;
  for (std::size_t c = 0; c < PARTS; ++c) {
    double* row = sums_.cross[c].data();
    double predicted = 0;
    for (std::size_t k = 0; k < TAPS; ++k) {
      row[k] += parts[c] * around[k];
      predicted += channel_[k][c] * around[k];
    }
    residual[c] -= predicted;
  }
  residual_[static_cast<std::size_t>(centre) % RING] = residual;
  // The residuals count from the second block of bits, the first with a
  // measured channel.
  const bool measured = learned_ > REFRESH_BITS;
  for (std::size_t lag = 0; measured && lag < LAGS; ++lag) {
    const Parts& earlier =
        residual_[static_cast<std::size_t>(centre - static_cast<std::int64_t>(lag)) % RING];
    for (std::size_t a = 0; a < PARTS; ++a) {
      double* row = sums_.noise[lag][a].data();
      const double* later = residual.data();
      const double e = earlier[a];
      for (std::size_t b = 0; b < PARTS; ++b)
        row[b] += e * later[b];
    }
  }
  if (learned_ % REFRESH_BITS == 0) {
    fold();
    refresh();
  }
}

// The block's sums into the running means: a plain mean to start with, so
// that the measure settles within the first block.
void BitEqualiser::fold() {
  auto weight_after = [](std::int64_t bits) {
    return static_cast<double>(REFRESH_BITS) / std::min(static_cast<double>(bits), LEARN_BITS);
  };
  const double per_bit = 1.0 / static_cast<double>(REFRESH_BITS);
  double weight = weight_after(learned_);
  auto into = [&](auto& mean, auto& sum) {
    for (std::size_t i = 0; i < mean.size(); ++i) {
      for (std::size_t j = 0; j < mean[i].size(); ++j) {
        mean[i][j] += (sum[i][j] * per_bit - mean[i][j]) * weight;
        sum[i][j] = 0;
      }
    }
  };
  into(means_.data, sums_.data);
  into(means_.cross, sums_.cross);
  if (learned_ <= REFRESH_BITS) return;
  weight = weight_after(learned_ - REFRESH_BITS);
  for (std::size_t lag = 0; lag < LAGS; ++lag)
    into(means_.noise[lag], sums_.noise[lag]);
}

// The channel from the means (least squares over the decided bits), then
// the taps that take it out with the least mean square error (the Wiener
// solution for random data through that channel, in that noise), scaled
// so that a bit's soft value keeps its plain value's size.
void BitEqualiser::refresh() {
  std::array<double, TAPS * TAPS> data{};
  for (std::size_t a = 0; a < TAPS; ++a) {
    for (std::size_t b = 0; b < TAPS; ++b)
      data[a * TAPS + b] = means_.data[a][b] + (a == b ? DATA_FLOOR : 0.0);
  }
  for (std::size_t c = 0; c < PARTS; ++c) {
    std::array<double, TAPS> h{};
    if (!solve_positive<TAPS>(data, means_.cross[c], h)) return;
    for (std::size_t k = 0; k < TAPS; ++k)
      channel_[k][c] = h[k];
  }
  if (learned_ < SETTLE_BITS) return;

  // Input i * PARTS + c is part c of bit n + i - SPAN.
  std::array<double, INPUTS * INPUTS> r{};
  std::array<double, INPUTS> p{};
  auto signal = [&](std::ptrdiff_t m, std::size_t a, std::size_t b) {
    // The mean of part a of a bit times part b of the bit m before it.
    double sum = 0;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, -m); k < TAPS && k + m < TAPS; ++k)
      sum +=
          channel_[static_cast<std::size_t>(k)][a] * channel_[static_cast<std::size_t>(k + m)][b];
    return sum;
  };
  double trace = 0;
  for (std::size_t i = 0; i < TAPS; ++i) {
    for (std::size_t j = 0; j < TAPS; ++j) {
      for (std::size_t a = 0; a < PARTS; ++a) {
        for (std::size_t b = 0; b < PARTS; ++b) {
          const double noise = j >= i ? means_.noise[j - i][a][b] : means_.noise[i - j][b][a];
          r[(i * PARTS + a) * INPUTS + j * PARTS + b] =
              signal(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(j), a, b) + noise;
        }
      }
    }
    for (std::size_t a = 0; a < PARTS; ++a) {
      p[i * PARTS + a] = channel_[TAPS - 1 - i][a];
      trace += r[(i * PARTS + a) * (INPUTS + 1)];
    }
  }
  for (std::size_t x = 0; x < INPUTS; ++x)
    r[x * (INPUTS + 1)] += NOISE_FLOOR * trace / INPUTS;
  std::array<double, INPUTS* INPUTS> loaded = r;
  for (std::size_t x = 0; x < INPUTS; ++x)
    loaded[x * (INPUTS + 1)] += NOISE_LOAD * means_.noise[0][x % PARTS][x % PARTS];

  // Each set of taps judged through the model as measured (not the loaded
  // one): its signal to noise ratio.
  auto snr = [&](const std::array<double, INPUTS>& t) { return signal_to_noise<INPUTS>(t, r, p); };
  // The plain soft value; the taps on every part; and taps on the bits'
  // plain soft values alone, which measure with far less noise where the
  // channel holds little more than echoes of the real part.
  std::array<double, INPUTS> plain{};
  plain[SPAN * PARTS] = 1;
  plain[SPAN * PARTS + 1] = -1;
  std::array<double, INPUTS> full{};
  std::array<double, INPUTS> real{};
  std::array<double, TAPS * TAPS> reduced{};
  std::array<double, TAPS> reduced_p{}, reduced_w{};
  auto soft_of = [](std::size_t i, std::size_t j, const std::array<double, INPUTS * INPUTS>& m) {
    const std::size_t x = i * PARTS, y = j * PARTS;
    return m[x * INPUTS + y] - m[x * INPUTS + y + 1] - m[(x + 1) * INPUTS + y] +
           m[(x + 1) * INPUTS + y + 1];
  };
  for (std::size_t i = 0; i < TAPS; ++i) {
    reduced_p[i] = p[i * PARTS] - p[i * PARTS + 1];
    for (std::size_t j = 0; j < TAPS; ++j)
      reduced[i * TAPS + j] = soft_of(i, j, loaded);
  }
  const double own = channel_[SPAN][0] - channel_[SPAN][1];
  if (!(own > 0) || !solve_positive<INPUTS>(loaded, p, full) ||
      !solve_positive<TAPS>(reduced, reduced_p, reduced_w)) {
    settled_ = false;
    return;
  }
  for (std::size_t i = 0; i < TAPS; ++i) {
    real[i * PARTS] = reduced_w[i];
    real[i * PARTS + 1] = -reduced_w[i];
  }
  // The taps on every part again, with the bits decided before the bit as
  // inputs besides (input INPUTS + k is the bit k + 1 before): once decided
  // they are known, and their part need not be guessed from noisy chips.
  // Shaped chips' tails then cost the least: on raised-cosine chips of
  // roll-off 0.5 the linear taps alone fall 0.3 dB short of square chips.
  constexpr std::size_t EXTENDED = INPUTS + FEEDBACK;
  auto extend = [&](const std::array<double, INPUTS * INPUTS>& m) {
    std::array<double, EXTENDED * EXTENDED> e{};
    for (std::size_t x = 0; x < INPUTS; ++x)
      std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(x * INPUTS), INPUTS,
                  e.begin() + static_cast<std::ptrdiff_t>(x * EXTENDED));
    for (std::size_t k = 0; k < FEEDBACK; ++k) {
      const std::size_t d = INPUTS + k;
      e[d * EXTENDED + d] = 1 + DATA_FLOOR;
      // Part a of bit n + i - SPAN holds bit n - 1 - k through
      // channel_[2 SPAN - 1 - k - i][a].
      for (std::size_t i = 0; i < TAPS; ++i) {
        const auto at =
            static_cast<std::ptrdiff_t>(2 * SPAN - 1) - static_cast<std::ptrdiff_t>(k + i);
        if (at < 0 || at >= TAPS) continue;
        for (std::size_t a = 0; a < PARTS; ++a) {
          const std::size_t x = i * PARTS + a;
          e[x * EXTENDED + d] = e[d * EXTENDED + x] = channel_[static_cast<std::size_t>(at)][a];
        }
      }
    }
    return e;
  };
  const std::array<double, EXTENDED* EXTENDED> extended = extend(r);
  std::array<double, EXTENDED> extended_p{};
  std::copy(p.begin(), p.end(), extended_p.begin());
  std::array<double, EXTENDED> fed{};
  const bool fed_ok = solve_positive<EXTENDED>(extend(loaded), extended_p, fed);
  // Over few bits the measured channel takes in some of the noise as
  // echoes, and taps formed on it seem to gain about 10 log(1 + taps / bits)
  // more than they do: square chips would be equalised with taps made of
  // noise. Each set is judged with twice that margin.
  const double bits = std::min(static_cast<double>(learned_), LEARN_BITS);
  const double plain_snr = snr(plain);
  const double full_db = 10 * std::log10(snr(full) / plain_snr);
  const double real_db = 10 * std::log10(snr(real) / plain_snr);
  const double full_margin = full_db - 10 * std::log10(1 + 2 * INPUTS / bits);
  const double real_margin = real_db - 10 * std::log10(1 + 2 * TAPS / bits);
  // The taps on every part where they gain enough over the others; the
  // plain soft values' taps where those gain anything; the plain soft value
  // itself on square chips in a flat channel.
  settled_ = std::isfinite(full_margin) && std::isfinite(real_margin);
  const double over = full_margin - std::max(real_margin, 0.0);
  equalising_ = settled_ && (equalising_ ? over > OFF_DB : over > ON_DB);
  echoes_ = settled_ && (echoes_ ? real_margin > ECHO_OFF_DB : real_margin > ECHO_ON_DB);
  // The decisions fed back only where nearly all are right: a wrong one
  // adds its part to the next bit instead of taking it out.
  const double fed_ratio = fed_ok ? signal_to_noise<EXTENDED>(fed, extended, extended_p) : 0.0;
  const double fed_db = fed_ok ? 10 * std::log10(fed_ratio / plain_snr) : -1e9;
  const double fed_over = fed_db - full_db;
  feeding_back_ = equalising_ && fed_ratio > FEEDBACK_SNR &&
                  (feeding_back_ ? fed_over > FEEDBACK_OFF_DB : fed_over > FEEDBACK_ON_DB);
  std::array<double, INPUTS> fed_taps{};
  std::copy_n(fed.begin(), INPUTS, fed_taps.begin());
  const std::array<double, INPUTS>& chosen = feeding_back_ ? fed_taps
                                             : equalising_ ? full
                                             : echoes_     ? real
                                                           : plain;
  gain_db_ = feeding_back_ ? fed_db : equalising_ ? full_db : echoes_ ? real_db : 0.0;
  // Scaled so that a bit's soft value keeps its plain value's size.
  double gain = 0;
  for (std::size_t x = 0; x < INPUTS; ++x)
    gain += chosen[x] * p[x];
  if (!(gain > 0)) {
    settled_ = equalising_ = false;
    return;
  }
  for (std::size_t x = 0; x < INPUTS; ++x)
    taps_[x] = chosen[x] * own / gain;
  for (std::size_t k = 0; k < FEEDBACK; ++k)
    feedback_[k] = feeding_back_ ? fed[INPUTS + k] * own / gain : 0.0;
}

std::optional<BitDecision> BitEqualiser::step(const BitDecision& bit) {
  const std::int64_t newest = taken_++;
  const auto slot = static_cast<std::size_t>(newest) % RING;
  bits_[slot] = bit;
  parts_[slot] = {bit.chips[0].real(), bit.chips[1].real(), bit.chips[0].imag(),
                  bit.chips[1].imag(), bit.edges[0].real(), bit.edges[1].real(),
                  bit.edges[0].imag(), bit.edges[1].imag()};
  decided_[slot] = level(bit.soft);
  if (newest < SPAN) return std::nullopt;
  const std::int64_t n = newest - SPAN;
  BitDecision out = bits_[static_cast<std::size_t>(n) % RING];
  if (settled_) {
    double soft = 0;
    for (std::size_t i = 0; i < TAPS; ++i) {
      const Parts parts = parts_of(n + static_cast<std::int64_t>(i) - SPAN);
      for (std::size_t c = 0; c < PARTS; ++c)
        soft += taps_[i * PARTS + c] * parts[c];
    }
    // The bits before, as decided: taken out of this one.
    for (std::size_t k = 0; k < FEEDBACK && n > static_cast<std::int64_t>(k); ++k)
      soft += feedback_[k] *
              decided_[static_cast<std::size_t>(n - 1 - static_cast<std::int64_t>(k)) % RING];
    out.soft = static_cast<float>(soft);
    out.value = soft > 0;
  }
  decided_[static_cast<std::size_t>(n) % RING] = level(out.soft);
  // The bits around the one learned from are all decided as equalised. A
  // bit the carrier loop did not hold is most likely noise's, which would
  // pass for a weak channel.
  if (n >= 2 * SPAN && bits_[static_cast<std::size_t>(n - SPAN) % RING].locked) learn(n - SPAN);
  return out;
}

}  // namespace demod
