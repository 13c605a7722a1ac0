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

namespace {

// The visible top-level windows of the class, the one titled `main_title` first. By the
// class, a window of another program that happens to carry the same title is never taken
// for the launcher's. A window hidden while it closes is passed over.
HWND launcher_window(const std::wstring& window_class, const std::wstring& main_title) {
  HWND other = nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, window_class.c_str(), nullptr); w;
       w = FindWindowExW(nullptr, w, window_class.c_str(), nullptr)) {
    if (!IsWindowVisible(w)) continue;
    const int length = GetWindowTextLengthW(w);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(w, title.data(), length + 1)));
    if (title == main_title) return w;
    if (!other) other = w;
  }
  return other;
}

}  // namespace

bool bring_window_to_front(const LauncherWindows& windows) {
  const HWND window =
      launcher_window(windows_form::widen(windows.window_class), windows_form::widen(windows.main_title));
  if (!window) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

}  // namespace zorvanel::platform
