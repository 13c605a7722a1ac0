#include <windows.h>
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/rules.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

std::string open_with_default_handler(const std::string& url) {
  // ShellExecuteW would also start programs and open files: only web addresses go to it.
  if (!is_web_address(url)) return "not an http or https address: " + url;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", windows_form::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return "ShellExecuteW: " + system_error_text(static_cast<int>(GetLastError()));
}

}  // namespace zorvanel::platform
