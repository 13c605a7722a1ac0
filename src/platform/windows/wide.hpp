// UTF-8 and UTF-16 between the launcher's texts and the wide Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace zorvanel::platform::windows_form {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace zorvanel::platform::windows_form
