// Small file and encoding helpers used by the manifest, mirror and sync modules until the
// shared ones exist in base/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace zorvanel::standin {

std::filesystem::path part_file_path(const std::filesystem::path& target);

// "{message} (os error {code})".
std::string error_text(const std::error_code& ec);
std::string errno_text();

}  // namespace zorvanel::standin
