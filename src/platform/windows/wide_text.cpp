// The face of the Windows form's UTF-16 helpers (platform/windows/wide.hpp).
#include "platform/wide_text.hpp"

#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

std::wstring widen(std::string_view utf8) { return windows_form::widen(utf8); }

std::string narrow(std::wstring_view utf16) { return windows_form::narrow(utf16); }

}  // namespace zorvanel::platform
