#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel {
namespace {

using test::read_file;
using test::write_file;

constexpr const char* kDefaultFile =
    "{\n"
    "  \"channel\": \"stable\",\n"
    "  \"migrated_default_stable\": true,\n"
    "  \"extra_jvm_args\": \"\",\n"
    "  \"wrapper_command\": \"\",\n"
    "  \"max_heap_mb\": null\n"
    "}";

TEST(SettingsFile, WriterIsByteExact) {
  EXPECT_EQ(settings_json(Settings{Channel::Stable, true, "", "", std::nullopt}), kDefaultFile);
  EXPECT_EQ(settings_json(Settings{Channel::Dev, false, "-Da=\"1\"\t-Db", "C:\\run.cmd", 4096}),
            "{\n"
            "  \"channel\": \"dev\",\n"
            "  \"migrated_default_stable\": false,\n"
            "  \"extra_jvm_args\": \"-Da=\\\"1\\\"\\t-Db\",\n"
            "  \"wrapper_command\": \"C:\\\\run.cmd\",\n"
            "  \"max_heap_mb\": 4096\n"
            "}");
}

TEST(SettingsFile, ReaderAcceptsWhatTheWriterWritesAndMore) {
  const Settings full{Channel::Beta, true, "-Xss2m", "gamemoderun", 8192};
  auto back = parse_settings(settings_json(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);

  auto sparse = parse_settings(R"( {"wrapper_command":"x","other":[1,{"a":2}],"channel":"dev"} )");
  ASSERT_TRUE(sparse.ok()) << sparse.error().display();
  EXPECT_EQ(*sparse, (Settings{Channel::Dev, false, "", "x", std::nullopt}));

  auto max = parse_settings(R"({"max_heap_mb":4294967295})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->max_heap_mb, 4294967295u);
}

TEST(SettingsFile, InvalidDocumentsFailAsAWhole) {
  const char* cases[] = {
      R"({"max_heap_mb":-1})",
      R"({"max_heap_mb":4294967296})",
      R"({"max_heap_mb":4096.5})",
      R"({"max_heap_mb":"4096"})",
      R"({"channel":"Beta"})",
      R"({"channel":"nightly"})",
      R"({"migrated_default_stable":1})",
      R"({"extra_jvm_args":["-Xss2m"]})",
      R"({"channel":"dev","channel":"beta"})",
      "\xEF\xBB\xBF{}",
      R"({} x)",
      R"({"channel":"dev")",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_settings(text).ok()) << text;
}

class SettingsLoad : public ::testing::Test {
 protected:
  test::TempDir dir{"zorvanel-settings"};
  std::filesystem::path file() const { return dir / "settings.json"; }
};

TEST_F(SettingsLoad, NoFileWritesTheDefaultFile) {
  const Settings s = load_settings(dir.path());
  EXPECT_EQ(s, (Settings{Channel::Stable, true, "", "", std::nullopt}));
  EXPECT_EQ(read_file(file()), kDefaultFile);
}

TEST_F(SettingsLoad, UnmigratedFileSwitchesToStableOnceAndKeepsTheRest) {
  write_file(file(), R"({"channel": "beta", "extra_jvm_args": "-Xss2m", "max_heap_mb": 6000})");
  const Settings s = load_settings(dir.path());
  EXPECT_EQ(s, (Settings{Channel::Stable, true, "-Xss2m", "", 6000}));
  EXPECT_EQ(read_file(file()), settings_json(s));
}

TEST_F(SettingsLoad, MigratedFileIsReadAndNotRewritten) {
  const std::string text = R"({"migrated_default_stable":true,"channel":"dev","junk":1})";
  write_file(file(), text);
  EXPECT_EQ(load_settings(dir.path()).channel, Channel::Dev);
  EXPECT_EQ(read_file(file()), text);
}

TEST_F(SettingsLoad, InvalidFileIsReplacedByTheDefaults) {
  const std::string cases[] = {
      R"({"migrated_default_stable":true,"channel":"dev","max_heap_mb":4096.5})",
      R"({"migrated_default_stable":true,"channel":"Beta"})",
      "\xEF\xBB\xBF" R"({"migrated_default_stable":true,"channel":"dev"})",
      "{\"migrated_default_stable\":true,\"extra_jvm_args\":\"\xC3\x28\"}",  // not UTF-8
  };
  for (const std::string& text : cases) {
    write_file(file(), text);
    EXPECT_EQ(load_settings(dir.path()), (Settings{Channel::Stable, true, "", "", std::nullopt})) << text;
    EXPECT_EQ(read_file(file()), kDefaultFile) << text;
  }
}

TEST_F(SettingsLoad, UnknownKeysAreDroppedAtTheNextSave) {
  write_file(file(), R"({"migrated_default_stable":true,"channel":"beta","theme":"dark"})");
  auto saved = update_settings(dir.path(), [](Settings& s) { s.wrapper_command = "nice"; });
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(read_file(file()), settings_json(Settings{Channel::Beta, true, "", "nice", std::nullopt}));
}

TEST_F(SettingsLoad, UnwritableFileStillGivesMigratedValues) {
  // A folder where the file should be: neither reading nor replacing works, even as root.
  std::filesystem::create_directories(file());
  EXPECT_EQ(load_settings(dir.path()), (Settings{Channel::Stable, true, "", "", std::nullopt}));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  auto saved = save_settings(dir.path(), Settings{});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_FALSE(update_settings(dir.path(), [](Settings&) {}).ok());
}

TEST_F(SettingsLoad, AReadOnlyFileIsNeverReplaced) {
  // The bits are checked by the launcher itself, so this holds for root too.
  const std::string text = R"({"channel": "beta", "extra_jvm_args": "-Xss2m"})";
  write_file(file(), text);
  std::filesystem::permissions(file(), std::filesystem::perms(0444));
  const Settings migrated{Channel::Stable, true, "-Xss2m", "", std::nullopt};
  // Every load migrates again, as the file on disk stays unmigrated.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load_settings(dir.path()), migrated);
    EXPECT_EQ(read_file(file()), text);
  }
  auto saved = save_settings(dir.path(), migrated);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_FALSE(update_settings(dir.path(), [](Settings& s) { s.channel = Channel::Dev; }).ok());
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(std::filesystem::status(file()).permissions(), std::filesystem::perms(0444));

  // Once the player allows it again, the next load migrates the file for good.
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  EXPECT_EQ(load_settings(dir.path()), migrated);
  EXPECT_EQ(read_file(file()), settings_json(migrated));
}

TEST_F(SettingsLoad, SaveUnderARegularFileFails) {
  write_file(dir / "plain", "x");
  EXPECT_FALSE(save_settings(dir / "plain", Settings{}).ok());
}

// Readers that run while others change the file must never see a half-written file (they
// would reset every field to the defaults), and concurrent changes of different fields
// must all survive.
TEST_F(SettingsLoad, ConcurrentChangesAreNeitherTornNorLost) {
  ASSERT_TRUE(save_settings(dir.path(), Settings{Channel::Dev, true, "-Xss2m", "", std::nullopt}).ok());
  constexpr int kWriters = 4, kRounds = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      if (load_settings(dir.path()).extra_jvm_args.empty()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = update_settings(dir.path(), [&](Settings& s) {
          s.wrapper_command += static_cast<char>('a' + w);
          s.max_heap_mb = 1024u + static_cast<std::uint32_t>(i);
        });
        ASSERT_TRUE(r.ok());
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const Settings end = load_settings(dir.path());
  EXPECT_EQ(end.channel, Channel::Dev);
  EXPECT_EQ(end.extra_jvm_args, "-Xss2m");
  EXPECT_EQ(end.wrapper_command.size(), static_cast<std::size_t>(kWriters * kRounds));
}

}  // namespace
}  // namespace zorvanel
