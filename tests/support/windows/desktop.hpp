// Tests that need top-level windows. Wine makes none without a display, so
// scripts/test.d/40-windows.sh runs the Windows suites headless, where these say so and
// stop, and then runs them once more under Xvfb with ZORVANEL_WINE_DESKTOP set, where a
// desktop that makes no window fails them. Their suites' names end in "Desktop", by which
// that run picks them.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace zorvanel::test {

inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

inline bool desktop_makes_windows() {
  // Wine without a display is not even asked: its first window starts its desktop program,
  // which keeps the test's output open long after the test has ended.
  if (under_wine() && !std::getenv("DISPLAY")) return false;
  const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

inline bool desktop_expected() {
  const char* set = std::getenv("ZORVANEL_WINE_DESKTOP");
  return set && *set;
}

}  // namespace zorvanel::test

#define ZL_NEEDS_DESKTOP()                                                                                           \
  do {                                                                                                               \
    if (!::zorvanel::test::desktop_makes_windows()) {                                                                \
      if (::zorvanel::test::desktop_expected()) FAIL() << "ZORVANEL_WINE_DESKTOP is set, but no window can be made"; \
      GTEST_SKIP() << "makes windows, which Wine makes only with a display (40-windows.sh runs it under Xvfb)";      \
    }                                                                                                                \
  } while (0)
