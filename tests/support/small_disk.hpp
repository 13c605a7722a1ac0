// A small file system of its own, for tests of what a full disk does: a tmpfs of a few
// MiB mounted on a fresh folder, unmounted (and the folder removed) at the end. Mounting
// needs root on Linux; where it is refused (an ordinary user, a container without the
// right, Windows) `mounted()` is false and `why_not()` says why, for the test's skip:
//
//   test::SmallDisk disk(2 * 1024 * 1024);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
//   ... write below disk.path() until it is full ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zorvanel::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return mount_point_ / p; }

 private:
  TempDir dir_{"zorvanel-small-disk"};
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace zorvanel::test
