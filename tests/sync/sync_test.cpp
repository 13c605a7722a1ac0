#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/shell_events.hpp"
#include "sync/sync.hpp"
#include "sync/sync_fixture.hpp"

namespace zorvanel::sync {
namespace {

using test::Step;

class ModpackSync : public test::SyncFixture {
 protected:
  Status sync(const ManifestSpec& spec, SyncOptions options = {}) {
    const manifest::Manifest m = parse(spec);
    Paths paths;
    paths.game_dir = game;
    paths.cache_dir = cache;
    return runtime.block_on(sync_modpack(env.context, paths, m, options));
  }

  std::vector<Step> steps() const { return test::progress_steps(shell); }

  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : env.launcher.requests()) n += r.path.starts_with("/files/") ? 1 : 0;
    return n;
  }
};

TEST_F(ModpackSync, FirstSyncDownloadsEverythingAndTheSecondNothing) {
  ManifestSpec pack;
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"})
    pack.mods.push_back(server.mod(name, name + std::string(" bytes")));
  test::LogCapture logs;
  Status first = sync(pack);
  ASSERT_TRUE(first) << first.error();
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) {
    EXPECT_EQ(read_file(mods / name), name + std::string(" bytes"));
  }
  EXPECT_TRUE(stdfs::is_directory(cache));
  EXPECT_EQ(steps(), (std::vector<Step>{{"mods", 5.0f, "Качаю a.jar"},
                                        {"mods", 26.25f, "Качаю b.jar"},
                                        {"mods", 47.5f, "Качаю c.jar"},
                                        {"mods", 68.75f, "Качаю d.jar"}}));
  EXPECT_EQ(file_requests(), 4u);
  auto state = logs.starting(log::Level::Info, "pre-sync state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].target, "zorvanel_launcher_lib::sync");
  EXPECT_EQ(state[0].message, "pre-sync state fresh=0 total=4 ratio=0.0");
  auto warned = logs.starting(log::Level::Warn, "no bundle in manifest");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "no bundle in manifest; falling back to per-file");

  shell.clear();
  logs.clear();
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(file_requests(), 4u);
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(logs.starting(log::Level::Info, "pre-sync state")[0].message, "pre-sync state fresh=4 total=4 ratio=1.0");
  EXPECT_TRUE(logs.starting(log::Level::Warn, "no bundle").empty());
}

TEST_F(ModpackSync, OnlyWrongOrMissingFilesAreFetched) {
  ManifestSpec pack;
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) pack.mods.push_back(server.mod(name, name));
  write_file(mods / "a.jar", "a.jar");
  write_file(mods / "b.jar", "damaged");
  write_file(mods / "c.jar", "c.jar");
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(steps(), (std::vector<Step>{{"mods", 26.25f, "Качаю b.jar"}, {"mods", 68.75f, "Качаю d.jar"}}));
  EXPECT_EQ(read_file(mods / "b.jar"), "b.jar");
}

TEST_F(ModpackSync, HashingSideBySideReportsTheSame) {
  ManifestSpec pack;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "m" + std::to_string(i) + ".jar";
    pack.mods.push_back(server.mod(name, name));
    if (i % 3 != 0) write_file(mods / name, name);
  }
  test::LogCapture logs;
  ASSERT_TRUE(sync(pack, SyncOptions{4}));
  EXPECT_EQ(logs.starting(log::Level::Info, "pre-sync state")[0].message,
            "pre-sync state fresh=8 total=12 ratio=0.6666667");
  EXPECT_EQ(file_requests(), 4u);
  EXPECT_EQ(steps().front(), (Step{"mods", 5.0f, "Качаю m0.jar"}));
}

