// The file steps of the key store and the profile: a whole-file read, and a write under a
// named temporary file beside the target that is then moved over it (so a reader sees the
// old file or the new one). Error texts are the system's, "... (os error N)".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace zorvanel::keystore {

Result<std::string> read_whole_file(const std::filesystem::path& file);

// Creates or truncates `temp`, writes `bytes`, and moves it over `target`. A failed move
// leaves `temp` where it is.
Status write_then_replace(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

std::string io_error_text(const std::error_code& ec);

}  // namespace zorvanel::keystore
