// Lock files: how one writer tells other threads and processes that it is at work, so that
// they leave its files alone, and how they tell a writer at work from one that has gone.
//
// A held lock file is made fresh and kept locked exclusively for as long as its owner
// works, then removed: on Linux an flock on the open file (a lock of the open file, so two
// owners in one process exclude each other as two processes do); on Windows a file opened
// without sharing and deleted when closed, which the system also does when its owner is
// killed. On Linux a killed owner's file stays behind, unlocked: lock_file_state() tells
// it apart from one held.
//
//   auto lock = platform::HeldLockFile::create(folder / ".work-1a2b.lock");
//   if (!lock) return fail(lock.error());
//   ... work; elsewhere: lock_file_state(folder / ".work-1a2b.lock") == LockFileState::Held
#pragma once

#include <cstdint>
#include <filesystem>

#include "result/result.hpp"

namespace zorvanel::platform {

class HeldLockFile {
 public:
  // Makes the file (failing when one of that name exists) and holds it. The error is the
  // system's text.
  static Result<HeldLockFile> create(const std::filesystem::path& path);

  HeldLockFile(HeldLockFile&& other) noexcept;
  HeldLockFile& operator=(HeldLockFile&& other) noexcept;
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  ~HeldLockFile();  // lets go: the file is removed

  const std::filesystem::path& path() const { return path_; }

 private:
  HeldLockFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void release();

  std::intptr_t handle_ = -1;  // a descriptor (Linux) or a HANDLE (Windows); -1: none
  std::filesystem::path path_;
};

enum class LockFileState {
  Missing,  // no such file: nobody holds it, or its owner has let go
  Unheld,   // a file that nobody holds: its owner has gone without removing it
  Held,     // its owner is at work (so counts a file that cannot be looked at)
};

// What holds the lock file at `path` now, without waiting. With `remove_unheld` a file
// that nobody holds is removed (while it is locked for the look, so that it is never
// mistaken for one a new owner has just made).
LockFileState lock_file_state(const std::filesystem::path& path, bool remove_unheld = false);

}  // namespace zorvanel::platform
