// What every fuzz target shares: a broken invariant ends the run like a crash does, naming
// the check, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace zorvanel::fuzz {

// Run before a failed check reports, by a target that limits the process for a while (the
// archive target's file size limit), so that the report and the input saved get through.
inline void (*before_failure)() = nullptr;

inline void check(bool ok, const char* what) {
  if (ok) return;
  if (before_failure) before_failure();
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zorvanel::fuzz
