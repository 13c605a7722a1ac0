/*
 * Windows hooks for the game runtime: environment lookup through the wide API and the Windows
 * search-path and Java-folder rules, with the runtime form built once and shared.
 */
#include "platform/game_runtime.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

const GameRuntimeForm& game_runtime_form() {
  // Built on first use; C++ makes this initialisation thread-safe.
  static const GameRuntimeForm form = windows_game_runtime_form();
  return form;
}

std::vector<std::string> split_search_path(std::string_view value) { return split_windows_search_path(value); }

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = windows_form::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first so that an empty variable, which also answers 0, is told apart from a missing
    // one.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < value.size()) {  // the length without the terminating zero
      value.resize(n);
      return windows_form::narrow(value);
    }
    // Example: for a 100-character value the 64-wide buffer answers 101; after resizing, the
    // second call answers 100, which fits.
    value.resize(n);  // the size needed, terminating zero included
  }
}

std::vector<std::filesystem::path> java_install_folders() {
  std::vector<std::filesystem::path> out;
  for (const std::string& folder : windows_java_install_folders(environment_variable)) {
    out.emplace_back(windows_form::widen(folder));
  }
  return out;
}

}  // namespace zorvanel::platform
