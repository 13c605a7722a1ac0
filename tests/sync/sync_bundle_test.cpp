#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "support/tar_builder.hpp"
#include "support/log_capture.hpp"
#include "sync/sync.hpp"
#include "sync/sync_fixture.hpp"

namespace zorvanel::sync {
namespace {

using test::TarEntry;

using Event = test::ProgressEvent;

std::string tar_xz(const std::vector<TarEntry>& entries) {
  auto bytes = test::make_tar(entries);
  return std::string(bytes.begin(), bytes.end());
}

std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() >> 56);
  return out;
}

class BundleSync : public test::SyncFixture {
 protected:
  Status sync(const ManifestSpec& spec) {
    return runtime.block_on(sync_modpack(env.context, shell, game, cache, parse(spec)));
  }

  std::vector<Event> events() const { return test::progress_events(shell); }

  // Four client mods: the bundle holds a, b and a damaged c; d is only served on its own.
  ManifestSpec four_mods_and_a_bundle() {
    ManifestSpec pack;
    for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) pack.mods.push_back(server.mod(name, name));
    pack.bundle = server.bundle(four_mods_archive());
    return pack;
  }
  static std::string four_mods_archive() {
    return tar_xz({TarEntry::dir("mods"), TarEntry::file("mods/a.jar", "a.jar"), TarEntry::file("mods/b.jar", "b.jar"),
                   TarEntry::file("mods/c.jar", "damaged"), TarEntry::file("config/pack.toml", "from the bundle")});
  }
};

TEST_F(BundleSync, FewerThanHalfInPlaceFetchesTheBundleThenRepairsFileByFile) {
  const ManifestSpec pack = four_mods_and_a_bundle();
  write_file(mods / "a.jar", "a.jar");  // one of four: ratio 0.25
  Status s = sync(pack);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(events(), (std::vector<Event>{
                          {"sync-progress", "bundle", 0.0f, "Bulk download 0 MB (xz)"},
                          {"sync-progress", "bundle", 5.0f, "Качаю bundle…"},
                          {"task-progress", "", -1.0f, ""},
                          {"sync-progress", "bundle", 60.0f, "Распаковываю bundle…"},
                          {"task-progress", "", 0.0f, "Распаковка bundle…"},
                          {"task-progress", "", -1.0f, ""},
                          {"sync-progress", "bundle", 90.0f, "Bundle распакован"},
                          {"sync-progress", "mods", 47.5f, "Качаю c.jar"},
                          {"sync-progress", "mods", 68.75f, "Качаю d.jar"},
                      }));
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) EXPECT_EQ(read_file(mods / name), name);
  EXPECT_EQ(read_file(game / "config" / "pack.toml"), "from the bundle");
  const auto written = std::chrono::file_clock::to_sys(stdfs::last_write_time(mods / "b.jar"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
            1'600'000'000);  // the archive's time
  EXPECT_EQ(read_file(cache / "bundle.tar.xz").size(), pack.bundle->size);
  EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));
  EXPECT_EQ(server.requests_to("/files/mods/a.jar") + server.requests_to("/files/mods/b.jar"), 0u);
}

// After the bundle every file is checked again; one that cannot be read (the archive put a
// folder at its place) ends the sync as one mod after another would: the mods before it
// are still repaired, none after it.
TEST_F(BundleSync, ACheckThatFailsAfterTheBundleEndsTheSyncAfterTheModsBeforeIt) {
  ManifestSpec pack;
  for (const char* name : {"a.jar", "b.jar", "c.jar"}) pack.mods.push_back(server.mod(name, name));
  pack.bundle = server.bundle(tar_xz({TarEntry::dir("mods"), TarEntry::dir("mods/b.jar"),
                                      TarEntry::file("mods/b.jar/inner", "x"), TarEntry::file("mods/c.jar", "old")}));
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), fs::error_text(std::make_error_code(std::errc::is_a_directory)));
  EXPECT_EQ(read_file(mods / "a.jar"), "a.jar");
  EXPECT_EQ(read_file(mods / "c.jar"), "old");
  EXPECT_EQ(events().back(), (Event{"sync-progress", "mods", 5.0f, "Качаю a.jar"}));
  EXPECT_EQ(server.requests_to("/files/mods/c.jar"), 0u);
}

TEST_F(BundleSync, CachedBundleIsUnpackedAgainWithoutADownload) {
  const ManifestSpec pack = four_mods_and_a_bundle();
  ASSERT_TRUE(sync(pack));
  stdfs::remove_all(mods);
  shell.clear();
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(server.requests_to("/files/bundle.tar.xz"), 1u);
  const auto e = events();
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[1], (Event{"sync-progress", "bundle", 30.0f, "Bundle уже в кеше"}));
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar"}) EXPECT_EQ(read_file(mods / name), name);
}

