/*
 * Finds the launcher's own executable through /proc and the user's data folder by the XDG
 * base-directory order: XDG_DATA_HOME, then HOME, then the password database, each accepted only
 * when absolute.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"

namespace zorvanel::platform {

Result<std::filesystem::path> executable_path() {
  std::vector<char> buf(1024);
  for (;;) {
    // readlink writes no terminating NUL and silently truncates. A result that fills the whole
    // buffer may be cut short, so the buffer doubles (1024, 2048, …) until the length is strictly
    // smaller.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(system_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> roaming_data_dir() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME is treated as missing and falls through to the account entry.
  std::string home_dir = home && *home == '/' ? home : "";
  if (home_dir.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A failed lookup, a missing entry or a relative home folder leaves home_dir empty, which
    // yields nullopt below.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
      home_dir = found->pw_dir;
    }
  }
  if (home_dir.empty()) return std::nullopt;
  return std::filesystem::path(home_dir) / ".local" / "share";
}

}  // namespace zorvanel::platform
