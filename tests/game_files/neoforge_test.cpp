/*
 * Exercises ensure_neoforge, which installs a NeoForge loader into the game folder. It downloads a
 * prebaked tar.xz bundle from the launcher's mirror, may check it against a .sha256 side file,
 * unpacks it through a staging folder and writes a default launcher_profiles.json. The fixture's
 * mirror records requests so tests can count fetches, and shell records progress steps and log
 * lines. Failure cases check that the loader's version file appears only after the whole bundle is
 * in place and that no staging folder is left behind, so the next call starts over.
 */
#include "support/windows_skips.hpp"
#include "game_files/neoforge.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/fs.hpp"
#include "support/game_files_fixture.hpp"
#include "support/small_disk.hpp"

namespace zorvanel::game_files {
namespace {

constexpr const char* kVersion = "21.1.77";

class NeoForge : public test::GameFilesTest {
 protected:
  // The tests treat this file's presence as the sign of a completed install.
  std::filesystem::path version_file() const { return loader_version_file(paths.game_dir, kVersion); }
  // A bundle that holds the loader's version file and one library.
  std::string good_bundle() const {
    // Two entries, so a successful unpack logs "extracted 2 entries". The library path is the one
    // the blocked-library case obstructs.
    return test::tar_xz({{"versions/neoforge-21.1.77/neoforge-21.1.77.json", R"({"id":"neoforge-21.1.77"})"},
                         {"libraries/net/neoforged/fml/fml.jar", "fml"}});
  }
  Status ensure() { return run(ensure_neoforge(ctx(), paths, kVersion)); }
};

TEST_F(NeoForge, LauncherProfilesOnlyWhenMissing) {
  // The first call writes the default profile document, and the second leaves a user's existing
  // file untouched.
  std::filesystem::create_directories(paths.game_dir);
  const auto file = paths.game_dir / "launcher_profiles.json";
  ASSERT_TRUE(ensure_launcher_profiles(paths.game_dir).ok());
  EXPECT_EQ(read_file(file), R"({"profiles":{},"version":3})");
  write_file(file, "{\"mine\":1}");
  ASSERT_TRUE(ensure_launcher_profiles(paths.game_dir).ok());
  EXPECT_EQ(read_file(file), "{\"mine\":1}");

  // A game folder path that passes through a regular file cannot be created, so the call reports
  // failure.
  write_file(dir / "plain-file", "x");
  EXPECT_FALSE(ensure_launcher_profiles(dir / "plain-file" / "game").ok());
}

TEST_F(NeoForge, InstalledLoaderCostsNothing) {
  // With the version file present, ensure_neoforge returns at once: no progress step, no request,
  // and not even launcher_profiles.json, which is written only on the install path.
  write_file(version_file(), "{}");
  ASSERT_TRUE(ensure().ok());
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(mirror.server().requests().empty());
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / "launcher_profiles.json"));
}

TEST_F(NeoForge, FreshUnpackWithCheckedBundle) {
  const std::string bundle = good_bundle();
  // The side file has blank lines and spaces before the digest and a file name after it. The
  // 64-character digest is still found, so the log reports it verified exactly once.
  mirror.neoforge_bundle(kVersion, bundle,
                         "\n\n  " + test::sha256_hex(bundle) + "  neoforge-21.1.77-prebaked.tar.xz\n");
  test::LogCapture logs;
  ASSERT_TRUE(ensure().ok());

  // Progress goes 92, 92.5 then 95 under the neoforge step, and the labels are compared exactly.
  const std::vector<test::Step> expected = {{"neoforge", 92.0f, "Подготовка NeoForge…"},
                                            {"neoforge", 92.5f, "Скачиваю NeoForge bundle (~70 МБ)…"},
                                            {"neoforge", 95.0f, "Распаковка NeoForge…"}};
  EXPECT_EQ(steps(), expected);
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[neoforge] bundle " + std::to_string(bundle.size()) + " bytes"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[neoforge] extracted 2 entries"), lines.end());
  EXPECT_EQ(logs.containing("neoforge bundle sha256 verified").size(), 1u);
  EXPECT_EQ(read_file(paths.game_dir / "libraries/net/neoforged/fml/fml.jar"), "fml");
  EXPECT_EQ(read_file(paths.game_dir / "launcher_profiles.json"), R"({"profiles":{},"version":3})");
  // Exactly one bundle request: a checked bundle is not downloaded twice.
  EXPECT_EQ(mirror.requests_to(mirror.bundle_path(kVersion)), 1u);
}

