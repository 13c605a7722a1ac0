// Checks that hold for both forms of the platform layer; the Windows test executable
// compiles this file too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/lock_file.hpp"
#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::array<std::uint8_t, 8> tag{};
    EXPECT_TRUE(system_random(tag));
    std::string name = "zorvanel-platform-";
    for (auto b : tag) name += "0123456789abcdef"[b & 15];
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

std::string first_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(SystemRandom, FillsTheWholeBuffer) {
  Bytes a(4096, 0), b(4096, 0);
  ASSERT_TRUE(system_random(a));
  ASSERT_TRUE(system_random(b));
  EXPECT_NE(a, b);
  // Every byte is written: a zero run as long as 64 bytes has odds of 2^-512.
  const Bytes zeros(64, 0);
  EXPECT_EQ(std::search(a.begin(), a.end(), zeros.begin(), zeros.end()), a.end());
  EXPECT_TRUE(system_random({}));
}

TEST(SystemFacts, MemoryStatusOfThisMachine) {
  auto m = memory_status();
  ASSERT_TRUE(m);
  EXPECT_GT(m->total_bytes, 64ull << 20);
  EXPECT_LE(m->available_bytes, m->total_bytes);
}

TEST(Folders, ExecutablePathIsThisTest) {
  auto p = executable_path();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_absolute());
  EXPECT_EQ(p->stem().string().rfind("test_platform", 0), 0u) << p->string();
  EXPECT_TRUE(std::filesystem::is_regular_file(*p));
}

TEST(Files, ReplaceFileSwapsInOneStep) {
  ScratchDir dir;
  { std::ofstream(dir / "settings.json") << "old"; }
  { std::ofstream(dir / "settings.json.tmp") << "new"; }
  ASSERT_TRUE(replace_file(dir / "settings.json.tmp", dir / "settings.json").ok());
  EXPECT_EQ(first_line(dir / "settings.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

  { std::ofstream(dir / "a") << "a"; }
  ASSERT_TRUE(replace_file(dir / "a", dir / "b").ok());  // into a name not yet taken
  EXPECT_EQ(first_line(dir / "b"), "a");

  auto missing = replace_file(dir / "absent", dir / "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
  EXPECT_EQ(first_line(dir / "b"), "a");
  std::filesystem::create_directories(dir / "folder" / "inside");
  EXPECT_FALSE(replace_file(dir / "b", dir / "folder").ok());  // a folder is in the way
  EXPECT_EQ(first_line(dir / "b"), "a");
}

TEST(Files, FlushesReachWhatIsThere) {
  ScratchDir dir;
  { std::ofstream(dir / "keystore.bin") << "seed"; }
  const Status flushed = flush_file(dir / "keystore.bin");
  EXPECT_TRUE(flushed.ok()) << flushed.error();
  EXPECT_EQ(first_line(dir / "keystore.bin"), "seed");
  const Status missing = flush_file(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();

  std::filesystem::create_directories(dir / "folder");
  const Status folder = flush_folder(dir / "folder");
  EXPECT_TRUE(folder.ok()) << folder.error();
}

// A held lock file is seen as held by every look (another open of the file, as another
// thread or process makes), goes when let go, and is never made over an existing file. A
// file that nobody holds, as a killed owner leaves one on Linux, is told apart and removed
// when asked.
TEST(LockFiles, HeldUntilLetGoAndUnheldOnesTold) {
  ScratchDir dir;
  const auto path = dir / "work.lock";
  {
    auto lock = HeldLockFile::create(path);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->path(), path);
    EXPECT_EQ(lock_file_state(path), LockFileState::Held);
    EXPECT_EQ(lock_file_state(path, true), LockFileState::Held);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(HeldLockFile::create(path).ok());
    HeldLockFile moved = std::move(*lock);
    EXPECT_EQ(lock_file_state(path), LockFileState::Held);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(lock_file_state(path), LockFileState::Missing);
  EXPECT_EQ(lock_file_state(dir / "no-folder" / "work.lock"), LockFileState::Missing);

  { std::ofstream(path) << ""; }
  EXPECT_EQ(lock_file_state(path), LockFileState::Unheld);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(lock_file_state(path, true), LockFileState::Unheld);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(HeldLockFile::create(dir / "no-folder" / "work.lock").ok());
}

}  // namespace
}  // namespace zorvanel::platform
