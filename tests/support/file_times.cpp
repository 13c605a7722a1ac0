/*
 * Sets a file's or a folder's last write time. On Windows the path is opened only for attribute
 * writes with backup semantics, which lets a folder be opened too, and the time is written as a
 * FILETIME; elsewhere std::filesystem::last_write_time does it.
 */
#include "support/file_times.hpp"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zorvanel::test {

#ifdef _WIN32
void set_write_time(const std::filesystem::path& p, std::filesystem::file_time_type when) {
  const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "opening for its time");
  }
  // FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s after it.
  const auto since_unix = std::chrono::file_clock::to_sys(when).time_since_epoch();
  // A time exactly at the Unix epoch gives 0 ns here, so ticks = 11644473600 × 10,000,000 =
  // 116444736000000000.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100 + 11'644'473'600LL * 10'000'000LL;
  // FILETIME holds the count as low and high 32-bit halves.
  FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
  const bool set = SetFileTime(h, nullptr, nullptr, &t) != 0;
  // The error is read before CloseHandle, which could replace it.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!set) throw std::system_error(static_cast<int>(error), std::system_category(), "setting its time");
}
#else
void set_write_time(const std::filesystem::path& p, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(p, when);
}
#endif

}  // namespace zorvanel::test
