/*
 * Simulates transmissions, demodulates them and scores what comes back against what was sent. A
 * trial is cut into passes, each with its own seed, carrier, modulator and demodulator, and all of
 * them add to one result. Lists of trials run in forked child processes that return their results
 * through pipes, in the order of the trials. The impairment table lays such trials out as columns
 * of impairments by rows of Eb/N0 and derives its summary lines from them. Two closed formulas at
 * the end give the theoretical recovery rates to compare with.
 */
#include "recovery.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "demod/demod.h"
#include "mod/coded_frame.h"
#include "mod/modulator.h"

namespace bench {

namespace {

// CPU time of the calling thread, not wall time, so waiting for a core while other jobs run does
// not count against the demodulator.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

namespace {

// A block, a second's gap, its coded frame (13 s) and a second's gap.
constexpr double FEC_SECONDS_PER_BLOCK = 10.36 + 1 + 13 + 1;

// One pass: a few blocks on one carrier, drifting throughout.
void measure_pass(const Trial& trial, int blocks, std::uint64_t seed, Recovery& result) {
  // One generator gives the carrier first and the data after it, so equal seeds repeat a pass
  // exactly. An impairment with its own carrier band takes a further draw, which shifts the data
  // that follow.
  std::mt19937_64 random(seed);
  mod::Settings m;
  m.sample_rate = trial.sample_rate;
  m.carrier_hz = std::uniform_real_distribution<double>(demod::AUDIO_CARRIER_LOW_HZ + 100,
                                                        demod::AUDIO_CARRIER_HIGH_HZ - 100)(random);
  // The drift runs from below to above the carrier over the whole signal.
  const double seconds = blocks * (trial.fec ? FEC_SECONDS_PER_BLOCK : 10.4);
  // Starting half the total drift low centres the sweep on the carrier: at 3 Hz/s, ten blocks
  // without frames count as 104 s, so the offset runs from -156 Hz to about +156 Hz.
  m.offset_hz = -trial.drift_hz_per_s * seconds / 2;
  m.drift_hz_per_s = trial.drift_hz_per_s;
  m.clock_ppm = trial.clock_ppm;
  m.noise = true;
  m.ebn0_db = trial.ebn0_db;
  m.seed = seed;
  if (trial.impairment != nullptr) {
    if (trial.impairment->carrier_high_hz > 0) {
      m.carrier_hz = std::uniform_real_distribution<double>(
          trial.impairment->carrier_low_hz, trial.impairment->carrier_high_hz)(random);
    }
    // Applied after the trial's own settings, so the impairment wins where both set the same
    // field.
    trial.impairment->apply(m);
  }
  // A trial's fade overrides the impairment's, but zero leaves the impairment's fade in place.
  if (trial.fade_db > 0) m.fade_db = trial.fade_db;
  mod::Modulator modulator(m);
  demod::Demodulator demodulator({trial.sample_rate, demod::Input::AUDIO});

  std::vector<mod::Block> sent;
  std::vector<demod::Block> found;
  std::vector<demod::CodedFrame> coded;
  std::vector<mod::CodedData> coded_sent;
  std::vector<float> samples;
  std::uniform_int_distribution<int> byte(0, 255);
  // Only the demodulator's work lies between the two clock readings; making the signal is not
  // charged to it. The samples are cleared here because the modulator calls that follow fill the
  // same buffer again.
  auto demodulate = [&](bool last) {
    const double start = thread_seconds();
    demodulator.process(samples, found, coded);
    if (last) demodulator.finish(found, coded);
    result.seconds_taken += thread_seconds() - start;
    samples.clear();
  };
  for (int b = 0; b < blocks; ++b) {
    mod::Block block;
    for (std::uint8_t& x : block)
      x = static_cast<std::uint8_t>(byte(random));
    sent.push_back(block);
    // The lead-in comes once. Without coded frames, the blocks then follow each other with no gap.
    if (b == 0) modulator.gap(0.5, samples);
    modulator.block(block, samples);
    if (trial.fec) {
      modulator.gap(1, samples);
      // The frame carries the first bytes of the block just sent, and a copy is kept so that
      // decoded frames can be checked against it.
      mod::CodedData half{};
      std::copy_n(block.begin(), half.size(), half.begin());
      coded_sent.push_back(half);
      modulator.coded(mod::coded_frame(half), samples);
      modulator.gap(1, samples);
    }
    demodulate(false);
  }
  modulator.gap(0.5, samples);
  demodulate(true);

  result.sent += blocks;
  result.seconds_of_signal += modulator.time();
  for (const demod::Block& block : found) {
    if (!block.crc_ok) {
      ++result.crc_failures;
    } else if (std::find(sent.begin(), sent.end(), block.data) != sent.end()) {
      // A match with any block of this pass counts, whatever its position, and each reported block
      // is counted separately.
      ++result.recovered;
    } else {
      ++result.false_blocks;
    }
  }
  result.coded_sent += static_cast<int>(coded_sent.size());
  for (const demod::CodedFrame& frame : coded) {
    if (!frame.ok) {
      ++result.coded_failed;
    } else if (std::find(coded_sent.begin(), coded_sent.end(), frame.data) != coded_sent.end()) {
      ++result.coded_recovered;
    } else {
      ++result.coded_false;
    }
  }
}

}  // namespace

// Runs the trial in passes until its blocks are used up, the last pass taking the remainder: 25
// blocks without frames go as 10, 10 and 5. With no blocks to send, the result stays at its
// initial values.
Recovery measure(const Trial& trial) {
  // About 100 s a pass either way, so that the drift moves the carrier as
  // far with coded frames as without.
  const int BLOCKS_PER_PASS = trial.fec ? 4 : 10;
  Recovery result;
  for (int sent = 0, pass = 0; sent < trial.blocks; sent += BLOCKS_PER_PASS, ++pass) {
    // Pass seeds are the trial's seed times 1000 plus the pass number, so seed 7 gives 7000, 7001
    // and so on; neighbouring trial seeds share no pass seed below 1000 passes.
    measure_pass(trial, std::min(BLOCKS_PER_PASS, trial.blocks - sent),
                 trial.seed * 1000 + static_cast<std::uint64_t>(pass), result);
  }
  return result;
}

namespace {

// The columns of the impairment table, each at a setting a real station
// meets. The drift moves the carrier 156 Hz either way of where it was put
// over a pass of ten blocks.
constexpr Impairment IMPAIRMENTS[] = {
    {"clean", "the signal as sent", 0, 0, [](mod::Settings&) {}},
    {"passband", "300-2800 Hz audio filter, carrier 2300-2400 Hz: upper lobe's outside cut", 2300,
     2400,
     [](mod::Settings& m) {
       m.passband_low_hz = 300;
       m.passband_high_hz = 2800;
     }},
    {"pass+8k", "300-2800 Hz audio filter and through 8000 Hz, carrier 2300-2400 Hz", 2300, 2400,
     [](mod::Settings& m) {
       m.passband_low_hz = 300;
       m.passband_high_hz = 2800;
       // Filter and carrier band match the passband column, so the difference between the two
       // columns comes from the way through 8000 Hz.
       m.via_rate_hz = 8000;
     }},
    {"8k-edge", "through 8000 Hz and back, carrier 3000-3100 Hz: upper lobe's outside cut", 3000,
     3100, [](mod::Settings& m) { m.via_rate_hz = 8000; }},
    {"rc-0.5", "raised-cosine chips, roll-off 0.5", 0, 0,
     [](mod::Settings& m) {
       m.chips = mod::Chips::RAISED_COSINE;
       m.shape = 0.5;
     }},
    {"rc-1.0", "raised-cosine chips, roll-off 1.0", 0, 0,
     [](mod::Settings& m) {
       m.chips = mod::Chips::RAISED_COSINE;
       m.shape = 1.0;
     }},
    {"gauss-0.5", "Gaussian-filtered chips, BT 0.5", 0, 0,
     [](mod::Settings& m) {
       m.chips = mod::Chips::GAUSSIAN;
       m.shape = 0.5;
     }},
    {"phase-5deg", "phase noise 5 degrees rms", 0, 0,
     [](mod::Settings& m) { m.phase_noise_deg = 5; }},
    {"agc-15dB", "AGC steps of 15 dB", 0, 0, [](mod::Settings& m) { m.agc_step_db = 15; }},
    {"pump-6dB", "AGC pumping 6 dB", 0, 0, [](mod::Settings& m) { m.agc_pump_db = 6; }},
    {"fade-6dB", "spin fading 6 dB, a null every 2 s", 0, 0,
     [](mod::Settings& m) { m.fade_db = 6; }},
    {"fade-20dB", "spin fading 20 dB, a null every 2 s", 0, 0,
     [](mod::Settings& m) { m.fade_db = 20; }},
    {"wow-0.3%", "wow 0.3 % at 1 Hz", 0, 0,
     [](mod::Settings& m) {
       // Wow and flutter use the same two fields; the flutter entry below is smaller but faster.
       m.wow_percent = 0.3;
       m.wow_hz = 1;
     }},
    {"flut-0.1%", "flutter 0.1 % at 8 Hz", 0, 0,
     [](mod::Settings& m) {
       m.wow_percent = 0.1;
       m.wow_hz = 8;
     }},
    {"hum-50Hz", "50 Hz hum and harmonics as strong as the carrier", 0, 0,
     [](mod::Settings& m) { m.hum_hz = 50; }},
    {"clip-3dB", "clipped 3 dB above the rms", 0, 0,
     [](mod::Settings& m) {
       m.clip = true;
       m.clip_db = 3;
     }},
};

// One entry of the table; column and row are indices into the vectors given to measure_cells.
struct Cell {
  std::size_t column;
  std::size_t row;
  Recovery result;
};

// Cells and trials are filled in step, column by column, so results[i] belongs to cells[i]. With
// four rows, column 1 and row 2 is at index 6.
std::vector<Cell> measure_cells(const ImpairmentTable& table,
                                const std::vector<const Impairment*>& columns,
                                const std::vector<double>& rows) {
  std::vector<Cell> cells;
  std::vector<Trial> trials;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      cells.push_back({c, r, {}});
      // The copy keeps the base trial's seed and block count, so cells differ only in Eb/N0 and
      // impairment.
      Trial trial = table.trial;
      trial.ebn0_db = rows[r];
      trial.impairment = columns[c];
      trials.push_back(trial);
    }
  }
  const std::vector<Recovery> results = measure_each(trials, table.jobs);
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i].result = results[i];
  return cells;
}

