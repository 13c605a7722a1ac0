// Windows only: a mod that another process holds open (the game, an antivirus scan) cannot be
// replaced there. The sync tries the replacement as the platform does (10 times, 2 s apart),
// then fails with the system's reason, and the old file stays whole. (Linux replaces an open
// file at once; there is nothing to test.)
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "core/paths.hpp"
#include "sync/sync.hpp"
#include "sync/sync_fixture.hpp"

namespace zorvanel::sync {
namespace {

// The file open for reading, without delete sharing, as a running game holds its mods.
class HeldOpen {
 public:
  explicit HeldOpen(const stdfs::path& p)
      : handle_(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (held()) CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class HeldModSync : public test::SyncFixture {
 protected:
  Status sync(const ManifestSpec& spec) {
    Paths paths;
    paths.game_dir = game;
    paths.cache_dir = cache;
    return runtime.block_on(sync_modpack(env.context, paths, parse(spec), {}));
  }
};

TEST_F(HeldModSync, AModHeldOpenIsTriedAgainThenKeptWholeAndTheNextSyncReplacesIt) {
  const std::string name = "мод игрока.jar";
  ManifestSpec first;
  first.mods.push_back(server.mod("first.jar", "version 1"));
  first.mods.back().filename = name;  // served under a plain URL
  Status made = sync(first);
  ASSERT_TRUE(made) << made.error();
  const stdfs::path mod = mods / path_from_text(name);
  ASSERT_EQ(read_file(mod), "version 1");

  ManifestSpec second;
  second.mods.push_back(server.mod("second.jar", "version 2"));
  second.mods.back().filename = name;
  {
    HeldOpen game_reading(mod);
    ASSERT_TRUE(game_reading.held());
    Status held = sync(second);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().rfind(path_to_text(mod) + " is in use by another process (tried 10 times): ", 0), 0u)
        << held.error();
    EXPECT_EQ(read_file(mod), "version 1");
  }
  Status replaced = sync(second);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(mod), "version 2");
}

}  // namespace
}  // namespace zorvanel::sync

#endif
