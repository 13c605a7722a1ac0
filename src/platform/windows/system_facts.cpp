/*
 * Reads the running Windows version and the physical memory totals. The version comes from ntdll's
 * RtlGetVersion, resolved at run time, and is judged and named by windows_support; any failed
 * lookup or call gives no answer rather than a guess.
 */
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/detail/windows_version.hpp"

namespace zorvanel::platform {

std::optional<SystemSupport> system_support() {
  // RtlGetVersion tells the real version, unlike GetVersionEx, which answers what the
  // executable's manifest claims to support.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is mapped into every process, so this only takes the loaded module without a new
  // reference.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  const auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!rtl_get_version) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;  // 276 bytes
  // RtlGetVersion answers an NTSTATUS, where only zero is success.
  if (rtl_get_version(&info) != 0) return std::nullopt;
  return windows_support(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::optional<MemoryStatus> memory_status() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the size is set first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

}  // namespace zorvanel::platform