TEST_F(ModpackSync, ServerModsAreNeverInstalledAndStaleJarsGo) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("client.jar", "c", "client"));
  pack.mods.push_back(server.mod("server.jar", "s", "server"));
  for (const char* keep : {"Foo.JAR", "mod.jar.disabled", "readme.txt", "jar"}) write_file(mods / keep, "keep");
  write_file(mods / "old.jar", "old");
  write_file(mods / ".jar", "old");
  write_file(mods / "server.jar", "s");
  stdfs::create_directories(mods / "folder.jar");
  test::LogCapture logs;
  Status s = sync(pack);
  ASSERT_TRUE(s) << s.error();
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(mods)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"Foo.JAR", "client.jar", "folder.jar", "jar", "mod.jar.disabled", "readme.txt"}));
  EXPECT_EQ(env.launcher.requests().size(), 1u);
  std::vector<std::string> removed;
  for (const auto& r : logs.starting(log::Level::Info, "removing stale mod")) removed.push_back(r.message);
  std::sort(removed.begin(), removed.end());
  // The path is quoted as the log quotes a value, a backslash (Windows' separator) doubled.
  auto quoted = [](const stdfs::path& p) {
    std::string out;
    for (char c : path_to_text(p)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "\"" + out + "\"";
  };
  EXPECT_EQ(removed, (std::vector<std::string>{
                         "removing stale mod p=" + quoted(mods / ".jar"),
                         "removing stale mod p=" + quoted(mods / "folder.jar"),
                         "removing stale mod p=" + quoted(mods / "old.jar"),
                         "removing stale mod p=" + quoted(mods / "server.jar"),
                     }));
}

// A manifest that renames mods in letter case only (foo.jar to Foo.jar, мод.jar to
// Мод.jar), their content unchanged. The count of mods in place and the removal of stale
// ones tell names apart as the system does: on Windows each pair is one file, found in
// place and kept; on Linux they are two files, so the new names are fetched and the old go.
TEST_F(ModpackSync, ModsRenamedInLetterCaseOnly) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("Foo.jar", "foo"));
  pack.mods.push_back(test::ModSpec{"Мод.jar", server.file("/files/mod-ru", "мод"), test::sha256_hex("мод")});
  write_file(mods / "foo.jar", "foo");
  write_file(mods / path_from_text("мод.jar"), "мод");

  Status s = sync(pack);
  ASSERT_TRUE(s) << s.error();

  EXPECT_EQ(read_file(mods / "Foo.jar"), "foo");
  EXPECT_EQ(read_file(mods / path_from_text("Мод.jar")), "мод");
  std::set<std::string> left;
  for (const auto& e : stdfs::directory_iterator(mods)) left.insert(path_to_text(e.path().filename()));
#ifdef _WIN32
  EXPECT_EQ(left, (std::set<std::string>{"foo.jar", "мод.jar"}));
  EXPECT_EQ(file_requests(), 0u);
#else
  EXPECT_EQ(left, (std::set<std::string>{"Foo.jar", "Мод.jar"}));
  EXPECT_EQ(file_requests(), 2u);
#endif
}

TEST_F(ModpackSync, WithoutClientModsEveryJarGoes) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("server.jar", "s", "server"));
  write_file(mods / "a.jar", "a");
  write_file(mods / "b.txt", "b");
  ASSERT_TRUE(sync(pack));
  EXPECT_FALSE(stdfs::exists(mods / "a.jar"));
  EXPECT_TRUE(stdfs::exists(mods / "b.txt"));
}

TEST_F(ModpackSync, ModFilenamesMustBePlainNames) {
  write_file(game / "victim.txt", "untouched");
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../victim.txt", "sub/a.jar", "sub\\a.jar",
                                                          "C:a.jar", std::string("a.jar\0.txt", 10)}) {
    ManifestSpec pack;
    pack.mods.push_back(server.mod("ok.jar", "ok"));
    pack.mods.push_back(test::ModSpec{name, server.file("/files/x", "x"), test::sha256_hex("x")});
    Status s = sync(pack);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error(), "refusing unsafe mod filename '" + name + "'");
  }
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(read_file(game / "victim.txt"), "untouched");
}

TEST_F(ModpackSync, EmptyUrlIsAnErrorOnlyWhenTheFileMustBeFetched) {
  ManifestSpec pack;
  pack.mods.push_back(test::ModSpec{"a.jar", "", test::sha256_hex("a")});
  write_file(mods / "a.jar", "a");
  ASSERT_TRUE(sync(pack));
  stdfs::remove(mods / "a.jar");
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "empty url for a.jar — manifest broken");
}