TEST_F(NeoForge, TheVersionFileAppearsOnlyOnceTheWholeBundleIsInPlace) {
  // The version file comes first in the archive; something after it fails.
  std::string noise(1 << 20, '\0');
  // Each byte is the top byte of a linear congruential state, so the data hardly compresses. The 1
  // MiB library therefore dominates the xz stream, and cutting it to three quarters breaks the
  // archive after the small version file entry.
  std::uint32_t x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::string big =
      test::tar_xz({{"versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}"}, {"libraries/big.jar", noise}});
  const std::filesystem::path blocked = paths.game_dir / "libraries/net/neoforged/fml/fml.jar";
  // Each case arranges one failure. An empty bundle means no failing run, only the recovery run
  // after a leftover staging folder. An empty error accepts any text, since every string starts
  // with the empty prefix.
  const struct {
    const char* what;
    std::string bundle;
    std::function<void()> arrange;
    std::string error;  // its beginning
  } cases[] = {
      {"broken data after the version file", big.substr(0, big.size() * 3 / 4), [] {}, "tar entry: "},
      // A folder where a library goes: moving it there fails, even for root.
      {"a library that cannot be written", good_bundle(), [&] { write_file(blocked / "keep", "x"); }, ""},
      // What a launch cut short during the unpack left behind.
      {"a leftover staging folder", "",
       [&] { write_file(paths.game_dir / std::string(kLoaderStagingName) / "stale.txt", "old"); }, ""},
  };
  // Counts bundle requests across cases: each failing run and each recovery run must fetch once
  // more, so a failed download is never reused.
  std::size_t fetched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(paths.game_dir);
    c.arrange();
    if (!c.bundle.empty()) {
      mirror.neoforge_bundle(kVersion, c.bundle);
      const Status failed = ensure();
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
      EXPECT_EQ(mirror.requests_to(mirror.bundle_path(kVersion)), ++fetched);
      // A failed run must leave neither the version file nor the staging folder, which is what
      // lets the next call retry from scratch.
      EXPECT_FALSE(fs::is_present(version_file()));
      EXPECT_FALSE(fs::is_present(paths.game_dir / std::string(kLoaderStagingName)));
      // Removing the directory that occupied fml.jar's path lets the recovery run place the
      // library. In the other cases the path is absent and this does nothing.
      std::filesystem::remove_all(blocked);
    }
    // The next launch fetches the bundle again and completes the loader.
    mirror.neoforge_bundle(kVersion, good_bundle());
    // Recovery fetches again and installs fully. A stale staging folder is removed, and its
    // stale.txt is not carried into the game folder.
    const Status done = ensure();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(mirror.requests_to(mirror.bundle_path(kVersion)), ++fetched);
    EXPECT_EQ(read_file(version_file()), R"({"id":"neoforge-21.1.77"})");
    EXPECT_EQ(read_file(blocked), "fml");
    EXPECT_EQ(read_file(paths.game_dir / "launcher_profiles.json"), R"({"profiles":{},"version":3})");
    EXPECT_FALSE(fs::is_present(paths.game_dir / std::string(kLoaderStagingName)));
    EXPECT_FALSE(fs::is_present(paths.game_dir / "stale.txt"));
  }
}

