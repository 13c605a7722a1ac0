/*
 * Converts bytes in the system's ANSI code page to UTF-8 by way of UTF-16. A system whose code
 * page is already UTF-8 gets nullopt, as does a failed conversion; the first call only measures
 * the UTF-16 length.
 */
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

std::optional<std::string> from_system_code_page(std::string_view bytes) {
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) return std::nullopt;
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return windows_form::narrow(wide);
}

}  // namespace zorvanel::platform