TEST_F(ModpackSync, TheFirstFailedDownloadEndsTheSync) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("a.jar", "a"));
  pack.mods.push_back(test::ModSpec{"b.jar", server.reply("/files/b.jar", Reply{500, {}, ""}), "x"});
  pack.mods.push_back(server.mod("c.jar", "c"));
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "HTTP status server error (500 Internal Server Error) for url (" + env.launcher.url("/files/b.jar") + ")");
  EXPECT_TRUE(stdfs::exists(mods / "a.jar"));
  EXPECT_FALSE(stdfs::exists(mods / "c.jar"));
}

// Lets held answers go on when a test ends early, so that the sync it started can end.
struct ReleaseOnExit {
  test::FakeServer& server;
  ~ReleaseOnExit() { server.release(); }
};

// Until `done` holds, for at most 20 s (a guard, not a wait for time to pass).
bool wait_until(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Three mods in flight at once: a.jar is held at the server until b.jar has its answer and
// c.jar is downloaded and verified (waiting for its turn); then a.jar answers. Whatever
// came first, the sync ends as one mod after another would: with the first failure in
// manifest order, nothing after it installed and no part file of a later mod left.
class ModsInFlight : public ModpackSync {
 protected:
  void expect_outcome(int a_status, int b_status, const std::string& fails, const std::vector<Step>& expected) {
    server.server().route("GET", "/files/a.jar", [a_status](const test::RecordedRequest&, test::ResponseWriter& w) {
      w.hold();
      w.reply(a_status, a_status == 200 ? "a" : "");
    });
    ManifestSpec pack;
    pack.mods.push_back(test::ModSpec{"a.jar", env.launcher.url("/files/a.jar"), test::sha256_hex("a")});
    pack.mods.push_back(
        test::ModSpec{"b.jar", server.reply("/files/b.jar", Reply{b_status, {}, "b"}), test::sha256_hex("b")});
    pack.mods.push_back(server.mod("c.jar", "c"));

    auto synced = std::async(std::launch::async, [&] { return sync(pack); });
    const ReleaseOnExit released{env.launcher};
    ASSERT_TRUE(wait_until([&] { return read_file(mods / "c.part") == "c"; }));
    ASSERT_TRUE(wait_until([&] { return server.requests_to("/files/b.jar") == 1; }));
    env.launcher.release();
    Status s = synced.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                             env.launcher.url("/files/" + fails) + ")");
    EXPECT_EQ(stdfs::exists(mods / "a.jar"), fails != "a.jar");
    for (const char* later : {"b.jar", "c.jar", "b.part", "c.part"}) EXPECT_FALSE(stdfs::exists(mods / later)) << later;
    EXPECT_EQ(steps(), expected);
  }
};

TEST_F(ModsInFlight, AnEarlierModThatFailsLastDecides) {
  expect_outcome(500, 200, "a.jar", {{"mods", 5.0f, "Качаю a.jar"}});
}

TEST_F(ModsInFlight, ALaterModThatFailsFirstWaitsForTheEarlierOnes) {
  expect_outcome(200, 500, "b.jar", {{"mods", 5.0f, "Качаю a.jar"}, {"mods", 5.0f + 85.0f / 3.0f, "Качаю b.jar"}});
}

TEST_F(ModsInFlight, OfSeveralFailuresTheFirstInManifestOrderIsReported) {
  expect_outcome(500, 500, "a.jar", {{"mods", 5.0f, "Качаю a.jar"}});
}

