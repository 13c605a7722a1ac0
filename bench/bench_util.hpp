// Shared bits of the benchmarks: a wall clock, running a baseline command, and the
// ratio line every benchmark prints last.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zorvanel::bench {

// Best wall time in seconds of `runs` calls of fn.
inline double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

inline void run_command(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "baseline command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

inline void print_ratio(const char* what, double ours, double baseline, double mib) {
  std::printf("%s: ours %.3f s (%.0f MiB/s), baseline %.3f s (%.0f MiB/s)\n", what, ours,
              mib / ours, baseline, mib / baseline);
  std::printf("ratio ours/baseline: %.3f\n", ours / baseline);
}

}  // namespace zorvanel::bench
