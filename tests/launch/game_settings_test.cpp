/*
 * Checks the game-settings helpers: choosing resource packs from manifest extras, merging them
 * into options.txt text, building the servers.dat bytes, and the wrappers that apply these to a
 * game folder. The pure functions are tested on strings and byte vectors. SettingsFiles runs the
 * wrappers against the fixture's game folder, where a file that cannot be read or written leaves
 * things as they were and raises no failure.
 */
#include "launch/detail/game_settings.hpp"

#include <gtest/gtest.h>

#include "support/game_files_fixture.hpp"

namespace zorvanel::launch {
namespace {

// Builds an extra entry with only its path set; every other field keeps its default.
manifest::ExtraEntry extra(std::string path) {
  manifest::ExtraEntry e;
  e.path = std::move(path);
  return e;
}

TEST(ResourcePacks, OnlyZipsUnderResourcepacks) {
  // Only a lowercase "resourcepacks" first folder with a lowercase ".zip" ending qualifies, so
  // "ResourcePacks/" and ".ZIP" are dropped. Backslashes count as separators, subfolders are kept
  // with forward slashes, each name gets a "file/" prefix, and even a bare ".zip" name passes.
  const std::vector<manifest::ExtraEntry> extras = {
      extra("resourcepacks\\Extra.zip"), extra("resourcepacks/sub/Extra.zip"),
      extra("resourcepacks/Pack.ZIP"),   extra("textures/Pack.zip"),
      extra("resourcepacks.zip"),        extra("ResourcePacks/Pack.zip"),
      extra("resourcepacks/.zip"),       extra("config/x.toml")};
  EXPECT_EQ(required_resource_packs(extras),
            (std::vector<std::string>{"file/Extra.zip", "file/sub/Extra.zip", "file/.zip"}));
  // quote_each wraps every name in double quotes, the form the entries take inside a resourcePacks
  // list.
  EXPECT_EQ(quote_each({"a", "b"}), (std::vector<std::string>{"\"a\"", "\"b\""}));
}

TEST(ResourcePacks, MergeIntoOptionsText) {
  const std::vector<std::string> extra_pack = {"file/Extra.zip"};
  struct Case {
    const char* name;
    const char* before;
    std::optional<std::string> after;  // nothing: the file stays as it is
  };
  // A pack already listed, even among loose spaces and unquoted neighbours, leaves the text
  // unchanged. Otherwise it is appended to the first resourcePacks line only, line endings become
  // \n, a doubled key collapses, and a missing pack line is added at the end after lang:ru_ru,
  // which is written only when no lang line exists.
  const Case cases[] = {
      {"fresh file", "lang:ru_ru\nonlyShowSecureChat:false\n",
       "lang:ru_ru\nonlyShowSecureChat:false\nresourcePacks:[\"file/Extra.zip\"]\n"},
      {"replaced in place", "a:1\nresourcePacks:[\"vanilla\"]\nb:2\n",
       "a:1\nresourcePacks:[\"vanilla\",\"file/Extra.zip\"]\nb:2\n"},
      {"already listed", "resourcePacks:[\"vanilla\",\"file/Extra.zip\"]\n", std::nullopt},
      {"loose spacing", "resourcePacks:  [ vanilla , \"file/Extra.zip\" ] \n", std::nullopt},
      {"no pack line, no lang", "gamma:0.5", "gamma:0.5\nlang:ru_ru\nresourcePacks:[\"file/Extra.zip\"]\n"},
      {"no pack line, lang elsewhere", "lang:en_us\n", "lang:en_us\nresourcePacks:[\"file/Extra.zip\"]\n"},
      {"carriage returns", "lang:ru_ru\r\nresourcePacks:[]\r\n", "lang:ru_ru\nresourcePacks:[\"file/Extra.zip\"]\n"},
      {"first pack line only", "resourcePacks:[\"x\"]\nresourcePacks:[\"y\"]\n",
       "resourcePacks:[\"x\",\"file/Extra.zip\"]\nresourcePacks:[\"y\"]\n"},
      {"repeated key", "resourcePacks:resourcePacks:[\"x\"]\n", "resourcePacks:[\"x\",\"file/Extra.zip\"]\n"},
      {"duplicates kept", "resourcePacks:[\"x\",\"x\"]\n", "resourcePacks:[\"x\",\"x\",\"file/Extra.zip\"]\n"},
      {"empty text", "", "lang:ru_ru\nresourcePacks:[\"file/Extra.zip\"]\n"},
  };
  for (const Case& c : cases) {
    // The case name is streamed into each failure so a mismatch points at its row.
    EXPECT_EQ(merge_resource_packs(c.before, extra_pack), c.after) << c.name;
  }
}

TEST(ServersDat, OneServerInUncompressedNbt) {
  auto bytes = servers_dat_bytes("127.0.0.1:25599");
  ASSERT_TRUE(bytes);
  // 59 bytes is 18 + 17 + 7 fixed bytes, 15 for the address and 2 closing bytes; the 44 fixed
  // bytes are what the later size checks add to an address length.
  ASSERT_EQ(bytes->size(), 59u);
  const std::string text(bytes->begin(), bytes->end());
  const std::string expected = std::string("\x0A\0\0\x09\0\x07servers\x0A\0\0\0\x01", 18) +
                               std::string("\x08\0\x04name\0\x08Zorvanel", 17) + std::string("\x08\0\x02ip\0\x0F", 7) +
                               "127.0.0.1:25599" + std::string("\0\0", 2);
  EXPECT_EQ(text, expected);
  // 65535 bytes is the longest address accepted; one byte more yields no bytes at all.
  EXPECT_EQ(servers_dat_bytes(std::string(65535, 'a'))->size(), 44u + 65535u);
  EXPECT_FALSE(servers_dat_bytes(std::string(65536, 'a')));
}

class SettingsFiles : public test::GameFilesTest {
 protected:
  manifest::Manifest manifest_with(std::vector<manifest::ExtraEntry> extras) {
    // A manifest with only its extras set; every other field stays default.
    manifest::Manifest m;
    m.extras = std::move(extras);
    return m;
  }
  std::filesystem::path options() const { return paths.game_dir / "options.txt"; }
};

TEST_F(SettingsFiles, OptionsCreatedThenGivenThePackLine) {
  std::filesystem::create_directories(paths.game_dir);
  // This first run, with no pack among the extras, writes the default text without a pack line.
  // The log capture starts only after it, so the single expected record belongs to the second run,
  // on a fresh file; the third run finds the pack already listed and logs nothing.
  run(ensure_options_txt(ctx(), paths, manifest_with({extra("config/a.toml")})));
  EXPECT_EQ(read_file(options()), "lang:ru_ru\nonlyShowSecureChat:false\n");

  test::LogCapture logs;
  std::filesystem::remove(options());
  run(ensure_options_txt(ctx(), paths, manifest_with({extra("resourcepacks\\Extra.zip")})));
  EXPECT_EQ(read_file(options()), "lang:ru_ru\nonlyShowSecureChat:false\nresourcePacks:[\"file/Extra.zip\"]\n");
  EXPECT_EQ(logs.containing("options.txt resource packs ensured").size(), 1u);

  logs.clear();
  run(ensure_options_txt(ctx(), paths, manifest_with({extra("resourcepacks\\Extra.zip")})));
  EXPECT_TRUE(logs.containing("options.txt resource packs ensured").empty());
}

TEST_F(SettingsFiles, UnreadableOptionsLeftAlone) {
  // The \xff\xfe bytes are not valid UTF-8, and the file is expected to stay byte for byte as
  // written.
  write_file(options(), "lang:ru_ru\n\xff\xfe broken\n");
  run(ensure_options_txt(ctx(), paths, manifest_with({extra("resourcepacks/Extra.zip")})));
  EXPECT_EQ(read_file(options()), "lang:ru_ru\n\xff\xfe broken\n");

  // A folder where the file belongs: nothing to read, nothing written, no failure.
  std::filesystem::remove(options());
  std::filesystem::create_directories(options());
  run(ensure_options_txt(ctx(), paths, manifest_with({extra("resourcepacks/Extra.zip")})));
  EXPECT_TRUE(std::filesystem::is_directory(options()));
}

TEST_F(SettingsFiles, ServersDatReplacedEveryTime) {
  std::filesystem::create_directories(paths.game_dir);
  write_file(paths.game_dir / "servers.dat", "the player's own list");
  // An existing servers.dat is overwritten, not merged: 44 + 23 is the size for the 23-byte
  // address alone.
  write_servers_dat(paths, "play.example.test:25565");
  const std::string text = read_file(paths.game_dir / "servers.dat");
  EXPECT_EQ(text.size(), 44u + 23u);
  EXPECT_TRUE(text.ends_with(std::string("play.example.test:25565\0\0", 25)));

  Paths broken = paths;
  // The parent of this game folder does not exist, and the write must not create it.
  broken.game_dir = dir / "missing" / "game";
  write_servers_dat(broken, "x:1");  // ignored failure
  EXPECT_FALSE(std::filesystem::exists(broken.game_dir));
}

}  // namespace
}  // namespace zorvanel::launch
