/*
 * Checks windows_support against a table of major, minor and build numbers, each row giving the
 * expected display name and whether that system counts as supported.
 */
#include <gtest/gtest.h>

#include "platform/detail/windows_version.hpp"

namespace zorvanel::platform {
namespace {

// One row: the three version parts as the system reports them, the exact name text expected and
// the expected support flag.
struct VersionCase {
  std::uint32_t major, minor, build;
  const char* version;
  bool supported;
};

TEST(WindowsVersion, NameAndSupportRule) {
  const VersionCase cases[] = {
      {6, 1, 7601, "Windows 7 (build 7601)", false},
      {6, 2, 9200, "Windows 8 (build 9200)", false},
      {6, 3, 9600, "Windows 8.1 (build 9600)", false},
      {6, 0, 6002, "Windows (build 6002)", false},
      {6, 4, 9841, "Windows (build 9841)", false},
      {10, 0, 17762, "Windows 10 (build 17762)", false},
      {10, 0, 17763, "Windows 10 (build 17763)", true},
      {10, 0, 18362, "Windows 10 (build 18362)", true},
      {10, 0, 21999, "Windows 10 (build 21999)", true},
      {10, 0, 22000, "Windows 11 (build 22000)", true},
      {10, 0, 22631, "Windows 11 (build 22631)", true},
      {10, 5, 17000, "Windows 10 (build 17000)", false},  // the minor version plays no part
      {11, 0, 100, "Windows (build 100)", true},
      {5, 1, 2600, "Windows (build 2600)", false},
  };
  // The rows trace the rule. Under major 10 the build alone decides: 17762 is refused and 17763
  // accepted, and builds from 22000 are named Windows 11. Majors 5, 6.0, 6.4 and 11 get only the
  // build in their name, and only 11 of these counts as supported.
  for (const auto& c : cases) {
    const SystemSupport s = windows_support(c.major, c.minor, c.build);
    // The streamed triple names the failing row, since two rows could expect the same text.
    EXPECT_EQ(s.version, c.version) << c.major << "." << c.minor << "." << c.build;
    EXPECT_EQ(s.supported, c.supported) << c.version;
  }
}

}  // namespace
}  // namespace zorvanel::platform