TEST_F(BundleSync, ExactlyHalfInPlaceGoesFileByFile) {
  ManifestSpec pack = four_mods_and_a_bundle();
  write_file(mods / "a.jar", "a.jar");
  write_file(mods / "b.jar", "b.jar");
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(server.requests_to("/files/bundle.tar.xz"), 0u);
  EXPECT_FALSE(stdfs::exists(game / "config"));
}

TEST_F(BundleSync, WithoutClientModsTheBundleIsUnpackedAndEveryJarRemoved) {
  ManifestSpec pack;
  pack.mods.push_back(server.mod("server.jar", "s", "server"));
  pack.bundle = server.bundle(tar_xz({TarEntry::file("mods/x.jar", "x"), TarEntry::file("config/c.toml", "c")}));
  ASSERT_TRUE(sync(pack));
  EXPECT_EQ(server.requests_to("/files/bundle.tar.xz"), 1u);
  EXPECT_FALSE(stdfs::exists(mods / "x.jar"));
  EXPECT_EQ(read_file(game / "config" / "c.toml"), "c");
}

TEST_F(BundleSync, MismatchingBundleLeavesTheCachedOneAndNoPartFile) {
  ManifestSpec pack = four_mods_and_a_bundle();
  pack.bundle->hash = test::sha256_hex("what the publisher meant");
  write_file(cache / "bundle.tar.xz", "an older bundle");
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("hash mismatch for " + (cache / "bundle.tar.xz").string() + ": expected " +
                                    pack.bundle->hash + " (Sha256), got "))
      << s.error();
  EXPECT_EQ(read_file(cache / "bundle.tar.xz"), "an older bundle");
  EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));
  EXPECT_FALSE(stdfs::exists(mods / "a.jar"));
}

TEST_F(BundleSync, FailedBundleRequestsGiveTheHttpClientsText) {
  ManifestSpec pack = four_mods_and_a_bundle();
  server.reply("/files/bundle.tar.xz", Reply{404, {}, ""});
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "HTTP status client error (404 Not Found) for url (" + pack.bundle->url + ")");
  EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));

  Reply cut{200, {}, random_bytes(200'000)};
  cut.truncate_after = 50'000;
  server.reply("/files/bundle.tar.xz", cut);
  pack.bundle->size = 200'000;
  s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("error reading the response body of url (")) << s.error();
  EXPECT_EQ(stdfs::file_size(cache / "bundle.tar.part"), 50'000u);
}

TEST_F(BundleSync, StalledBundleEndsWithTheClientsTimeout) {
  env.shorten_timeouts(std::chrono::seconds(3));
  ManifestSpec pack = four_mods_and_a_bundle();
  Reply stall{200, {}, random_bytes(100'000)};
  stall.stall_after = 10'000;
  server.reply("/files/bundle.tar.xz", stall);
  pack.bundle->size = 100'000;
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find(pack.bundle->url + "): Operation timed out"), std::string::npos) << s.error();
  server.server().release();
}

TEST_F(BundleSync, DownloadProgressFollowsTheDeclaredSize) {
  ManifestSpec pack = four_mods_and_a_bundle();
  const std::string archive = tar_xz({TarEntry::file("noise.bin", random_bytes(1'500'000))});
  pack.bundle = server.bundle(archive);
  pack.bundle->size = 123'456'789;
  ASSERT_TRUE(sync(pack));
  const auto e = events();
  EXPECT_EQ(e[0], (Event{"sync-progress", "bundle", 0.0f, "Bulk download 123 MB (xz)"}));
  std::vector<Event> task;
  for (const Event& ev : e) {
    if (ev.name == "task-progress" && ev.percent > 0) task.push_back(ev);
  }
  ASSERT_GE(task.size(), 3u);
  double previous = 0;
  for (const Event& ev : task) {
    const double bytes = static_cast<double>(ev.percent) / 100.0 * 123'456'789.0;
    EXPECT_GT(bytes - previous, 262'144.0 * 0.999) << ev;  // one event per 256 KiB at most
    previous = bytes;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1f / 123.5 MB", bytes / 1e6);
    EXPECT_EQ(ev.message, expected) << ev;
  }
}

// The bundle's body holds no more than the manifest's size: a longer announced length is
// refused before anything is written, and reading stops at the size, whether the mirror
// announced nothing or sent the bundle and went on sending. What passed the size leaves
// no part file, and the cached bundle stays as it was.
TEST_F(BundleSync, ABundleLongerThanTheManifestsSizeIsRefused) {
  env.shorten_timeouts(std::chrono::seconds(10));  // a guard: nothing here waits for it
  ManifestSpec pack = four_mods_and_a_bundle();
  const std::string archive = four_mods_archive();
  pack.bundle = server.bundle(archive);
  const std::uint64_t size = archive.size();
  const std::string cache_file = path_to_text(cache / "bundle.tar.xz");
  const std::string refused = "download too large for " + cache_file + ": " + std::to_string(size + 1) +
                              " bytes announced, the manifest's size is " + std::to_string(size);
  const std::string passed =
      "download exceeded the manifest's size of " + std::to_string(size) + " bytes for " + cache_file;
  const struct {
    const char* what;
    test::Handler answer;
    std::string text;
  } cases[] = {
      {"announced one byte over", test::announcing_only(size + 1), refused},
      {"one byte over without a length", test::chunked_body(size + 1), passed},
      {"the bundle, then more without end", test::endless_body(archive), passed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(cache / "bundle.tar.xz", "an older bundle");
    server.server().route("GET", "/files/bundle.tar.xz", c.answer);
    Status s = sync(pack);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.text);
    EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));
    EXPECT_EQ(read_file(cache / "bundle.tar.xz"), "an older bundle");
  }
}

// A part file that an earlier download left holding more than the bundle goes before
// anything else, even when the download then fails before its body; one within the size
// is never resumed: the download starts it afresh.
TEST_F(BundleSync, APartFileIsNeverResumed) {
  ManifestSpec pack = four_mods_and_a_bundle();
  const std::string archive = four_mods_archive();
  pack.bundle = server.bundle(archive);
  write_file(cache / "bundle.tar.part", std::string(archive.size() + 1, 'x'));
  server.reply("/files/bundle.tar.xz", Reply{503, {}, "busy"});
  ASSERT_FALSE(sync(pack));
  EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));

  write_file(cache / "bundle.tar.part", std::string(archive.size() / 2, 'x'));
  server.reply("/files/bundle.tar.xz", Reply{200, {}, archive});
  const Status s = sync(pack);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read_file(cache / "bundle.tar.xz"), archive);
  EXPECT_FALSE(stdfs::exists(cache / "bundle.tar.part"));
}

