/*
 * Works out a default Java heap in MiB from the machine's total and available memory. When the
 * platform reports nothing, it assumes 8192 MiB total and half of that free. The result is the
 * smaller of a cap chosen by total memory and 60% of what is free after 1 GiB is held back, and
 * never below 2048.
 */
#include "launch/detail/heap_rule.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace zorvanel::launch {

HeapDefaults heap_defaults_for(std::optional<std::uint64_t> total_bytes, std::optional<std::uint64_t> available_bytes) {
  // For example, 16 GiB total is 16384 MiB, which is under 23552, so the cap is 6144.
  const std::uint64_t total = total_bytes ? (*total_bytes >> 20) : 8192;
  std::uint64_t cap = 8192;
  if (total < 4096) {
    cap = 2048;
  } else if (total < 7168) {
    cap = 3072;
  } else if (total < 11264) {
    cap = 4096;
  } else if (total < 15360) {
    cap = 5120;
  } else if (total < 23552) {
    cap = 6144;
  } else if (total < 32768) {
    cap = 7168;
  }
  const std::uint64_t avail = available_bytes ? (*available_bytes >> 20) : total / 2;
  // For example, 6000 MiB free gives (6000 - 1024) * 60 / 100 = 2985. Against a 6144 cap the
  // result is 2985. With nothing reported, total 8192 gives a cap of 4096 and 4096 free gives a
  // share of 1843, so the floor of 2048 wins.
  const std::uint64_t share = (avail < 1024 ? 0 : avail - 1024) * 60 / 100;
  return HeapDefaults{total, std::max<std::uint64_t>(2048, std::min(cap, share))};
}

HeapDefaults compute_heap_defaults() {
  const auto status = platform::memory_status();
  if (!status) return heap_defaults_for(std::nullopt, std::nullopt);
  return heap_defaults_for(status->total_bytes, status->available_bytes);
}

}  // namespace zorvanel::launch
