// What every benchmark shares: its command line (--small, --rounds N, --dir PATH), the
// rounds that alternate the launcher's side with the baseline's, and the figures printed
// from them. A figure is a quantity where less is better (seconds, microseconds, MiB);
// each one prints the min and median of both sides, the min and median of the per-round
// ratios (ours/baseline of the same round, so that both sides of a ratio met the same state
// of the machine) and the load average when it was measured, plus a "table:" line that
// scripts/bench.sh collects. The last line of a benchmark is
//   ratio ours/baseline: X
// (the median of its main figure's per-round ratios; below 1: the launcher is better),
// from print_final_ratio().
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvanel::bench {

[[noreturn]] void die(const std::string& what);

struct Options {
  bool small = false;  // one short round at a small size, for CI; no timing is judged
  int rounds = 5;
  // Where the benchmark puts its files; empty: a fresh folder in the system's temporary
  // folder, removed at the end.
  std::filesystem::path dir;
};

// Reads --small, --rounds N (at least 1) and --dir PATH; anything else prints `usage`
// and ends the process. --small makes one round unless --rounds is given too.
Options parse_options(int argc, char** argv, std::string_view usage);

struct Samples {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double min() const;
  double median() const;
};

struct Figure {
  Figure(std::string name_, std::string unit_, Samples ours_ = {}, Samples baseline_ = {})
      : name(std::move(name_)), unit(std::move(unit_)), ours(std::move(ours_)), baseline(std::move(baseline_)) {}

  std::string name;  // "fresh sync, 300 mods (1024 MiB)"
  std::string unit;  // "s", "us", "MiB"
  Samples ours;
  Samples baseline;
  // The CPU seconds of each run (user and system, all threads), when the benchmark counts
  // them: on a loaded machine the wall time of a side with more threads gains from the
  // others' waiting, its CPU time does not.
  Samples ours_cpu;
  Samples baseline_cpu;
  // The load average (1, 5, 15 minutes) when the rounds ended, read by alternate().
  std::string load;

  // ours/baseline of each round, wall time and CPU time.
  Samples ratios() const;
  Samples cpu_ratios() const;
  // The median of the per-round ratios.
  double ratio() const { return ratios().median(); }
};

// `rounds` rounds of one run a side, the side that goes first changing every round, so
// that both meet the same state of the machine. Each run answers its figure. With
// `warm_up`, one run of each side first that counts for nothing (caches, connections,
// threads of both sides as a later round finds them). Records the load average.
void alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline, Figure& figure,
               bool warm_up = false);

// The machine's load average now: "1.23 0.98 0.75".
std::string load_average();

// The figure's lines: both sides' min and median (for seconds of a known size, `size_mib`,
// also the rate in MiB/s), the min and median of the per-round ratios, the load average,
// and its table lines (one more for the CPU time, when counted).
void print_figure(const Figure& figure, double size_mib = 0);

// The last line of every benchmark.
void print_final_ratio(const Figure& figure);

// A benchmark of one figure: its alternated rounds, its lines and the last line.
void measure_and_report(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline,
                        Figure& figure, double size_mib = 0, bool warm_up = false);

// Seconds of wall time that fn takes.
double time_of(const std::function<void()>& fn);

// CPU seconds (user and system) used so far by this process, all its threads, and by its
// children that have ended and been waited for.
double cpu_of_self();
double cpu_of_children();

}  // namespace zorvanel::bench
