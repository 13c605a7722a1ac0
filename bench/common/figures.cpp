/*
 * Keeps the rounds and prints the figures of every benchmark. parse_options reads the command line
 * into Options, and alternate runs the two sides' closures in turns. Each closure returns its
 * figure and may also add CPU samples to the same Figure; alternate then records the load average.
 * print_figure turns the Samples into readable lines and "table:" lines, and print_final_ratio
 * prints the closing ratio. The closures measure themselves with time_of and the getrusage-based
 * CPU counters.
 */
#include "common/figures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>

namespace zorvanel::bench {

void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

Options parse_options(int argc, char** argv, std::string_view usage) {
  Options o;
  bool rounds_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      o.small = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      o.rounds = std::atoi(argv[++i]);
      rounds_given = true;
      if (o.rounds < 1) die("--rounds wants a number of 1 or more");
    } else if (arg == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--small] [--rounds N] [--dir PATH]\n%.*s\n", argv[0],
                   static_cast<int>(usage.size()), usage.data());
      std::exit(2);
    }
  }
  // Applied after the loop, so --rounds wins over --small whichever comes first.
  if (o.small && !rounds_given) o.rounds = 1;
  return o;
}

double Samples::min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }

double Samples::median() const {
  if (values.empty()) return 0;
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // An odd count takes the middle value and an even count averages the two middle ones, so 1, 2,
  // 3, 4 gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Samples Figure::ratios() const {
  Samples out;
  // Pairs values by index, which is the round, and stops at the shorter side. A round whose
  // baseline is not above zero is left out, so there can be fewer ratios than rounds.
  for (std::size_t r = 0; r < ours.values.size() && r < baseline.values.size(); ++r) {
    if (baseline.values[r] > 0) out.add(ours.values[r] / baseline.values[r]);
  }
  return out;
}

Samples Figure::cpu_ratios() const {
  Samples out;
  for (std::size_t r = 0; r < ours_cpu.values.size() && r < baseline_cpu.values.size(); ++r) {
    if (baseline_cpu.values[r] > 0) out.add(ours_cpu.values[r] / baseline_cpu.values[r]);
  }
  return out;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  // If the file cannot be read, the three fields stay empty and the result is two spaces.
  return one + " " + five + " " + fifteen;
}

void alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline, Figure& figure,
               bool warm_up) {
  if (warm_up) {
    // What the runs count of their CPU time goes with the warm-up.
    const std::size_t ours_cpu = figure.ours_cpu.values.size();
    const std::size_t baseline_cpu = figure.baseline_cpu.values.size();
    (void)ours();
    (void)baseline();
    // The warm-up runs add their own CPU samples like any other run. Cutting the vectors back to
    // their earlier sizes drops those samples, and the casts above throw away their wall times.
    figure.ours_cpu.values.resize(ours_cpu);
    figure.baseline_cpu.values.resize(baseline_cpu);
  }
  for (int r = 0; r < rounds; ++r) {
    // Even rounds run ours first and odd rounds the baseline first. Both samples of a round are
    // added in that round, so ratios() can pair them by index.
    if (r % 2 == 0) {
      figure.ours.add(ours());
      figure.baseline.add(baseline());
    } else {
      figure.baseline.add(baseline());
      figure.ours.add(ours());
    }
  }
  figure.load = load_average();
}

namespace {

void print_side(const char* side, const Samples& s, const std::string& unit, double size_mib) {
  std::printf("  %-9s min %10.3f %s, median %10.3f %s", side, s.min(), unit.c_str(), s.median(), unit.c_str());
  // A rate is shown only for seconds of a known size. The first rate comes from the min time, so
  // it is the best one: 290 MiB in a min of 2 s shows 145.
  if (size_mib > 0 && unit == "s" && s.min() > 0) {
    std::printf("   (%.0f / %.0f MiB/s)", size_mib / s.min(), size_mib / s.median());
  }
  std::printf("\n");
}

}  // namespace

void print_figure(const Figure& f, double size_mib) {
  std::printf("%s, %zu round%s:\n", f.name.c_str(), f.ours.values.size(), f.ours.values.size() == 1 ? "" : "s");
  print_side("ours", f.ours, f.unit, size_mib);
  print_side("baseline", f.baseline, f.unit, size_mib);
  const Samples ratios = f.ratios();
  std::printf("  ours/baseline per round: min %.3f, median %.3f (below 1: ours is better)\n", ratios.min(),
              ratios.median());
  const Samples cpu = f.cpu_ratios();
  // There are no CPU lines unless some round has CPU samples on both sides with a baseline above
  // zero.
  const bool with_cpu = !cpu.values.empty();
  if (with_cpu) {
    std::printf(
        "  CPU time: ours min %.3f s, median %.3f s; baseline min %.3f s, median %.3f s;"
        " ours/baseline per round min %.3f, median %.3f\n",
        f.ours_cpu.min(), f.ours_cpu.median(), f.baseline_cpu.min(), f.baseline_cpu.median(), cpu.min(), cpu.median());
  }
  std::printf("  load average %s\n", f.load.c_str());
  // Collected by scripts/bench.sh: figure|unit|ours min|ours median|baseline min|baseline
  // median|ratio min|ratio median|load
  std::printf("table: %s|%s|%.3f|%.3f|%.3f|%.3f|%.3f|%.3f|%s\n", f.name.c_str(), f.unit.c_str(), f.ours.min(),
              f.ours.median(), f.baseline.min(), f.baseline.median(), ratios.min(), ratios.median(), f.load.c_str());
  if (with_cpu) {
    std::printf("table: %s, CPU time|s CPU|%.3f|%.3f|%.3f|%.3f|%.3f|%.3f|%s\n", f.name.c_str(), f.ours_cpu.min(),
                f.ours_cpu.median(), f.baseline_cpu.min(), f.baseline_cpu.median(), cpu.min(), cpu.median(),
                f.load.c_str());
  }
  // Flushed before the next runs, whose child commands may write to the same stream.
  std::fflush(stdout);
}

void print_final_ratio(const Figure& f) {
  std::printf("ratio ours/baseline: %.3f\n", f.ratio());
  std::fflush(stdout);
}

void measure_and_report(int rounds, const std::function<double()>& ours, const std::function<double()>& baseline,
                        Figure& figure, double size_mib, bool warm_up) {
  alternate(rounds, ours, baseline, figure, warm_up);
  print_figure(figure, size_mib);
  print_final_ratio(figure);
}

double time_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

namespace {

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  // Adds user and system time. RUSAGE_CHILDREN counts only children already waited for, which
  // std::system does before it returns.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

double cpu_of_self() { return cpu_seconds(RUSAGE_SELF); }
double cpu_of_children() { return cpu_seconds(RUSAGE_CHILDREN); }

}  // namespace zorvanel::bench
