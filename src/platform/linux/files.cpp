#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

namespace zorvanel::platform {

std::string system_error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// An open file never stands in the way of a rename here, so nothing is tried again.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, const ReplaceRetry&) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

namespace {

// fsync of what `path` names, opened with `flags`; `unsupported_ok`: EINVAL (the file
// system offers no sync for it) counts as done.
Status sync_path(const std::filesystem::path& path, int flags, bool unsupported_ok) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0 && !(unsupported_ok && code == EINVAL)) return fail(system_error_text(code));
  return {};
}

}  // namespace

Status flush_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY, false); }

Status flush_folder(const std::filesystem::path& path) { return sync_path(path, O_RDONLY | O_DIRECTORY, true); }

std::string file_name_form(std::string_view utf8) { return std::string(utf8); }

}  // namespace zorvanel::platform
