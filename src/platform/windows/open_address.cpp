#include <windows.h>
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

Status open_with_default_handler(const std::string& url) {
  // ShellExecuteW also starts programs and opens files: the shell's UrlOpener lets only
  // addresses of its rule come here.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", windows_form::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail("ShellExecuteW: " + system_error_text(static_cast<int>(GetLastError())));
}

}  // namespace zorvanel::platform
