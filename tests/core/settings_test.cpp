/*
 * Tests the settings file. settings_json writes a fixed pretty-printed form, and parse_settings
 * reads strict JSON, rejecting the whole document on any bad field. load_settings writes the
 * defaults when the file is missing and migrates an unmigrated file to Stable once. It sets an
 * unreadable file aside under a timestamped name before writing the defaults, and it leaves
 * read-only files untouched. update_settings reads, changes and saves in one step, so concurrent
 * updates of different fields are all kept and readers never see a partial file.
 */
#include <atomic>
#include <map>
#include <set>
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

// The exact bytes of the default file: two-space indent, keys in a fixed order, null for an unset
// heap limit and no trailing newline.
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
  // Quotes, tabs and backslashes in the strings are escaped JSON-style, and the heap limit is
  // written as a plain integer.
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

  // Missing keys take their defaults, with migrated_default_stable becoming false. Unknown keys of
  // any shape are skipped, and whitespace around the document is allowed.
  auto sparse = parse_settings(R"( {"wrapper_command":"x","other":[1,{"a":2}],"channel":"dev"} )");
  ASSERT_TRUE(sparse.ok()) << sparse.error().display();
  EXPECT_EQ(*sparse, (Settings{Channel::Dev, false, "", "x", std::nullopt}));

  // 4294967295 is the largest uint32 and the top of the accepted range.
  auto max = parse_settings(R"({"max_heap_mb":4294967295})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->max_heap_mb, 4294967295u);
}

TEST(SettingsFile, InvalidDocumentsFailAsAWhole) {
  // Rejected inputs: heap values that are negative, above 4294967295, fractional or quoted;
  // channel names other than the exact lower-case ones; wrong JSON types; a repeated key; a
  // leading byte-order mark; trailing text; an unclosed object; and empty input.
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
  // Each test gets its own temporary folder, so files left by one test never reach another.
  test::TempDir dir{"zorvanel-settings"};
  std::filesystem::path file() const { return dir / "settings.json"; }
};

TEST_F(SettingsLoad, NoFileWritesTheDefaultFile) {
  const Settings s = load_settings(dir.path());
  EXPECT_EQ(s, (Settings{Channel::Stable, true, "", "", std::nullopt}));
  // A missing file is created with the default bytes, not only returned as defaults.
  EXPECT_EQ(read_file(file()), kDefaultFile);
}

TEST_F(SettingsLoad, UnmigratedFileSwitchesToStableOnceAndKeepsTheRest) {
  write_file(file(), R"({"channel": "beta", "extra_jvm_args": "-Xss2m", "max_heap_mb": 6000})");
  const Settings s = load_settings(dir.path());
  // Migration forces Stable and sets the flag but keeps the other fields, then writes the result
  // back.
  EXPECT_EQ(s, (Settings{Channel::Stable, true, "-Xss2m", "", 6000}));
  EXPECT_EQ(read_file(file()), settings_json(s));
}

TEST_F(SettingsLoad, MigratedFileIsReadAndNotRewritten) {
  const std::string text = R"({"migrated_default_stable":true,"channel":"dev","junk":1})";
  write_file(file(), text);
  EXPECT_EQ(load_settings(dir.path()).channel, Channel::Dev);
  // An already migrated file is read as it is; its unknown key stays because nothing is written
  // back.
  EXPECT_EQ(read_file(file()), text);
}

// The files in the folder whose names say they were set aside, by name with their bytes.
std::map<std::string, std::string> set_aside_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Each set-aside copy starts with this prefix followed by a timestamp.
    if (name.starts_with("settings.json.unreadable-")) out[name] = read_file(entry.path());
  }
  return out;
}

