// The demodulator's benchmark: blocks recovered against Eb/N0 beside theory,
// under a random carrier, drift and clock error, and the speed on one core.
//   zavor-demod-bench [--blocks N] [--rate HZ] [--drift HZ_PER_S] [--ppm PPM]
//                     [--impairments all|NAME,NAME... [--from DB] [--to DB]
//                      [--step DB]] [--jobs N] [--fec] [--gaps]
// followed by any Google Benchmark options for the speed part. With
// --impairments, the table of real receivers' impairments beside the clean
// signal takes the place of the table against theory. With --fec, coded
// frames between the blocks: both kinds against Eb/N0 without fading and
// under 20 dB spin fading, and against the fade's depth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gaps.h"
#include "recovery.h"

namespace {

constexpr int FRAME_BITS = 4112;  // data and CRC, all of which must be right

void speed(benchmark::State& state) {
  bench::Trial trial;
  trial.blocks = 2;
  trial.ebn0_db = 12;
  double signal = 0, taken = 0;
  for (auto _ : state) {
    const bench::Recovery r = bench::measure(trial);
    signal += r.seconds_of_signal;
    taken += r.seconds_taken;
  }
  state.counters["times_real_time"] = signal / taken;
}
BENCHMARK(speed)->Unit(benchmark::kMillisecond)->Iterations(3);

double percent(int part, int whole) {
  return whole > 0 ? 100.0 * part / whole : 0;
}

// Coded frames and blocks together, Eb/N0 per data bit of the frames (the
// blocks' per bit is CODED_GAIN_DB less); the speed of both kinds together.
// Every cell is measured first, jobs at once, then the tables are printed.
void print_fec_tables(bench::Trial trial, int jobs) {
  trial.fec = true;
  std::vector<double> rows;
  for (int tenth = 20; tenth <= 140; tenth += 10)
    rows.push_back(tenth / 10.0);
  // The goal's 7 dB, and more where the chain holds the frames without fading.
  constexpr double AT_DB[] = {7, 16};
  constexpr double DEPTHS[] = {0, 3, 6, 10, 15, 20, 25, 30};
  std::vector<bench::Trial> trials;
  auto add = [&](double data_db, double fade_db) {
    trial.ebn0_db = data_db - bench::CODED_GAIN_DB;
    trial.fade_db = fade_db;
    trials.push_back(trial);
  };
  for (const double data_db : rows) {
    add(data_db, 0);
    add(data_db, 20);
  }
  for (const double depth : DEPTHS) {
    for (const double data_db : AT_DB)
      add(data_db, depth);
  }
  const std::vector<bench::Recovery> results = bench::measure_each(trials, jobs);

  std::printf(
      "Coded frames between the blocks; Eb/N0 per data bit of a frame, the blocks' %.2f "
      "dB less\n(the same channel symbol energy: Eb_data = Es * 5200 / 2048)\n",
      bench::CODED_GAIN_DB);
  std::printf(
      "Eb/N0 dB |  no fading: frames  failed  false  blocks  false | fade 20 dB: frames  false  "
      "blocks  false | blocks' theory\n");
  double signal = 0, taken = 0;
  std::size_t next = 0;
  for (const double data_db : rows) {
    const bench::Recovery& clean = results[next++];
    const bench::Recovery& faded = results[next++];
    signal += clean.seconds_of_signal + faded.seconds_of_signal;
    taken += clean.seconds_taken + faded.seconds_taken;
    std::printf(
        "%8.1f | %17.1f%%  %6d  %5d  %5.1f%%  %5d | %17.1f%%  %5d  %5.1f%%  %5d | %13.1f%%\n",
        data_db, percent(clean.coded_recovered, clean.coded_sent), clean.coded_failed,
        clean.coded_false, percent(clean.recovered, clean.sent), clean.false_blocks,
        percent(faded.coded_recovered, faded.coded_sent), faded.coded_false,
        percent(faded.recovered, faded.sent), faded.false_blocks,
        100 * bench::coherent_differential(data_db - bench::CODED_GAIN_DB, FRAME_BITS));
  }
  std::printf("speed, both kinds: %.0f times real time on one core\n\n", signal / taken);
  std::printf("Against the fade's depth, a null every 2 s; Eb/N0 per data bit of the frames\n");
  std::printf(
      "fade dB | %4.0f dB: frames  false  blocks  false | %4.0f dB: frames  false  blocks  "
      "false\n",
      AT_DB[0], AT_DB[1]);
  for (const double depth : DEPTHS) {
    std::printf("%7.0f", depth);
    for (std::size_t k = 0; k < std::size(AT_DB); ++k) {
      const bench::Recovery& r = results[next++];
      std::printf(" | %13.1f%%  %5d  %5.1f%%  %5d", percent(r.coded_recovered, r.coded_sent),
                  r.coded_false, percent(r.recovered, r.sent), r.false_blocks);
    }
    std::printf("\n");
  }
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Trial trial;
  bench::ImpairmentTable impairments;
  bool impairment_table = false;
  bool fec = false;
  bool gaps_only = false;  // the table of gaps alone
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 < argc && option == "--blocks") {
      trial.blocks = std::atoi(argv[++i]);
    } else if (i + 1 < argc && option == "--rate") {
      trial.sample_rate = std::atof(argv[++i]);
    } else if (i + 1 < argc && option == "--drift") {
      trial.drift_hz_per_s = std::atof(argv[++i]);
    } else if (i + 1 < argc && option == "--ppm") {
      trial.clock_ppm = std::atof(argv[++i]);
    } else if (i + 1 < argc && option == "--impairments") {
      impairment_table = true;
      const std::string list = argv[++i];
      if (list != "all") impairments.columns = split(list);
    } else if (i + 1 < argc && option == "--from") {
      impairments.from_db = std::atof(argv[++i]);
    } else if (i + 1 < argc && option == "--to") {
      impairments.to_db = std::atof(argv[++i]);
    } else if (i + 1 < argc && option == "--step") {
      impairments.step_db = std::max(0.1, std::atof(argv[++i]));
    } else if (option == "--fec") {
      fec = true;
    } else if (option == "--gaps") {
      gaps_only = true;
    } else if (i + 1 < argc && option == "--jobs") {
      impairments.jobs = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::printf("%d blocks per row at %.0f Hz, drift %.1f Hz/s, clock error %.0f ppm\n", trial.blocks,
              trial.sample_rate, trial.drift_hz_per_s, trial.clock_ppm);
  if (fec) {
    print_fec_tables(trial, impairments.jobs);
    return 0;
  }
  if (gaps_only) {
    bench::print_gap_table(30, trial.sample_rate);
    return 0;
  }
  double signal = 0, taken = 0;
  if (impairment_table) {
    impairments.trial = trial;
    if (!bench::print_impairment_table(impairments)) return 2;
  } else {
    std::printf("Eb/N0 dB  recovered  CRC failed  false  | coherent+diff  diff. coherent\n");
  }
  for (int tenth = 80; tenth <= 140 && !impairment_table; tenth += 5) {
    trial.ebn0_db = tenth / 10.0;
    const bench::Recovery r = bench::measure(trial);
    signal += r.seconds_of_signal;
    taken += r.seconds_taken;
    std::printf("%8.1f  %8.1f%%  %10d  %5d  | %12.1f%%  %13.1f%%\n", trial.ebn0_db,
                100.0 * r.recovered / r.sent, r.crc_failures, r.false_blocks,
                100 * bench::coherent_differential(trial.ebn0_db, FRAME_BITS),
                100 * bench::differentially_coherent(trial.ebn0_db, FRAME_BITS));
    std::fflush(stdout);
  }
  if (!impairment_table) {
    std::printf("speed: %.0f times real time on one core\n\n", signal / taken);
    bench::print_gap_table(30, trial.sample_rate);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
