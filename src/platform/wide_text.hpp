// UTF-8 and UTF-16 between the launcher's texts and the wide calls of Windows, for the
// layers above that call Windows themselves (the shell's Windows window host). The
// Windows form only: no other system has wide calls.
#pragma once

#include <string>
#include <string_view>

namespace zorvanel::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace zorvanel::platform
