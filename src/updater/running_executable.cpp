#include "updater/running_executable.hpp"

#include "platform/platform.hpp"

namespace zorvanel::updater {

Result<std::filesystem::path, SignedFetchError> running_executable(const Context& ctx) {
  auto path = ctx.executable_path ? ctx.executable_path() : platform::executable_path();
  if (!path || path->empty()) return fail(SignedFetchError::io("the path of the running executable cannot be read"));
  return std::move(*path);
}

}  // namespace zorvanel::updater
