/*
 * Checks heap_defaults_for on a table of total and available memory readings, some missing,
 * comparing both the reported total and the automatic heap in whole MiB.
 */
#include <gtest/gtest.h>

#include "launch/detail/heap_rule.hpp"

namespace zorvanel::launch {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

TEST(HeapRule, CapsShareAndFallbacks) {
  struct Case {
    std::optional<std::uint64_t> total_mb, avail_mb;
    std::uint64_t want_total, want_heap;
  };
  // A missing total reads as 8192 MiB, and across these rows the automatic heap stays between 2048
  // and 8192.
  const Case cases[] = {
      {16384, 10240, 16384, 5529},  // cap 6144, share 5529
      {8192, 3000, 8192, 2048},     // share 1185, floor 2048
      {32768, 30000, 32768, 8192},  // exactly 32768: top cap
      {32767, 30000, 32767, 7168},
      {16384, 16384, 16384, 6144},
      {std::nullopt, std::nullopt, 8192, 2048},  // avail 4096, share 1843
      {3000, 500, 3000, 2048},                   // avail below 1024: share 0
      {4096, 8000, 4096, 3072},
      {11263, 11263, 11263, 4096},
      {15359, 15359, 15359, 5120},
      {23552, 23552, 23552, 7168},
      {65536, std::nullopt, 65536, 8192},  // avail = total / 2
  };
  for (const Case& c : cases) {
    // The extra 12345 bytes, less than one MiB, check that part MiB are dropped: 16384 MiB plus
    // 12345 bytes must still report 16384.
    auto bytes = [](std::optional<std::uint64_t> mb) -> std::optional<std::uint64_t> {
      if (!mb) return std::nullopt;
      return *mb * MiB + 12345;  // rounded down to whole MiB
    };
    const HeapDefaults d = heap_defaults_for(bytes(c.total_mb), bytes(c.avail_mb));
    EXPECT_EQ(d.total_mb, c.want_total) << c.total_mb.value_or(0);
    EXPECT_EQ(d.auto_heap_mb, c.want_heap) << c.total_mb.value_or(0) << " / " << c.avail_mb.value_or(0);
  }
}

}  // namespace
}  // namespace zorvanel::launch
