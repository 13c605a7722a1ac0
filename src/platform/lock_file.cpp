// What a held lock file does alike on every system: it moves, and lets go when it ends.
// Making, letting go and looking are each system's own (linux/, windows/).
#include "platform/lock_file.hpp"

#include <utility>

namespace zorvanel::platform {

HeldLockFile::HeldLockFile(HeldLockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

HeldLockFile& HeldLockFile::operator=(HeldLockFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

HeldLockFile::~HeldLockFile() { release(); }

}  // namespace zorvanel::platform
