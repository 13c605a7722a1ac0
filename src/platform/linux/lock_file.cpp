#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

int lock_waiting(int fd, int how) {
  int r;
  while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return r;
}

// Whether `path` still names the file open at `fd`.
bool names_open_file(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

Result<HeldLockFile> HeldLockFile::create(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(system_error_text(errno));
    if (lock_waiting(fd, LOCK_EX) != 0) {
      const int e = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return fail(system_error_text(e));
    }
    // Between the file's making and its lock, a look found it unheld and removed it: that
    // lock guards nothing, and a fresh file is made.
    if (names_open_file(path, fd)) return HeldLockFile(fd, path);
    ::close(fd);
  }
}

void HeldLockFile::release() {
  if (handle_ < 0) return;
  // Removed while still held, so that a look never finds it unheld under this name.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

LockFileState lock_file_state(const std::filesystem::path& path, bool remove_unheld) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? LockFileState::Missing : LockFileState::Held;
  if (lock_waiting(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return LockFileState::Held;
  }
  if (remove_unheld && names_open_file(path, fd)) ::unlink(path.c_str());
  ::close(fd);
  return LockFileState::Unheld;
}

}  // namespace zorvanel::platform
