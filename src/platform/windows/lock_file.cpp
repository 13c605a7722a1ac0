#include "platform/lock_file.hpp"

#include <windows.h>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<HeldLockFile> HeldLockFile::create(const std::filesystem::path& path) {
  // No sharing: nobody else opens it for reading or writing while it is held, and the
  // system deletes it when this handle closes, also when the process is killed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(GetLastError())));
  return HeldLockFile(reinterpret_cast<std::intptr_t>(h), path);
}

void HeldLockFile::release() {
  if (handle_ == -1) return;
  CloseHandle(as_handle(handle_));  // and the file goes
  handle_ = -1;
}

LockFileState lock_file_state(const std::filesystem::path& path, bool remove_unheld) {
  // Reading asks for the sharing its owner refuses; a file nobody holds opens, and goes
  // when this look closes it if asked to.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | (remove_unheld ? DELETE : 0),
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               remove_unheld ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? LockFileState::Missing : LockFileState::Held;
  }
  CloseHandle(h);
  return LockFileState::Unheld;
}

}  // namespace zorvanel::platform
