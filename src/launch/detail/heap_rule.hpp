// The automatic maximum heap of the game, shared by the launch-options dialog and the
// game's command line so that both show and use the same number.
#pragma once

#include <cstdint>
#include <optional>

namespace zorvanel::launch {

// The smallest fixed heap the settings may choose; below it the automatic heap is used.
inline constexpr std::uint32_t kMinFixedHeapMb = 1024;

struct HeapDefaults {
  std::uint64_t total_mb = 0;      // total physical memory in MiB; 8192 when unknown
  std::uint64_t auto_heap_mb = 0;  // the automatic heap in MiB
};

// The rule on given memory figures (bytes; nullopt when the query failed):
// total = total >> 20 (8192 when unknown); cap by total: below 4096 MiB 2048, below 7168
// 3072, below 11264 4096, below 15360 5120, below 23552 6144, below 32768 7168, else
// 8192; avail = available >> 20 (total / 2 when unknown); share = (avail - 1024, not
// below 0) * 60 / 100; heap = max(2048, min(cap, share)).
HeapDefaults heap_defaults_for(std::optional<std::uint64_t> total_bytes, std::optional<std::uint64_t> available_bytes);

// The rule on this machine's memory status, read afresh.
HeapDefaults compute_heap_defaults();

}  // namespace zorvanel::launch
