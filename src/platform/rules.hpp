// Rules of the platform layer that are plain text work, kept apart from the system calls
// so that every build checks them: how a Windows version is named and whether it is
// supported, how the processor's identification becomes text, and how an argument
// vector becomes one Windows command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace zorvanel::platform {

// "Windows 7", "Windows 8", "Windows 8.1", "Windows 10", "Windows 11" or "Windows".
std::string windows_version_name(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// Supported from Windows 10 build 17763 on; `version` is "{name} (build {build})".
SystemSupport windows_support(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// Vendor ":" family ":" model ":" stepping, the numbers in decimal; a vendor that is not
// valid UTF-8 is "InvalidVendorString", and without leaf 1 the three numbers are 0.
std::string processor_text(const CpuIdentification& cpu);

// One argument quoted so that the Windows C runtime (CommandLineToArgvW) reads it back
// unchanged: left alone when it holds no blank, tab, line break or double quote;
// otherwise in double quotes, with the backslashes before a quote doubled.
std::string quote_windows_argument(std::string_view arg);

// The whole command line: the program in double quotes (a program path holds no quote),
// then each argument quoted as above, separated by single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace zorvanel::platform
