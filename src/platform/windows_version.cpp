/*
 * Names a Windows release from its version numbers and decides whether the launcher supports it.
 */
#include "platform/detail/windows_version.hpp"

namespace zorvanel::platform {

std::string windows_version_name(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  if (major == 6) {
    switch (minor) {
      case 1: return "Windows 7";
      case 2: return "Windows 8";
      case 3: return "Windows 8.1";
      default: return "Windows";
    }
  }
  // Windows 11 still reports major 10, so only the build tells them apart.
  if (major == 10) return build >= 22000 ? "Windows 11" : "Windows 10";
  return "Windows";
}

SystemSupport windows_support(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  SystemSupport s;
  // Needs build 17763 on major 10: 10.0.17134 fails, and every 6.x fails.
  s.supported = major > 10 || (major == 10 && build >= 17763);
  s.version = windows_version_name(major, minor, build) + " (build " + std::to_string(build) + ")";
  return s;
}

}  // namespace zorvanel::platform
