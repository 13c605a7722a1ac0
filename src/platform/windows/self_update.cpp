// The Windows form of the self-update facts: the package "windows-x86_64", and the swap
// script a batch script run by the cmd.exe of the system folder (GetSystemDirectoryW),
// never by a cmd.exe that a bare name would find first in the launcher's own folder.
#include <windows.h>

#include <string>

#include "platform/platform.hpp"

namespace zorvanel::platform {

SelfUpdateHost self_update_host() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  const std::filesystem::path system = n > 0 && n < MAX_PATH ? std::filesystem::path(std::wstring(folder, n))
                                                             : std::filesystem::path(L"C:\\Windows\\System32");
  return SelfUpdateHost{"windows-x86_64", SwapScriptKind::WindowsBatch, system / L"cmd.exe", true};
}

}  // namespace zorvanel::platform
