/*
 * Builds the per-system runtime forms and does the text work for PATH, class paths and runtime
 * install folders as pure functions. Either system's rules can run on any build. Both PATH
 * splitters keep only the entries that is_absolute_windows_folder or is_absolute_posix_folder
 * accept. The Windows install folders are built from a caller-supplied environment lookup, so they
 * can be computed without the real environment.
 */
#include "platform/game_runtime.hpp"

#include <array>

namespace zorvanel::platform {

GameRuntimeForm windows_game_runtime_form() { return {GameSystem::Windows, "windows", "java.exe", ';'}; }

GameRuntimeForm linux_game_runtime_form() { return {GameSystem::Linux, "linux", "java", ':'}; }

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool is_absolute_windows_folder(std::string_view folder) {
  // "C:\..." (or "C:/..."), and the network and device forms "\\server\share", "\\?\...".
  if (folder.size() >= 3 && is_drive_letter(folder[0]) && folder[1] == ':' && is_windows_separator(folder[2])) {
    return true;
  }
  // This is the network/device form: "\\server" passes, "\\\x" fails on the third separator, and
  // "\dir" and "C:dir" fail both tests.
  return folder.size() >= 3 && is_windows_separator(folder[0]) && is_windows_separator(folder[1]) &&
         !is_windows_separator(folder[2]);
}

bool is_absolute_posix_folder(std::string_view folder) { return folder.starts_with('/'); }

std::vector<std::string> split_windows_search_path(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  // This closes one entry, drops it unless it is absolute (empty and relative entries included)
  // and resets the buffer for the next one.
  const auto take = [&] {
    if (is_absolute_windows_folder(current)) out.push_back(std::move(current));
    current.clear();
  };
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      take();
    } else {
      current += c;
    }
  }
  take();
  return out;
}

std::vector<std::string> split_posix_search_path(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    // When there is no colon, npos as the length takes the rest of the string. For
    // "/usr/bin::bin", the splitter tries "/usr/bin", then "", then "bin", and keeps only
    // "/usr/bin".
    const std::string_view folder = value.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (is_absolute_posix_folder(folder)) out.emplace_back(folder);
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

std::vector<std::string> windows_java_install_folders(const EnvironmentLookup& env) {
  static constexpr std::array<std::string_view, 3> kProgramFolders = {"ProgramFiles", "ProgramFiles(x86)",
                                                                      "ProgramW6432"};
  static constexpr std::array<std::string_view, 5> kVendors = {"Eclipse Adoptium", "Java", "Microsoft", "Zulu",
                                                               "Semeru"};
  std::vector<std::string> out;
  for (std::string_view variable : kProgramFolders) {
    const std::optional<std::string> base = env(variable);
    if (!base) continue;
    // The result is ordered by program-files variable, then by vendor: up to 3 × 5 = 15 folders.
    // An unset variable adds none, and repeated bases such as equal ProgramFiles and ProgramW6432
    // give repeated folders.
    const bool ends_with_separator = !base->empty() && (base->back() == '\\' || base->back() == '/');
    for (std::string_view vendor : kVendors) {
      std::string folder = *base;
      // An empty base adds no separator, so the folder is the bare vendor name.
      if (!folder.empty() && !ends_with_separator) folder += '\\';
      folder += vendor;
      out.push_back(std::move(folder));
    }
  }
  return out;
}

}  // namespace zorvanel::platform