// What the player wrote is kept under a name that says so before the defaults take the
// file's place, and the log panel is told; the launcher goes on with the defaults.
TEST_F(SettingsLoad, AnUnreadableFileIsSetAsideBeforeTheDefaultsAreWritten) {
  // Each case is invalid in one way: a quoted heap value, a fractional heap value, a channel in
  // the wrong case, a byte-order mark, or an invalid UTF-8 byte pair.
  const std::string cases[] = {
      R"({"migrated_default_stable":true,"channel":"beta","wrapper_command":"prime-run","max_heap_mb":"6144"})",
      R"({"migrated_default_stable":true,"channel":"dev","extra_jvm_args":"-Xss2m","max_heap_mb":4096.5})",
      R"({"migrated_default_stable":true,"channel":"Beta"})",
      "\xEF\xBB\xBF"
      R"({"migrated_default_stable":true,"channel":"dev"})",
      "{\"migrated_default_stable\":true,\"extra_jvm_args\":\"\xC3\x28\"}",  // not UTF-8
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The folder is emptied between cases, so the single set-aside file found belongs to this
    // case.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
    write_file(file(), text);
    std::vector<std::string> told;

    // The callback receives the log-panel line, and the failure must be reported through it
    // exactly once.
    const Settings s = load_settings(dir.path(), [&](std::string line) { told.push_back(std::move(line)); });

    EXPECT_EQ(s, (Settings{Channel::Stable, true, "", "", std::nullopt}));
    EXPECT_EQ(read_file(file()), kDefaultFile);
    const auto aside = set_aside_files(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    const std::string& name = aside.begin()->first;
    EXPECT_EQ(aside.begin()->second, text);
    // settings.json.unreadable-YYYYMMDD-HHMMSS
    EXPECT_EQ(name.size(), std::string("settings.json.unreadable-20250314-101500").size()) << name;
    ASSERT_EQ(told.size(), 1u);
    // The line opens with the launcher prefix and fixed wording, and it ends with the set-aside
    // file's name so the old file can be found.
    EXPECT_TRUE(told[0].starts_with("[launcher] settings.json не читается (")) << told[0];
    EXPECT_TRUE(told[0].ends_with(" — настройки сброшены по умолчанию, прежний файл сохранён как " + name)) << told[0];

    // The defaults now read as a valid file: nothing more is set aside.
    told.clear();
    // The second load finds a valid default file, so it returns the same values and reports
    // nothing.
    EXPECT_EQ(load_settings(dir.path(), [&](std::string line) { told.push_back(std::move(line)); }), s);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(set_aside_files(dir.path()).size(), 1u);
  }
}

TEST_F(SettingsLoad, AFileSetAsideAgainKeepsTheEarlierOne) {
  // load sets the first broken file aside. update_settings then sets the second one aside, applies
  // its change to the defaults and saves.
  write_file(file(), "first broken");
  (void)load_settings(dir.path());
  write_file(file(), "second broken");
  (void)update_settings(dir.path(), [](Settings& s) { s.channel = Channel::Dev; });
  const auto aside = set_aside_files(dir.path());
  std::set<std::string> kept;
  for (const auto& [name, text] : aside) kept.insert(text);
  // Both texts are present, so setting the second file aside did not overwrite the first copy.
  EXPECT_EQ(kept, (std::set<std::string>{"first broken", "second broken"}));
  // The Dev change made on top of the defaults was saved.
  EXPECT_EQ(load_settings(dir.path()).channel, Channel::Dev);
}

// A file the player made read-only is never replaced, so an unreadable one stays where it
// is, as it is; the launcher goes on with the defaults and says so.
TEST_F(SettingsLoad, AnUnreadableReadOnlyFileStaysInPlace) {
  const std::string text = R"({"migrated_default_stable":true,"wrapper_command":"prime-run","max_heap_mb":"6144"})";
  write_file(file(), text);
  // Mode 0444 makes the file read-only for everyone.
  std::filesystem::permissions(file(), std::filesystem::perms(0444));
  std::vector<std::string> told;

  EXPECT_EQ(load_settings(dir.path(), [&](std::string line) { told.push_back(std::move(line)); }),
            (Settings{Channel::Stable, true, "", "", std::nullopt}));

  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(set_aside_files(dir.path()).empty());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with("[launcher] settings.json не читается (")) << told[0];
  // For a read-only file the wording differs: it says the file was left untouched and quotes the
  // permission error at the end.
  EXPECT_TRUE(
      told[0].ends_with(" — пока действуют настройки по умолчанию, файл не тронут (Permission denied (os error 13))"))
      << told[0];
  // Saving fails with the same error, leaving both the content and the permissions as they were.
  auto saved = update_settings(dir.path(), [](Settings& s) { s.channel = Channel::Dev; });
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(std::filesystem::status(file()).permissions(), std::filesystem::perms(0444));
  // Every command loads the file again; the panel is told once.
  (void)load_settings(dir.path(), [&](std::string line) { told.push_back(std::move(line)); });
  EXPECT_EQ(told.size(), 1u);
}

