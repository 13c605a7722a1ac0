// The game-file steps in the order a launch runs them, against the fake mirror's whole
// game: a fresh folder gets everything, a second run fetches nothing.
#include <gtest/gtest.h>

#include "support/game_files_fixture.hpp"
#include "game_files/assets.hpp"
#include "game_files/libraries.hpp"
#include "game_files/neoforge.hpp"
#include "game_files/vanilla.hpp"

namespace zorvanel::game_files {
namespace {

class GameFiles : public test::GameFilesTest {
 protected:
  // The Minecraft and loader versions are passed to every step in prepare. The loader version also
  // names the loader's version file.
  GameFiles() {
    manifest.minecraft = "1.21.1";
    manifest.loader.version = "21.1.77";
  }

  // The steps run in launch order. NeoForge is installed first, and fetch_vanilla_version is given
  // that loader's version file. The vanilla and loader JSONs are then each resolved to library
  // entries and downloaded under their own labels. Assets come last, from the vanilla JSON.
  void prepare() {
    ASSERT_TRUE(run(ensure_neoforge(ctx(), paths, manifest.loader.version)).ok());
    auto vanilla = run(fetch_vanilla_version(ctx(), paths, manifest, loader_version_file(paths.game_dir, "21.1.77")));
    ASSERT_TRUE(vanilla.ok()) << vanilla.error();
    const auto libs = paths.game_dir / "libraries";
    ASSERT_TRUE(
        run(download_libraries(ctx(), libs, resolve_libraries(ctx().settings, vanilla->vanilla), "vanilla")).ok());
    ASSERT_TRUE(
        run(download_libraries(ctx(), libs, resolve_libraries(ctx().settings, vanilla->loader), "neoforge")).ok());
    ASSERT_TRUE(run(download_assets(ctx(), paths.game_dir, vanilla->vanilla)).ok());
  }

  manifest::Manifest manifest;
};

TEST_F(GameFiles, FreshFolderThenNothingToFetch) {
  test::FakeGameSpec spec;
  // This vanilla library is given by coordinates only, and must land at the Maven path built from
  // them, as checked below.
  spec.vanilla_libraries.push_back({"com.example:by-name:3.0", "by name", false});
  const test::FakeGame game = mirror.publish_game(spec);
  prepare();
  const auto versions = paths.game_dir / "versions";
  EXPECT_EQ(read_file(versions / "1.21.1" / "1.21.1.jar"), game.client_jar);
  EXPECT_EQ(nlohmann::json::parse(read_file(versions / "1.21.1" / "1.21.1.json")), game.vanilla_version);
  EXPECT_EQ(read_file(paths.game_dir / "libraries/com/example/vanilla-lib/1.0/vanilla-lib-1.0.jar"), "vanilla lib jar");
  EXPECT_EQ(read_file(paths.game_dir / "libraries/com/example/by-name/3.0/by-name-3.0.jar"), "by name");
  EXPECT_EQ(read_file(paths.game_dir / "libraries/net/neoforged/loader-lib/2.0/loader-lib-2.0.jar"), "loader lib jar");
  EXPECT_TRUE(std::filesystem::exists(paths.game_dir / "assets/indexes/17.json"));
  const std::string icon = test::sha1_hex("icon bytes");
  EXPECT_EQ(read_file(paths.game_dir / "assets/objects" / icon.substr(0, 2) / icon), "icon bytes");

  // On the second run nothing is requested. Present libraries emit no steps, so only the two fixed
  // asset steps remain.
  shell.clear();
  const auto before = mirror.server().requests().size();
  prepare();
  EXPECT_EQ(mirror.server().requests().size(), before);
  const std::vector<test::Step> expected = {{"assets", 97.0f, "Проверка ассетов…"},
                                            {"assets", 99.0f, "Ассеты уже в кеше"}};
  EXPECT_EQ(steps(), expected);
}

}  // namespace
}  // namespace zorvanel::game_files
