#include "platform/game_runtime.hpp"

#include <array>

namespace zorvanel::platform {

GameRuntimeForm windows_game_runtime_form() { return {GameSystem::Windows, "windows", "java.exe", ';'}; }

GameRuntimeForm linux_game_runtime_form() { return {GameSystem::Linux, "linux", "java", ':'}; }

std::vector<std::string> split_windows_search_path(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::vector<std::string> split_posix_search_path(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      out.emplace_back(value.substr(start));
      return out;
    }
    out.emplace_back(value.substr(start, colon - start));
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
    const bool ends_with_separator = !base->empty() && (base->back() == '\\' || base->back() == '/');
    for (std::string_view vendor : kVendors) {
      std::string folder = *base;
      if (!folder.empty() && !ends_with_separator) folder += '\\';
      folder += vendor;
      out.push_back(std::move(folder));
    }
  }
  return out;
}

}  // namespace zorvanel::platform
