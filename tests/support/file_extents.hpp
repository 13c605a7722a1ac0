// Whether a file's data is on the disk yet, as the file system shows it without any
// privilege: ext4 (like XFS and btrfs) gives the blocks of freshly written data no place
// on the disk until it is written back ("delayed allocation"), which a flush does at once
// and the kernel otherwise some 30 s later, and FIEMAP lists such extents as delayed.
// nullopt where the file system cannot say (FIEMAP unsupported, tmpfs, Windows).
#pragma once

#include <filesystem>
#include <optional>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>
#endif

namespace zorvanel::test {

inline std::optional<bool> data_on_disk(const std::filesystem::path& path) {
#ifdef __linux__
  constexpr unsigned kExtents = 64;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = 0;  // no FIEMAP_FLAG_SYNC: the file is looked at as it is
  map->fm_extent_count = kExtents;
  const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  if (rc != 0 || map->fm_mapped_extents == 0) return std::nullopt;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) return false;
  }
  return true;
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace zorvanel::test
