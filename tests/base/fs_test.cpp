#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "support/file_extents.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_skips.hpp"

namespace zorvanel::fs {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string content_of(const stdfs::path& p) {
  auto r = read_text_file(p);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::string();
}

// Two paths name one file when the system takes them for one: on Windows letter case does
// not count (Cyrillic letters included), on Linux it does; the spelling of the path never.
TEST(PathKey, NamesOneFileAsTheSystemDoes) {
#ifdef _WIN32
  constexpr bool kFoldsCase = true;
#else
  constexpr bool kFoldsCase = false;
#endif
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"mods/a/./b.jar", "mods/a/b.jar", true},
      {"mods/x/../b.jar", "mods/b.jar", true},
      {"mods/Foo.jar", "mods/foo.jar", kFoldsCase},
      {"MODS/FOO.JAR", "mods/foo.jar", kFoldsCase},
      {"mods/Мод Ёлки.jar", "mods/мод ёлки.jar", kFoldsCase},
      {"mods/foo.jar", "mods/foo.jar.disabled", false},
      {"mods/мод.jar", "mods/мед.jar", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_key(path_from_text(c.a)) == path_key(path_from_text(c.b)), c.same) << c.a << " / " << c.b;
  }
}

TEST(PartFilePath, ReplacesTheLastExtension) {
  struct Case {
    const char* target;
    const char* part;
  };
  const Case cases[] = {
      {"mods/x.jar", "mods/x.part"},
      {"cache/bundle.tar.xz", "cache/bundle.tar.part"},
      {"cache/jre.tar.xz", "cache/jre.tar.part"},
      {"game/options", "game/options.part"},
      {"game/.hidden", "game/.hidden.part"},
      {"a.jar", "a.part"},
      {"a.zip", "a.part"},  // shares the part file with a.jar
      {"dir.d/name", "dir.d/name.part"},
      {"x.", "x.part"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(part_file_path(c.target), stdfs::path(c.part)) << c.target;
  }
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary) {
  test::TempDir dir;
  const stdfs::path target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("old")));
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new\0bytes", 9)));
  EXPECT_EQ(content_of(target), std::string("new\0bytes", 9));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // Piece by piece.
  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string_view("a")));
  ASSERT_TRUE(file->write(std::string_view("b")));
  EXPECT_EQ(content_of(target), std::string("new\0bytes", 9));  // untouched until commit
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(content_of(target), "ab");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, AbandonedWriteLeavesTheOldFile) {
  test::TempDir dir;
  const stdfs::path target = dir / "profile.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("kept")));
  {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string_view("half")));
    EXPECT_TRUE(stdfs::exists(file->temp_path()));
  }
  EXPECT_EQ(content_of(target), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"profile.json"});
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoTemporary) {
  test::TempDir dir;
  // A folder where the file should be: the final move fails.
  stdfs::create_directories(dir / "taken" / "inside");
  Status over_folder = write_file_atomic(dir / "taken", std::string_view("x"));
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error().find("(os error "), std::string::npos) << over_folder.error();
  EXPECT_TRUE(stdfs::is_directory(dir / "taken" / "inside"));

  // A path under a regular file: the temporary cannot be created.
  ASSERT_TRUE(write_file_atomic(dir / "plain", std::string_view("p")));
  Status under_file = write_file_atomic(dir / "plain" / "x", std::string_view("x"));
  ASSERT_FALSE(under_file);
#ifdef _WIN32  // Windows answers a path under a file as a missing one
  EXPECT_EQ(under_file.error(), "No such file or directory (os error 2)");
#else
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
#endif

  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain", "taken"}));
  EXPECT_EQ(content_of(dir / "plain"), "p");
}

// What an atomic write leaves is on the disk when it returns, so that a power cut right
// after it cannot leave the name on an empty file: the first key store of this computer,
// say, whose key the server learns next. The file system here must show the difference: a
// file written plainly is not on the disk yet.
TEST(AtomicWrite, TheDataIsOnTheDiskWhenTheWriteReturns) {
  test::TempDir dir;
  const std::string data(100'000, 'k');
  std::ofstream(dir / "plain", std::ios::binary) << data;
  if (test::data_on_disk(dir / "plain") != false) {
    GTEST_SKIP() << "the file system here does not show whether a file's data is on the disk";
  }
  ASSERT_TRUE(write_file_atomic(dir / "keystore.bin", std::string_view(data)));
  EXPECT_EQ(test::data_on_disk(dir / "keystore.bin"), true);

  auto file = AtomicFile::create(dir / "profile.json");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string_view(data)));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(test::data_on_disk(dir / "profile.json"), true);
}

TEST(AtomicWrite, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  test::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  ASSERT_TRUE(write_file_atomic(disk / "settings.json", std::string_view("old")));
  const Status full = write_file_atomic(disk / "settings.json", std::string(1 << 20, 'x'));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "No space left on device (os error 28)");
  EXPECT_EQ(content_of(disk / "settings.json"), "old");
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReadFile, ReportsTheSystemsError) {
  test::TempDir dir;
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(IsPresent, MeansReadableMetadata) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "file", std::string_view("")));
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  stdfs::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(is_present(dir / "file"));
  EXPECT_TRUE(is_present(dir.path()));
  EXPECT_TRUE(is_present(dir / "link"));
  EXPECT_FALSE(is_present(dir / "dangling"));
  EXPECT_FALSE(is_present(dir / "missing"));
  EXPECT_FALSE(is_present(dir / "file" / "under"));
}

}  // namespace
}  // namespace zorvanel::fs