// The bundle's task progress comes each time more than 262,144 new bytes have arrived:
// 262,144 bytes since the last event are not enough, one more is. The pieces go to the
// download's own receiver at exactly these sizes, as the transfer would hand them over.
TEST_F(BundleSync, DownloadProgressComesAfterMoreThan262144NewBytes) {
  constexpr std::uint64_t kDeclared = 1'000'000;
  download::Receiver receiver(download::ToMemory{},
                              download::Validators{.progress = bundle_download_progress(shell, kDeclared)});
  http::ResponseHead head;
  head.status = 200;
  ASSERT_FALSE(receiver.start(head));
  const std::string piece(262'144, 'x');
  std::vector<std::uint64_t> after;  // the bytes received when each event came
  std::uint64_t received = 0;
  const auto feed = [&](std::size_t n) {
    ASSERT_FALSE(receiver.add(std::string_view(piece).substr(0, n)));
    received += n;
    if (events().size() > after.size()) after.push_back(received);
  };
  feed(262'144);  // exactly 262,144 new bytes: nothing yet
  feed(1);        // 262,145: the first event
  feed(262'143);
  feed(1);  // 262,144 since that event: nothing
  feed(1);  // 262,145 since it: the second
  feed(100);
  ASSERT_TRUE(receiver.finish());

  EXPECT_EQ(after, (std::vector<std::uint64_t>{262'145, 524'290}));
  const auto percent = [](std::uint64_t bytes) {
    return static_cast<float>(bytes) / static_cast<float>(kDeclared) * 100.0f;
  };
  EXPECT_EQ(events(), (std::vector<Event>{{"task-progress", "", percent(262'145), "0.3 / 1.0 MB"},
                                          {"task-progress", "", percent(524'290), "0.5 / 1.0 MB"},
                                          {"task-progress", "", -1.0f, ""}}));
}

TEST_F(BundleSync, HostileEntriesNeverLandOutsideTheGameFolder) {
  write_file(dir / "outside" / "keep.txt", "mine");
  ManifestSpec pack;
  pack.mods.push_back(server.mod("a.jar", "a"));
  pack.bundle = server.bundle(tar_xz({
      TarEntry::file("../escaped.txt", "x"),
      TarEntry::file("mods/../../escaped2.txt", "x"),
      TarEntry::file("/zorvanel-abs.txt", "x"),
      TarEntry::file("C:/drive.txt", "x"),
      TarEntry::symlink("link", "../outside"),
      TarEntry::file("link/evil.txt", "x"),
      TarEntry::symlink("abs-link", "/etc"),
      TarEntry::file("abs-link/evil.txt", "x"),
      TarEntry::special("fifo", TarEntry::Fifo),
      TarEntry::file("mods/a.jar", "a"),
  }));
  Status s = sync(pack);
  ASSERT_TRUE(s) << s.error();
  for (const stdfs::path& escaped :
       {dir / "escaped.txt", dir / "escaped2.txt", stdfs::path("/zorvanel-abs.txt"), stdfs::path("/etc/evil.txt")}) {
    EXPECT_FALSE(stdfs::exists(escaped)) << escaped;
  }
  std::vector<stdfs::path> in_outside;
  for (const auto& e : stdfs::directory_iterator(dir / "outside")) in_outside.push_back(e.path());
  EXPECT_EQ(in_outside, std::vector<stdfs::path>{dir / "outside" / "keep.txt"});
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "mine");
  EXPECT_FALSE(stdfs::is_symlink(game / "link"));
  EXPECT_FALSE(stdfs::is_symlink(game / "abs-link"));
  EXPECT_FALSE(stdfs::exists(game / "fifo"));
  EXPECT_EQ(read_file(mods / "a.jar"), "a");
  EXPECT_EQ(server.requests_to("/files/mods/a.jar"), 0u);
}

// Players' files carry Cyrillic names with spaces. Made from text as it is everywhere, such a
// name is the same file on every run: the second sync finds everything in place. (On Windows a
// path made from a narrow string takes the ANSI code page: every run then fetched the mods
// again under mangled names and deleted the real ones as stale, and still succeeded.)
TEST_F(BundleSync, CyrillicAndSpacedNamesAreInPlaceOnTheSecondSync) {
  const std::vector<std::pair<std::string, std::string>> jars = {
      {"мод.jar", "мод"}, {"Мир приключений 1.2.jar", "мир"}, {"ёлка 🎄.jar", "ёлка"}, {"plain.jar", "plain"}};
  ManifestSpec pack;
  std::vector<TarEntry> entries = {TarEntry::dir("mods"), TarEntry::dir("config/Общие настройки")};
  for (const auto& [name, content] : jars) {
    test::ModSpec mod = server.mod("mod-" + std::to_string(pack.mods.size()) + ".jar", content);
    mod.filename = name;  // served under a plain URL
    pack.mods.push_back(mod);
    entries.push_back(TarEntry::file("mods/" + name, content));
  }
  entries.push_back(TarEntry::file("config/Общие настройки/сервер.toml", "из архива"));
  pack.bundle = server.bundle(tar_xz(entries));
  pack.extras.push_back(server.extra("config/Мой мир/параметры мира.toml", "seed = 1"));
  pack.extras.push_back(server.extra("заметки игрока.txt", "привет"));
  write_file(mods / path_from_text("старый мод.jar"), "old");

  test::LogCapture logs;
  Status first = sync(pack);
  ASSERT_TRUE(first) << first.error();
  for (const auto& [name, content] : jars) EXPECT_EQ(read_file(mods / path_from_text(name)), content) << name;
  EXPECT_EQ(read_file(game / path_from_text("config/Общие настройки/сервер.toml")), "из архива");
  EXPECT_EQ(read_file(game / path_from_text("config/Мой мир/параметры мира.toml")), "seed = 1");
  EXPECT_EQ(read_file(game / path_from_text("заметки игрока.txt")), "привет");
  EXPECT_FALSE(stdfs::exists(mods / path_from_text("старый мод.jar")));
  std::vector<std::string> listed;
  for (const auto& e : stdfs::directory_iterator(mods)) listed.push_back(path_to_text(e.path().filename()));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"plain.jar", "Мир приключений 1.2.jar", "мод.jar", "ёлка 🎄.jar"}));
  const std::size_t requests = env.launcher.requests().size();
  EXPECT_EQ(server.requests_to("/files/bundle.tar.xz"), 1u);
  EXPECT_EQ(requests, 3u);  // the bundle and the two extras: every mod came with the bundle

  shell.clear();
  logs.clear();
  Status second = sync(pack);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(env.launcher.requests().size(), requests);
  const auto state = logs.starting(log::Level::Info, "pre-sync state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].message, "pre-sync state fresh=4 total=4 ratio=1.0");
  EXPECT_TRUE(logs.starting(log::Level::Info, "removing stale mod").empty());
  EXPECT_TRUE(logs.starting(log::Level::Info, "extras: installed").empty());
  for (const auto& [name, content] : jars) EXPECT_EQ(read_file(mods / path_from_text(name)), content) << name;
}

TEST_F(BundleSync, BrokenArchiveGivesTheReadersText) {
  ManifestSpec pack = four_mods_and_a_bundle();
  pack.bundle = server.bundle("this is no xz stream");
  Status s = sync(pack);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  EXPECT_TRUE(stdfs::exists(cache / "bundle.tar.xz"));  // verified, so kept; unpacking failed
}

}  // namespace
}  // namespace zorvanel::sync
