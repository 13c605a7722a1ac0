// Setting a file's or a folder's last write time in tests. (On Windows the standard library
// cannot set a folder's: it opens the folder as a file.)
#pragma once

#include <filesystem>

namespace zorvanel::test {

void set_write_time(const std::filesystem::path& p, std::filesystem::file_time_type when);

}  // namespace zorvanel::test
