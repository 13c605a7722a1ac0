#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

InstanceName hold_instance_name(std::string_view name) {
  // Default security, not initially owned; the handle is never closed, so the name
  // stays taken until the process ends. Nobody waits on the mutex.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, windows_form::widen(name).c_str());
  if (!mutex) return InstanceName::Failed;
  return GetLastError() == ERROR_ALREADY_EXISTS ? InstanceName::AlreadyTaken : InstanceName::Acquired;
}

bool bring_window_to_front(std::string_view title) {
  const HWND window = FindWindowW(nullptr, windows_form::widen(title).c_str());
  if (!window) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

}  // namespace zorvanel::platform
