// The full path of the running executable, as the self-updater asks for it: the
// context's answer when set (tests point it at a stand-in), else the system's.
#pragma once

#include <filesystem>

#include "core/context.hpp"
#include "result/result.hpp"
#include "updater/signed_fetch_error.hpp"

namespace zorvanel::updater {

// Io with the system's message when the path cannot be read.
Result<std::filesystem::path, SignedFetchError> running_executable(const Context& ctx);

}  // namespace zorvanel::updater
