// How a Windows version is named and whether it is supported: plain text work, kept apart
// from the system call so that every build checks it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.hpp"

namespace zorvanel::platform {

// "Windows 7", "Windows 8", "Windows 8.1", "Windows 10", "Windows 11" or "Windows".
std::string windows_version_name(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// Supported from Windows 10 build 17763 on; `version` is "{name} (build {build})".
SystemSupport windows_support(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

}  // namespace zorvanel::platform
