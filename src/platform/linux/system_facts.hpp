// Readers of the Linux system files behind the system facts, apart so they can be
// checked on fixed texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvanel::platform::linux_form {

// MemTotal and MemAvailable of /proc/meminfo (MemFree where MemAvailable is missing,
// as on kernels before 3.14), in bytes. nullopt without MemTotal.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// The system's name from /etc/os-release: PRETTY_NAME, else NAME with VERSION, else
// nullopt. Quotes and backslash escapes are removed as the file's rules say.
std::optional<std::string> parse_os_release_name(std::string_view text);

}  // namespace zorvanel::platform::linux_form
