/*
 * Derives a target's part-file path and turns error codes or errno into the platform's system
 * text.
 */
#include "sync/standin.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvanel::standin {

// The extension is replaced: "mod.jar" gives "mod.part".
std::filesystem::path part_file_path(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part.replace_extension("part");
  return part;
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return platform::system_error_text(ec.value());
  }
  // Other categories keep their own message and code.
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A zero errno becomes EIO.
std::string errno_text() { return platform::system_error_text(errno != 0 ? errno : EIO); }

}  // namespace zorvanel::standin