TEST_F(SettingsLoad, UnknownKeysAreDroppedAtTheNextSave) {
  write_file(file(), R"({"migrated_default_stable":true,"channel":"beta","theme":"dark"})");
  auto saved = update_settings(dir.path(), [](Settings& s) { s.wrapper_command = "nice"; });
  ASSERT_TRUE(saved.ok());
  // The rewritten file holds only the known fields, so "theme" is gone.
  EXPECT_EQ(read_file(file()), settings_json(Settings{Channel::Beta, true, "", "nice", std::nullopt}));
}

TEST_F(SettingsLoad, UnwritableFileStillGivesMigratedValues) {
  // A folder where the file should be: neither reading nor replacing works, even as root.
  std::filesystem::create_directories(file());
  // The defaults cannot be written here, yet load still returns the migrated defaults in memory.
  EXPECT_EQ(load_settings(dir.path()), (Settings{Channel::Stable, true, "", "", std::nullopt}));
  // The folder in the way is left in place; load does not remove it to make room.
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  auto saved = save_settings(dir.path(), Settings{});
  ASSERT_FALSE(saved.ok());
  // The save error carries the OS error text.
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
    // Each load returns the migrated values in memory only, and the file keeps its old text.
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
  // With write permission restored, load writes the migrated form to disk.
  EXPECT_EQ(read_file(file()), settings_json(migrated));
}

TEST_F(SettingsLoad, SaveUnderARegularFileFails) {
  write_file(dir / "plain", "x");
  // The target folder is a regular file, so no settings.json can be made under it.
  EXPECT_FALSE(save_settings(dir / "plain", Settings{}).ok());
}

// Readers that run while others change the file must never see a half-written file (they
// would reset every field to the defaults), and concurrent changes of different fields
// must all survive.
TEST_F(SettingsLoad, ConcurrentChangesAreNeitherTornNorLost) {
  // extra_jvm_args is non-empty on disk, so a load that returns it empty must have fallen back to
  // the defaults because it read a partial or missing file.
  ASSERT_TRUE(save_settings(dir.path(), Settings{Channel::Dev, true, "-Xss2m", "", std::nullopt}).ok());
  constexpr int kWriters = 4, kRounds = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      // Any load that falls back to the defaults counts as torn.
      if (load_settings(dir.path()).extra_jvm_args.empty()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = update_settings(dir.path(), [&](Settings& s) {
          // Each writer appends one letter per round, so a lost update leaves the final string
          // shorter than 4 × 60 = 240 characters.
          s.wrapper_command += static_cast<char>('a' + w);
          // The heap limit changes as well, so every update alters two fields at once.
          s.max_heap_mb = 1024u + static_cast<std::uint32_t>(i);
        });
        ASSERT_TRUE(r.ok());
      }
    });
  }
  // Writers are joined before the reader is stopped, so the reader overlaps every update.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const Settings end = load_settings(dir.path());
  EXPECT_EQ(end.channel, Channel::Dev);
  EXPECT_EQ(end.extra_jvm_args, "-Xss2m");
  // Exactly 240 characters means no append was lost, and the unchanged channel and extra_jvm_args
  // show that fields nobody touched survived.
  EXPECT_EQ(end.wrapper_command.size(), static_cast<std::size_t>(kWriters * kRounds));
}

}  // namespace
}  // namespace zorvanel