// The energy per bit the signal itself brings to the demodulator,
// noise-free, against the energy per bit as sent (the modulator's Eb), in
// dB: a receiver's filter leaves less of it, which no demodulator can win
// back. The gain's steps and pumping, hum and clipping act on the noise
// alike and stay out of it.
double energy_db(const Impairment& impairment, double sample_rate) {
  mod::Settings m;
  m.sample_rate = sample_rate;
  m.carrier_hz = impairment.carrier_high_hz > 0
                     ? (impairment.carrier_low_hz + impairment.carrier_high_hz) / 2
                     : 1500;
  impairment.apply(m);
  // These resets must follow apply, which may have set the same fields. The fade is not reset, so
  // its loss does show in the figure.
  m.noise = false;
  m.agc_step_db = 0;
  m.agc_pump_db = 0;
  m.hum_hz = 0;
  m.clip = false;
  mod::Modulator modulator(m);
  std::vector<float> samples;
  std::mt19937_64 random(1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int b = 0; b < 2; ++b) {
    mod::Block block;
    for (std::uint8_t& x : block)
      x = static_cast<std::uint8_t>(byte(random));
    modulator.block(block, samples);
  }
  double sum = 0;
  for (float x : samples)
    sum += static_cast<double>(x) * x;
  // The output gain scales amplitude, so its square is divided out of the power. Both powers are
  // means over time at the same bit rate, so their ratio is also that of the energies per bit:
  // half the power gives -3 dB.
  const double gain = modulator.output_gain();
  const double power = sum / static_cast<double>(samples.size()) / (gain * gain);
  return 10 * std::log10(power / modulator.sent_power());
}

