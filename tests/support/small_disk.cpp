/*
 * Mounts a tmpfs of the asked size on a folder inside a fresh temporary directory, or keeps the
 * reason it could not. The destructor body detaches the mount before the member dir_ is destroyed
 * and removes the folder.
 */
#include "support/small_disk.hpp"

#ifndef _WIN32
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

namespace zorvanel::test {

SmallDisk::SmallDisk(std::uint64_t bytes) : mount_point_(dir_.path() / "disk") {
  std::filesystem::create_directories(mount_point_);
#ifdef _WIN32
  (void)bytes;
  why_not_ = "needs a small file system of its own (a tmpfs mount), which Windows has not";
#else
  // Example: 2 MiB gives "size=2097152,mode=0700".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ =
        std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + "); mounting needs root, as in CI";
  }
#endif
}

SmallDisk::~SmallDisk() {
#ifndef _WIN32
  // MNT_DETACH takes the mount out of the tree at once, even while something below it is still in
  // use.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

}  // namespace zorvanel::test
