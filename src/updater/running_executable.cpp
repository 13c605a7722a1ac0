/*
 * Answers the running executable's path, taken from the context's override when one is set and
 * otherwise from the platform.
 */
#include "updater/detail/running_executable.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvanel::updater {

Result<std::filesystem::path, SignedFetchError> running_executable(const Context& ctx) {
  auto path = ctx.executable_path ? ctx.executable_path() : platform::executable_path();
  if (!path) return fail(SignedFetchError::io(std::move(path).error()));
  // An empty path is refused with the system's text for ENOENT.
  if (path->empty()) return fail(SignedFetchError::io(platform::system_error_text(ENOENT)));
  return std::move(path).value();
}

}  // namespace zorvanel::updater
