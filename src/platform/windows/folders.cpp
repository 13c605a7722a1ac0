/*
 * Finds the running executable's path and the user's roaming application-data folder.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/platform.hpp"

namespace zorvanel::platform {

Result<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(system_error_text(static_cast<int>(GetLastError())));
    // A result shorter than the buffer is complete; one that fills it was cut, so the buffer
    // doubles from MAX_PATH until it passes 32768 characters before giving up.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    // Longer than any Windows path.
    if (buf.size() >= 32768) return fail(system_error_text(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> roaming_data_dir() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
  // Freed on every path; an empty folder path counts as none.
  CoTaskMemFree(path);
  return out;
}

}  // namespace zorvanel::platform
