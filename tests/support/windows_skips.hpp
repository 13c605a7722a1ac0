// Tests that cannot run in the Windows build say so and stop there (GTEST_SKIP), with the
// reason; they run in full on Linux.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define ZL_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define ZL_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace zorvanel::test {

inline constexpr const char* kNeedsSymlinks =
    "makes symbolic links, which the Windows build's standard library cannot make (mingw's "
    "libstdc++ has no create_symlink)";

}  // namespace zorvanel::test