// The lowest Eb/N0 from which on every row reaches 90 %, interpolated
// between rows; negative when none does.
double ebn0_at_90(const std::vector<double>& rows, const std::vector<double>& percent) {
  // Walks down from the highest row and stops at the first one under 90 %, so a good row below a
  // bad one does not count.
  std::size_t first = rows.size();
  while (first > 0 && percent[first - 1] >= 90)
    --first;
  // This test comes first because it also catches an empty table, before rows[0] is read.
  if (first == rows.size()) return -1;
  if (first == 0) return rows[0];
  const double below = percent[first - 1], above = percent[first];
  // The divisor is positive, since below is under 90 and above is at least 90. Rows 8 and 9 dB
  // with 70 % and 95 % give 8 + 20 / 25 = 8.8 dB.
  return rows[first - 1] + (rows[first] - rows[first - 1]) * (90 - below) / (above - below);
}

}  // namespace

std::span<const Impairment> impairments() {
  return IMPAIRMENTS;
}

// Each trial in a process of its own (the FFT library's planner is not for
// threads), its result sent back on a pipe.
std::vector<Recovery> measure_each(std::span<const Trial> trials, int jobs) {
  // Results start out default-made, and a trial that is never started keeps that value.
  std::vector<Recovery> results(trials.size());
  std::map<pid_t, std::pair<std::size_t, int>> running;  // child: trial, pipe
  // Waits for whichever child ends first and files its result under its trial's index, so the
  // order of finishing does not matter.
  auto collect = [&] {
    int status = 0;
    const pid_t child = wait(&status);
    const auto found = running.find(child);
    if (found == running.end()) return;
    Recovery& result = results[found->second.first];
    // The result crosses as raw bytes, so Recovery must stay trivially copyable and small enough
    // for the pipe's buffer: the parent reads only after the child has ended. A child that died
    // without writing yields a short read and an empty result.
    if (read(found->second.second, &result, sizeof result) != sizeof result) result = Recovery{};
    close(found->second.second);
    running.erase(found);
  };
  for (std::size_t i = 0; i < trials.size(); ++i) {
    // The floor of 1 matters: with a limit of 0 this loop would never end, as an empty map already
    // meets it.
    while (static_cast<int>(running.size()) >= std::max(1, jobs))
      collect();
    int ends[2];
    // When a pipe or a fork fails, no more trials are started, but those already running are still
    // collected below.
    if (pipe(ends) != 0) break;
    // Emptied before the fork so that the child does not inherit pending output.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      const Recovery result = measure(trials[i]);
      const bool sent = write(ends[1], &result, sizeof result) == sizeof result;
      // _exit skips the exit handlers and stdio flushing that belong to the parent.
      _exit(sent ? 0 : 1);
    }
    // The parent must drop its write end, or reading from a child that sent nothing would block
    // instead of reporting the end of the pipe. Closing it before the next fork also keeps it out
    // of later children.
    close(ends[1]);
    if (child < 0) {
      close(ends[0]);
      break;
    }
    running[child] = {i, ends[0]};
  }
  while (!running.empty())
    collect();
  return results;
}