// The held mods of a sync whose task is cancelled: a.jar and b.jar wait at the server while
// c.jar is downloaded and verified, waiting for its turn.
TEST_F(ModpackSync, ACancelledSyncInstallsNothingOutOfTurnAndLeavesNoPartFile) {
  for (const char* name : {"a.jar", "b.jar"}) {
    server.server().route("GET", std::string("/files/") + name,
                          [name](const test::RecordedRequest&, test::ResponseWriter& w) {
                            w.hold();
                            w.reply(200, name);
                          });
  }
  ManifestSpec pack;
  for (const char* name : {"a.jar", "b.jar"}) {
    pack.mods.push_back(test::ModSpec{name, env.launcher.url(std::string("/files/") + name), test::sha256_hex(name)});
  }
  pack.mods.push_back(server.mod("c.jar", "c"));
  const manifest::Manifest m = parse(pack);
  Paths paths;
  paths.game_dir = game;
  paths.cache_dir = cache;
  auto run = [&]() -> asio::awaitable<void> { (void)co_await sync_modpack(env.context, paths, m); };
  const ReleaseOnExit released{env.launcher};
  TaskHandle task = runtime.start(run());
  ASSERT_TRUE(wait_until([&] { return read_file(mods / "c.part") == "c"; }));
  ASSERT_TRUE(env.launcher.wait_for_requests(3));
  ASSERT_TRUE(wait_until([&] { return steps().size() == 1; }));  // a.jar's turn
  task.cancel();
  ASSERT_TRUE(wait_until([&] { return task.finished(); }));
  // The verified c.jar goes with its part file, whether its download ended before the
  // cancel or after it; the held ones were stopped before any of their body came.
  EXPECT_TRUE(wait_until([&] { return !stdfs::exists(mods / "c.part"); }));
  for (const char* name : {"a.jar", "b.jar", "c.jar", "a.part", "b.part"})
    EXPECT_FALSE(stdfs::exists(mods / name)) << name;
  EXPECT_EQ(steps(), (std::vector<Step>{{"mods", 5.0f, "Качаю a.jar"}}));

  // The next sync starts afresh and installs everything.
  env.launcher.release();
  shell.clear();
  Status again = sync(pack);
  ASSERT_TRUE(again) << again.error();
  for (const char* name : {"a.jar", "b.jar"}) EXPECT_EQ(read_file(mods / name), name);
  EXPECT_EQ(read_file(mods / "c.jar"), "c");
  EXPECT_EQ(steps().size(), 3u);
}

TEST_F(ModpackSync, FourModsAreFetchedAtATime) {
  ManifestSpec pack;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "m" + std::to_string(i) + ".jar";
    server.server().route("GET", "/files/" + name, [name](const test::RecordedRequest&, test::ResponseWriter& w) {
      w.hold();
      w.reply(200, name);
    });
    pack.mods.push_back(test::ModSpec{name, env.launcher.url("/files/" + name), test::sha256_hex(name)});
  }
  auto synced = std::async(std::launch::async, [&] { return sync(pack); });
  const ReleaseOnExit released{env.launcher};
  // Four requests arrive; none of the others can come before one of them is answered.
  // However they end, the steps are those of one mod after another.
  ASSERT_TRUE(env.launcher.wait_for_requests(4));
  std::set<std::string> first;
  for (const auto& r : env.launcher.requests()) first.insert(r.path);
  EXPECT_EQ(first.size(), 4u);
  env.launcher.release();
  Status s = synced.get();
  ASSERT_TRUE(s) << s.error();
  for (int i = 0; i < 6; ++i) {
    const std::string name = "m" + std::to_string(i) + ".jar";
    EXPECT_EQ(read_file(mods / name), name);
  }
  EXPECT_EQ(file_requests(), 6u);
  std::vector<Step> expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back({"mods", 5.0f + 85.0f * static_cast<float>(i) / 6.0f, "Качаю m" + std::to_string(i) + ".jar"});
  }
  EXPECT_EQ(steps(), expected);
}

TEST_F(ModpackSync, ModsOfOneNameAreCheckedAgainAfterADownload) {
  // Two entries for one file: the second one's content is what the folder ends with.
  ManifestSpec pack;
  pack.mods.push_back(test::ModSpec{"a.jar", server.file("/files/a1", "first"), test::sha256_hex("first")});
  pack.mods.push_back(test::ModSpec{"a.jar", server.file("/files/a2", "second"), test::sha256_hex("second")});
  write_file(mods / "a.jar", "first");
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(read_file(mods / "a.jar"), "second");
  EXPECT_EQ(file_requests(), 1u);
}