// A game folder on a full disk: the library that does not fit fails the step, naming the
// file, and the loader's version file is not moved in, so the next launch repairs it.
TEST_F(NeoForge, AFullDiskFailsTheStepAndLeavesNoVersionFile) {
  // The disk holds 2 MiB while the library is 5 × 512 KiB = 2.5 MiB of poorly compressible bytes,
  // so writing big.jar runs out of space. The test is skipped where such a disk cannot be mounted.
  test::SmallDisk disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  paths.game_dir = disk / "game";
  std::string library(5 * 512 * 1024, '\0');
  std::uint32_t x = 11;
  for (char& c : library) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  mirror.neoforge_bundle(kVersion, test::tar_xz({{"versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}"},
                                                 {"libraries/big.jar", library}}));
  const Status failed = ensure();
  ASSERT_FALSE(failed.ok());
  // The error carries the unpack step's prefix and names both the file and the system's no-space
  // message.
  EXPECT_TRUE(failed.error().starts_with("tar unpack_in: ")) << failed.error();
  EXPECT_NE(failed.error().find("big.jar"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
  EXPECT_FALSE(fs::is_present(version_file()));
  EXPECT_FALSE(fs::is_present(paths.game_dir / std::string(kLoaderStagingName)));
}

TEST_F(NeoForge, TheBundleMergesIntoTheGameFolder) {
  // Needs directory symlinks, so it is skipped on Windows.
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  // Files already there stay, their namesakes are replaced; a link in the game folder is
  // never followed.
  write_file(paths.game_dir / "libraries/other.jar", "other");
  write_file(paths.game_dir / "libraries/net/neoforged/fml/fml.jar", "old fml");
  write_file(dir / "outside/keep.txt", "outside");
  // game_dir/linked points outside the game folder. The bundle's entry under linked must not land
  // in the folder the link points to.
  std::filesystem::create_directory_symlink(dir / "outside", paths.game_dir / "linked");
  mirror.neoforge_bundle(kVersion, test::tar_xz({{"versions/neoforge-21.1.77/neoforge-21.1.77.json", R"({"id":"x"})"},
                                                 {"libraries/net/neoforged/fml/fml.jar", "fml"},
                                                 {"linked/evil.txt", "through the link"}}));
  ASSERT_TRUE(ensure().ok());
  EXPECT_EQ(read_file(paths.game_dir / "libraries/other.jar"), "other");
  EXPECT_EQ(read_file(paths.game_dir / "libraries/net/neoforged/fml/fml.jar"), "fml");
  EXPECT_EQ(read_file(version_file()), R"({"id":"x"})");
  EXPECT_FALSE(fs::is_present(dir / "outside/evil.txt"));
  EXPECT_FALSE(fs::is_present(paths.game_dir / std::string(kLoaderStagingName)));
}

TEST_F(NeoForge, SideFileRules) {
  const std::string bundle = good_bundle();
  const std::string digest = test::sha256_hex(bundle);
  std::string upper = digest;
  // Casting through unsigned char keeps toupper's argument in range for any byte.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::optional<Reply> side;  // nothing: 404
    bool ok;
    bool verified;
  };
  // Only a well-formed 64-character digest counts as verified, here followed by a file name. A
  // missing, failing, wrong-length, blank or non-text side file leaves the bundle unchecked, but
  // the install still succeeds. An uppercase digest is accepted as a digest yet compared as text,
  // so it mismatches the lowercase hash and fails the call.
  const Case cases[] = {
      {"no side file", std::nullopt, true, false},
      {"server error", Reply{500, {}, digest}, true, false},
      {"digest and file name", Reply{200, {}, digest + "  bundle.tar.xz"}, true, true},
      {"63 characters", Reply{200, {}, digest.substr(1)}, true, false},
      {"65 characters", Reply{200, {}, digest + "0"}, true, false},
      {"empty", Reply{200, {}, " \n "}, true, false},
      {"not text", Reply{200, {}, "\xff\xfe"}, true, false},
      {"upper case", Reply{200, {}, upper}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clean game folder each time, so every case downloads and unpacks again.
    std::filesystem::remove_all(paths.game_dir);
    mirror.neoforge_bundle(kVersion, bundle);
    if (c.side) mirror.server().route("GET", mirror.bundle_path(kVersion) + ".sha256", *c.side);
    else mirror.server().route("GET", mirror.bundle_path(kVersion) + ".sha256", Reply{404, {}, "no"});
    test::LogCapture logs;
    const Status done = ensure();
    EXPECT_EQ(done.ok(), c.ok) << (done.ok() ? "" : done.error());
    EXPECT_EQ(logs.containing("neoforge bundle sha256 verified").size(), c.verified ? 1u : 0u);
    if (!c.ok) {
      // The message gives the side file's digest first and the computed hash second, and no
      // version file is left behind.
      EXPECT_EQ(done.error(), "NeoForge bundle sha256 mismatch (expected " + upper + ", got " + digest + ")");
      EXPECT_FALSE(std::filesystem::exists(version_file()));
    }
  }
}

TEST_F(NeoForge, BundleWithoutTheVersionFile) {
  // The first entry points above the game folder and is not written there, while mods/a.jar is.
  // Both still count among the 2 extracted entries, and without a version file the call fails
  // after unpacking.
  const std::string bundle = test::tar_xz({{"../escaped.txt", "out"}, {"mods/a.jar", "a"}});
  mirror.neoforge_bundle(kVersion, bundle);
  const Status done = ensure();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "NeoForge bundle распакован, но " + version_file().string() + " не появился");
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
  EXPECT_EQ(read_file(paths.game_dir / "mods/a.jar"), "a");
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[neoforge] extracted 2 entries"), lines.end());

  shell.clear();
  // An empty archive unpacks 0 entries and fails the same way. Clearing shell first keeps the
  // earlier log lines out of the search.
  mirror.neoforge_bundle(kVersion, test::tar_xz({}));
  ASSERT_FALSE(ensure().ok());
  const auto empty_lines = log_lines();
  EXPECT_NE(std::find(empty_lines.begin(), empty_lines.end(), "[neoforge] extracted 0 entries"), empty_lines.end());
}

TEST_F(NeoForge, FailureTexts) {
  const std::string url = ctx().settings.launcher_base_url + mirror.bundle_path(kVersion);
  // A non-success status is reported together with the full bundle URL.
  mirror.server().route("GET", mirror.bundle_path(kVersion), Reply{404, {}, "not here"});
  Status status = ensure();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("NeoForge bundle GET status (" + url + "): ")) << status.error();

  // A 200 reply that still fails during transfer is reported as a download failure, not a status
  // error.
  mirror.server().route("GET", mirror.bundle_path(kVersion),
                        Reply{200, {}, std::string(5000, 'x'), {}, std::nullopt, 10});
  status = ensure();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("NeoForge bundle download failed: ")) << status.error();

  // Text that is not xz, and an xz stream cut in half, both fail in the unpack step with
  // tar-prefixed errors.
  mirror.neoforge_bundle(kVersion, "this is not xz");
  status = ensure();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("tar entr")) << status.error();

  std::string truncated = good_bundle();
  truncated.resize(truncated.size() / 2);
  mirror.neoforge_bundle(kVersion, truncated);
  status = ensure();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("tar entry: ")) << status.error();

  // A version whose folder name would leave the versions folder is refused before any download.
  EXPECT_EQ(run(ensure_neoforge(ctx(), paths, "../../x")).error(), "loader version ../../x cannot name a folder");

  // An unreachable base URL makes the request itself fail, and the message includes the bundle URL
  // under /mirror/prebaked/.
  env.context.settings.launcher_base_url = "https://127.0.0.1:1";
  status = ensure();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("NeoForge bundle GET failed (https://127.0.0.1:1/mirror/prebaked/"))
      << status.error();
}

