/*
 * Creates a new, uniquely named folder under the system's temporary folder when constructed and
 * removes it with all its contents when destroyed. On Windows, random names are tried until one is
 * new; elsewhere mkdtemp makes the folder.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zorvanel::test {

#ifdef _WIN32
// A new folder of a random name in the temporary folder.
TempDir::TempDir(std::string_view prefix) {
  std::random_device random;
  for (;;) {
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() /
                                            (std::string(prefix) + "-" + std::to_string(random() % 1'000'000'000u));
    // create_directory returns false for a name that already exists, so the loop tries another
    // number.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}
#else
TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the six X's in `buf` in place with the chosen name.
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; anything left undeleted stays
  // behind.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zorvanel::test