bool print_impairment_table(const ImpairmentTable& table) {
  std::vector<const Impairment*> columns;
  for (const Impairment& row : IMPAIRMENTS) {
    // The clean column is included even when not asked for, as the reference. Columns keep the
    // order of IMPAIRMENTS, not that of the request.
    const bool chosen =
        table.columns.empty() || row.name == std::string("clean") ||
        std::find(table.columns.begin(), table.columns.end(), row.name) != table.columns.end();
    if (chosen) columns.push_back(&row);
  }
  // Names are checked before anything is measured, so a misspelt one ends the run at once.
  for (const std::string& name : table.columns) {
    if (std::none_of(columns.begin(), columns.end(),
                     [&](const Impairment* c) { return name == c->name; })) {
      std::fprintf(stderr, "unknown impairment %s; these are known:\n", name.c_str());
      for (const Impairment& row : IMPAIRMENTS)
        std::fprintf(stderr, "  %-11s %s\n", row.name, row.what);
      return false;
    }
  }
  std::vector<double> rows;
  // The small margin keeps the last row when repeated addition lands just above to_db. step_db
  // must be positive, or the loop does not end.
  for (double db = table.from_db; db <= table.to_db + 1e-9; db += table.step_db)
    rows.push_back(db);
  std::printf("Impairments, %d blocks a cell: %% of blocks recovered\n", table.trial.blocks);
  for (const Impairment* c : columns)
    std::printf("  %-11s %s\n", c->name, c->what);
  const std::vector<Cell> cells = measure_cells(table, columns, rows);

  std::printf("Eb/N0 dB");
  for (const Impairment* c : columns)
    std::printf(" %10s", c->name);
  std::printf("\n");
  std::vector<std::vector<double>> percent(columns.size(), std::vector<double>(rows.size()));
  std::vector<int> crc_failed(columns.size()), false_blocks(columns.size());
  for (const Cell& cell : cells) {
    const Recovery& r = cell.result;
    // sent is 0 when a trial brought no result; it then shows as 0 % instead of dividing by zero.
    percent[cell.column][cell.row] = r.sent == 0 ? 0 : 100.0 * r.recovered / r.sent;
    // Both counts are summed over all the Eb/N0 rows of a column.
    crc_failed[cell.column] += r.crc_failures;
    false_blocks[cell.column] += r.false_blocks;
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::printf("%8.1f", rows[r]);
    for (std::size_t c = 0; c < columns.size(); ++c)
      std::printf(" %9.1f%%", percent[c][r]);
    std::printf("\n");
  }
  std::printf("90 %% at ");
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const double at = ebn0_at_90(rows, percent[c]);
    if (at < 0) {
      std::printf(" %10s", "never");
    } else {
      std::printf(" %7.1f dB", at);
    }
  }
  std::printf("\nenergy  ");
  // Noise-free and independent of the rows, so it is computed once per column, in this process.
  for (const Impairment* c : columns)
    std::printf(" %7.1f dB", energy_db(*c, table.trial.sample_rate));
  std::printf("\nCRC fail");
  for (std::size_t c = 0; c < columns.size(); ++c)
    std::printf(" %10d", crc_failed[c]);
  std::printf("\npassed  ");
  for (std::size_t c = 0; c < columns.size(); ++c)
    std::printf(" %10d", false_blocks[c]);
  std::printf(
      "\n(energy: the signal's own energy per bit as it reaches the sound card, against its Eb as"
      " sent;\n CRC fail: blocks reported with a failed CRC; passed: CRC-good blocks"
      " that were never sent)\n");
  return true;
}

namespace {

// The chance that a standard normal value exceeds x; q_function(0) is 0.5.
double q_function(double x) {
  return 0.5 * std::erfc(x / std::sqrt(2.0));
}

}  // namespace

// The chance that all bits of a block are right with coherent detection and differential decoding,
// taking bit errors as independent. At 8 dB, q is about 0.00019 and p about 0.00038, so 4112 bits
// all survive about 21 % of the time.
double coherent_differential(double ebn0_db, int bits) {
  // A decision error makes two data bits wrong, unless the next one is
  // wrong too: p = 2 q (1 - q).
  const double ebn0 = std::pow(10.0, ebn0_db / 10);
  const double q = q_function(std::sqrt(2 * ebn0));
  return std::pow(1 - 2 * q * (1 - q), bits);
}

// The same for detection that compares each symbol with the one before, where a bit fails with
// probability exp(-Eb/N0) / 2. At 8 dB that is about 0.0009, and 4112 bits survive about 2 % of
// the time.
double differentially_coherent(double ebn0_db, int bits) {
  const double ebn0 = std::pow(10.0, ebn0_db / 10);
  return std::pow(1 - 0.5 * std::exp(-ebn0), bits);
}

}  // namespace bench
