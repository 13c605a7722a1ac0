/*
 * Linux answers for the game runtime: a form built once on first call, POSIX search paths, the
 * /usr/lib/jvm Java folder and environment lookup.
 */
#include "platform/game_runtime.hpp"

#include <cstdlib>
#include <string>

namespace zorvanel::platform {

const GameRuntimeForm& game_runtime_form() {
  static const GameRuntimeForm form = linux_game_runtime_form();
  return form;
}

std::vector<std::string> split_search_path(std::string_view value) { return split_posix_search_path(value); }

std::vector<std::filesystem::path> java_install_folders() { return {"/usr/lib/jvm"}; }

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // An unset variable gives nullopt; one set but empty gives an empty string.
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace zorvanel::platform