TEST_F(ModpackSync, ExtrasAreInstalledWithTheirFolders) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("a.jar", "a"));
  pack.extras.push_back(server.extra("config/sub/x.toml", "x = 1"));
  pack.extras.push_back(server.extra("options.txt", "lang:ru_ru"));
  test::LogCapture logs;
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(read_file(game / "config" / "sub" / "x.toml"), "x = 1");
  EXPECT_EQ(read_file(game / "options.txt"), "lang:ru_ru");
  EXPECT_EQ(steps().back(), (Step{"extras", 89.0f, "Доп. файлы (2 шт.)"}));
  auto installed = logs.starting(log::Level::Info, "extras: installed");
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].message, "extras: installed path=\"config/sub/x.toml\"");

  shell.clear();
  logs.clear();
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(steps(), (std::vector<Step>{{"extras", 89.0f, "Доп. файлы (2 шт.)"}}));
  EXPECT_TRUE(logs.starting(log::Level::Info, "extras: installed").empty());
}

TEST_F(ModpackSync, FilesNamedLikeAPartFileAreNeverTheirOwnOrAnothersPartFile) {
  // "a.part" is the usual part file of "a.toml", and "x.part" of itself; "mods/m.part"
  // is that of the mod "m.jar".
  ManifestSpec pack;
  pack.mods.push_back(server.mod("m.jar", "mod"));
  pack.extras.push_back(server.extra("config/a.part", "a part"));
  pack.extras.push_back(server.extra("config/a.toml", "a toml"));
  pack.extras.push_back(server.extra("config/x.part", "x part"));
  pack.extras.push_back(server.extra("mods/m.part", "m part"));
  ASSERT_TRUE(sync(pack));
  const std::vector<std::pair<stdfs::path, std::string>> installed{{game / "config" / "a.part", "a part"},
                                                                   {game / "config" / "a.toml", "a toml"},
                                                                   {game / "config" / "x.part", "x part"},
                                                                   {mods / "m.part", "m part"},
                                                                   {mods / "m.jar", "mod"}};
  for (const auto& [path, content] : installed) EXPECT_EQ(read_file(path), content) << path;
  EXPECT_EQ(file_requests(), 5u);
  // The next sync finds everything in place and downloads nothing.
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(file_requests(), 5u);

  // A new version of "x.part" whose download fails its digest leaves the installed one.
  write_file(game / "config" / "x.part", "x part, changed by the player");
  ManifestSpec changed;
  test::ExtraSpec bad = server.extra("config/x.part", "x part v2");
  bad.hash = test::sha256_hex("something else");
  changed.extras.push_back(bad);
  Status s = sync(changed);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("hash mismatch for ")) << s.error();
  EXPECT_EQ(read_file(game / "config" / "x.part"), "x part, changed by the player");
  for (const auto& entry : stdfs::directory_iterator(game / "config")) {
    EXPECT_TRUE(entry.path().filename() == "a.part" || entry.path().filename() == "a.toml" ||
                entry.path().filename() == "x.part")
        << entry.path();
  }
}

TEST_F(ModpackSync, UnsafeExtraPathsAreRefused) {
  for (const std::string& path : std::vector<std::string>{"", "config/../x", "a..b.txt", "..", "/etc/x", "\\x", "C:\\x",
                                                          "C:x", "config/x:stream", std::string("a\0b", 3)}) {
    ManifestSpec pack;
    test::ExtraSpec e = server.extra("ignored", "x");
    e.path = path;
    pack.extras.push_back(e);
    Status s = sync(pack);
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error(), "extras: refusing unsafe path '" + path + "'");
  }
  EXPECT_EQ(file_requests(), 0u);
}

TEST_F(ModpackSync, ExtraWithoutUrlFailsOnlyWhenItMustBeFetched) {
  ManifestSpec pack;
  pack.extras.push_back(test::ExtraSpec{"config/a.toml", "", test::sha256_hex("a")});
  write_file(game / "config" / "a.toml", "a");
  ASSERT_TRUE(sync(pack));
  write_file(game / "config" / "a.toml", "changed");
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "extras: empty url for 'config/a.toml'");
}

TEST_F(ModpackSync, FolderFailuresGiveTheSystemsText) {
  write_file(dir / "blocker", "a file where the game folder should be");
  game = dir / "blocker";
  Status s = sync({});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zorvanel::sync