TEST_F(NeoForge, BodiesAboveTheirCapsAreNotReadWhole) {
  const std::string url = ctx().settings.launcher_base_url + mirror.bundle_path(kVersion);
  // The bundle: refused on its announced length, before any of it is read.
  mirror.server().route("GET", mirror.bundle_path(kVersion), test::announcing_only(kBundleSizeCap + 1));
  Status status = ensure();
  ASSERT_FALSE(status.ok());
  // The text gives the announced size, the cap and the URL, and no version file results.
  EXPECT_EQ(status.error(),
            "NeoForge bundle download failed: download too large: " + std::to_string(kBundleSizeCap + 1) +
                " bytes announced (cap " + std::to_string(kBundleSizeCap) + " bytes) for url (" + url + ")");
  EXPECT_FALSE(std::filesystem::exists(version_file()));

  // A side file past its cap is not read on, even when it begins with the right digest:
  // like one that cannot be read, it leaves the bundle unchecked.
  const std::string bundle = good_bundle();
  mirror.neoforge_bundle(kVersion, bundle);
  const std::string digest = test::sha256_hex(bundle);
  // The reply first sends a complete digest and file name, then kSideFileSizeCap spaces, so its
  // total exceeds the cap by the length of the first chunk.
  mirror.server().route("GET", mirror.bundle_path(kVersion) + ".sha256",
                        [digest](const test::RecordedRequest&, test::ResponseWriter& w) {
                          if (!w.head_chunked(200) || !w.chunk(digest + "  neoforge-21.1.77-prebaked.tar.xz")) return;
                          if (!w.chunk(std::string(kSideFileSizeCap, ' '))) return;
                          w.end_chunks();
                        });
  test::LogCapture logs;
  // The install still succeeds but is not reported as verified.
  ASSERT_TRUE(ensure().ok());
  EXPECT_TRUE(logs.containing("neoforge bundle sha256 verified").empty());
  EXPECT_TRUE(std::filesystem::exists(version_file()));
}

TEST(NeoForgeRules, NamesAndSideFiles) {
  EXPECT_EQ(loader_id("21.1.77"), "neoforge-21.1.77");
  EXPECT_EQ(neoforge_bundle_url("https://l.test", "21.1.77"),
            "https://l.test/mirror/prebaked/neoforge-21.1.77-prebaked.tar.xz");
  // side_file_digest trims surrounding whitespace and ends the digest at a tab or a non-ASCII
  // character such as U+3000. It returns nothing for empty text or when a 65th hex character
  // follows.
  const std::string d(64, 'a');
  EXPECT_EQ(side_file_digest("\n\t" + d + "\tname\n"), d);
  EXPECT_EQ(side_file_digest(d + "\u3000x"), d);
  EXPECT_FALSE(side_file_digest(""));
  EXPECT_FALSE(side_file_digest(d + "b"));
}

}  // namespace
}  // namespace zorvanel::game_files
