/*
 * Reads the process's NUL-separated argument list from /proc/self/cmdline and looks for an
 * argument equal to "--automation", skipping the program name.
 */
#include <fstream>
#include <iterator>
#include <string>

#include "shell/gtk/detail/automation.hpp"

namespace zorvanel::gtk {

bool automation_requested() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = all.find('\0');  // skip the program name
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    // Compares the whole argument up to the next NUL, so "--automation=1" does not match; an
    // unreadable file gives an empty string and false.
    if (all.compare(start + 1, (end == std::string::npos ? all.size() : end) - start - 1, "--automation") == 0)
      return true;
    start = end;
  }
  return false;
}

}  // namespace zorvanel::gtk
