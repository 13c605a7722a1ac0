#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "command_runner.hpp"
#include "platform/platform.hpp"
#include "support/windows_skips.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/release_builds.hpp"
#include "support/test_context.hpp"
#include "support/update_feed.hpp"
#include "swap_files.hpp"
#include "updater/install.hpp"

namespace zorvanel::updater {
namespace {

namespace stdfs = std::filesystem;
using test::read_whole;
using test::ReleaseBuild;
using test::wait_for_file;
using test::release_builds::kNewerVersion;
using test::release_builds::kRunningVersion;
const auto program = test::marking_program;

// The names of the files in a folder, sorted.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(path_to_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A version as the system reads it back from an executable's file: the Windows version block
// holds four numbers.
std::string as_read(std::string_view version) {
#ifdef _WIN32
  return std::string(version) + ".0";
#else
  return std::string(version);
#endif
}

class InstallUpdate : public ::testing::Test {
 protected:
  InstallUpdate() {
    options.swap = SwapTiming{0, 0};
    options.exit_delay = std::chrono::milliseconds(1);
    options.exit_process = [this](int code) { exit_codes.push_back(code); };
    test::write_program(exe(), "old");
    folder_before = names_in(box.app_dir());
  }

  stdfs::path exe() const { return box.app_dir() / "zorvanel-launcher"; }
  stdfs::path staged() const { return box.app_dir() / kStagedFileName; }

  // The page's record, as the check gave it and the page hands it back.
  static std::string info_arg(std::string_view latest, std::string_view url = "", std::string_view sig = "") {
    UpdateInfo info;
    info.available = true;
    info.current_version = "0.2.69";
    info.latest_version = std::string(latest);
    info.url = std::string(url);
    info.sig = std::string(sig);
    return "{\"info\":" + write_update_info(info) + "}";
  }

  test::CommandRun install(std::string args = info_arg("0.2.70")) {
    return test::run_command(env.context, "install_update", args, make_install_update_command(options));
  }

  std::string feed_naming(std::string_view url, std::string_view sig = "c2ln") {
    json::Writer w;
    w.begin_object().key("version").string("0.2.70").key("platforms").begin_object();
    w.key(platform::self_update_host().package_key).begin_object().key("url").string(url).key("sig").string(sig);
    w.end_object().end_object().end_object();
    return w.take();
  }

  // Nothing staged, no script started, and no file left in the executable's folder.
  void expect_nothing_installed() {
    EXPECT_TRUE(exit_codes.empty());
    EXPECT_FALSE(stdfs::exists(staged()));
    EXPECT_EQ(names_in(box.app_dir()), folder_before);
    EXPECT_EQ(read_whole(exe()), program("old"));
  }

  // The folder's names at the start and the staged file's, sorted.
  std::vector<std::string> folder_with_staged() const {
    std::vector<std::string> names = folder_before;
    names.push_back(std::string(kStagedFileName));
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TestEnvironment env;
  test::LauncherSandbox box{env.context};
  Runtime& runtime = env.runtime;
  InstallOptions options;
  std::vector<int> exit_codes;
  std::vector<std::string> folder_before;
};

TEST_F(InstallUpdate, InstallsTheFeedsPackageAndHandsOver) {
  ZL_SKIP_ON_WINDOWS(
      "hands over to the swap script and waits for it to start the new program, a /bin/sh stand-in; "
      "on Windows BatchSwapUnderCmd runs the batch script with a stand-in launcher");
  test::LogCapture log;
  // The next release, built from this tree; the data after its image (more than two
  // progress steps of it) changes nothing of the program.
  test::FakeRelease release{kNewerVersion, test::release_build(ReleaseBuild::Newer) + std::string(600'000, '#')};
  test::serve_release(env, release);

  // The page's record names another version, URL and signature; none of them is used.
  const auto run = install(info_arg("0.2.71", "https://127.0.0.1:1/evil.exe", "AAAA"));
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_EQ(exit_codes, std::vector<int>{0});

  const auto requests = env.launcher.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/updates.json");
  EXPECT_EQ(requests[1].target, release.path);
  EXPECT_FALSE(requests[1].header("User-Agent").has_value());

  EXPECT_EQ(log.starting(log::Level::Warn, "update info from frontend").at(0).message,
            "update info from frontend (0.2.71) != canonical (" + std::string(kNewerVersion) + "); using canonical");
  EXPECT_EQ(log.starting(log::Level::Info, "downloaded and verified update payload").at(0).message,
            "downloaded and verified update payload version=\"" + std::string(kNewerVersion) +
                "\" bytes=" + std::to_string(release.package.size()));

  const auto events = box.shell().events_named("update-progress");
  ASSERT_GE(events.size(), 2u);
  const std::string n = std::to_string(release.package.size());
  EXPECT_EQ(events.front().payload, "{\"downloaded\":0,\"total\":" + n + "}");
  EXPECT_EQ(events.back().payload, "{\"downloaded\":" + n + ",\"total\":" + n + "}");
  EXPECT_LE(events.size(), 2u + release.package.size() / kProgressStep);
  for (const auto& e : events) EXPECT_EQ(e.window, "");  // to every window

  // The swap script put the package in place of the executable and started it.
  ASSERT_TRUE(wait_for_file(box.app_dir() / "started.txt"));
  EXPECT_EQ(read_whole(box.app_dir() / "started.txt"), std::string(kNewerVersion) + "\n");
  EXPECT_EQ(read_whole(exe()), release.package);
  EXPECT_EQ(read_whole(box.app_dir() / "zorvanel-launcher.old"), program("old"));
}

TEST_F(InstallUpdate, AVersionNotNewerThanTheRunningOneIsNeverInstalled) {
  // The feed named 0.2.70 at the check and names an older release, validly signed, at the
  // install: the launcher must not roll back.
  for (const char* version : {"0.1.0", "0.2.69", "0.2.69.0", "0.2.69-rc1", "0.2.68.9"}) {
    SCOPED_TRACE(version);
    test::FakeRelease release{version, program("old release")};
    test::serve_release(env, release);
    const std::size_t before = env.launcher.requests().size();
    const auto run = install(info_arg("0.2.70"));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text, "server: update " + std::string(version) + " is not newer than the running 0.2.69");
    ASSERT_EQ(env.launcher.requests().size(), before + 1);  // the feed only: the package is not fetched
    EXPECT_EQ(env.launcher.requests().back().target, "/updates.json");
    expect_nothing_installed();
  }
}

TEST_F(InstallUpdate, APackageIsStagedOnlyAsTheReleaseTheFeedNames) {
  // The signature vouches for the bytes, the feed's version for nothing: an older build,
  // validly signed once, under a feed naming a newer version must not roll the launcher
  // back. The package's own version, read from its file, decides.
  struct Case {
    const char* what;
    std::string feed_version;
    std::string package;
    std::string text;  // the whole text, or its start when it ends with ": "
  };
  const std::string newer(kNewerVersion);
  const Case cases[] = {
      {"the running build under a newer version", newer, test::release_build(ReleaseBuild::Running),
       "server: update package is version " + as_read(kRunningVersion) + ", not the feed's " + newer},
      {"the next build under a later version", "99.0.0", test::release_build(ReleaseBuild::Newer),
       "server: update package is version " + as_read(newer) + ", not the feed's 99.0.0"},
      {"a build without a version", newer, test::release_build(ReleaseBuild::Unversioned),
       "parse: update package has no version: "},
      {"no program at all", newer, program("no version"), "parse: update package has no version: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::serve_release(env, test::FakeRelease{c.feed_version, c.package});
    const std::size_t before = env.launcher.requests().size();
    const auto run = install(info_arg(c.feed_version));
    EXPECT_FALSE(run.ok);
    if (c.text.ends_with(": ")) {
      EXPECT_EQ(run.text.substr(0, c.text.size()), c.text) << run.text;
    } else {
      EXPECT_EQ(run.text, c.text);
    }
    EXPECT_EQ(env.launcher.requests().size(), before + 2);  // the feed and the package
    expect_nothing_installed();
  }

  // A package staged by an earlier installation whose swap did not start stays as it was.
  std::ofstream(staged(), std::ios::binary) << "staged before";
  test::serve_release(env, test::FakeRelease{newer, test::release_build(ReleaseBuild::Running)});
  EXPECT_FALSE(install().ok);
  EXPECT_EQ(read_whole(staged()), "staged before");
  EXPECT_EQ(names_in(box.app_dir()), folder_with_staged());
}

TEST_F(InstallUpdate, TheNextReleaseIsStagedWhole) {
  // Up to the staged file, without the hand-over: on Windows too.
  const test::FakeRelease release{kNewerVersion, test::release_build(ReleaseBuild::Newer)};
  test::serve_release(env, release);
  UpdateInfo page;
  page.latest_version = kNewerVersion;
  auto staged_at = download_and_stage_update_now(env.context, page, options);
  ASSERT_TRUE(staged_at.ok()) << staged_at.error().display();
  EXPECT_EQ(*staged_at, staged());
  EXPECT_EQ(read_whole(staged()), release.package);
  EXPECT_EQ(names_in(box.app_dir()), folder_with_staged());  // no part file left
}

TEST_F(InstallUpdate, RefusalsBeforeTheDownload) {
  const std::string port = std::to_string(env.launcher.port());
  struct Case {
    std::string feed;
    std::string text;
  };
  // The feed's own package is the Windows one: this build never installs it.
  const std::string windows_package = program("windows");
  env.launcher.route("GET", "/windows.exe", test::Reply{200, {}, windows_package});
  const std::string windows_only = R"({"version":"0.2.70","url":")" + env.launcher.url("/windows.exe") +
                                   R"(","sig":")" + test::sign_package(env.signing_key, windows_package) +
                                   R"(","platforms":{"windows-x86_64":{"url":")" + env.launcher.url("/windows.exe") +
                                   R"(","sig":"c2ln"}}})";
  const Case cases[] = {
      {R"({"version":"0.2.70"})", "server: no signed update asset for this platform"},
#ifdef _WIN32  // (there the Windows entry is this platform's, and its signature is no signature)
      {windows_only, "parse: sig not 64 bytes"},
#else
      {windows_only, "server: no signed update asset for this platform"},
#endif
      {feed_naming("https://localhost:" + port + "/p.exe"),
       "server: update URL host not trusted: https://localhost:" + port + "/p.exe"},
      {feed_naming("https://127.0.0.1.example/p.exe"),
       "server: update URL host not trusted: https://127.0.0.1.example/p.exe"},
      {feed_naming("http://127.0.0.1:" + port + "/p.exe"),
       "server: update URL host not trusted: http://127.0.0.1:" + port + "/p.exe"},
      {feed_naming(env.launcher.url("/p.exe"), "*"), "parse: sig b64: "},
      {feed_naming(env.launcher.url("/p.exe"), encoding::base64_encode(std::string(63, 's'))),
       "parse: sig not 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    test::serve_feed(env.launcher, c.feed);
    const std::size_t before = env.launcher.requests().size();
    const auto run = install();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(env.launcher.requests().size(), before + 1);  // the feed only
    expect_nothing_installed();
  }

  env.launcher.route("GET", "/updates.json", test::Reply{500, {}, "{}"});
  EXPECT_EQ(install().text, "server: updates.json 500 Internal Server Error");
  expect_nothing_installed();
}

TEST_F(InstallUpdate, ABuildWithoutKeyOrAFolderThatCannotBeWrittenDownloadsNothing) {
  test::FakeRelease release{"0.2.70", program("new")};
  test::serve_release(env, release);

  env.context.settings.signing_public_key = encoding::base64_encode(std::string(32, '\0'));
  EXPECT_EQ(install().text, "signing pubkey not configured for this build");
  env.context.settings.signing_public_key = "not base64";
  EXPECT_EQ(install().text.rfind("parse: pubkey b64: ", 0), 0u);
  env.context.settings.signing_public_key = encoding::base64_encode(env.signing_key.public_key().bytes());

  // The executable's folder is a regular file here: no file can be created in it.
  std::ofstream(box.base() / "package-folder") << "x";
  box.set_executable(box.base() / "package-folder" / "zorvanel-launcher");
  const std::string base = env.context.settings.launcher_base_url;
  EXPECT_EQ(install().text,
            "Доступна версия 0.2.70. Лаунчер установлен из пакета и не обновляется сам — обнови его вручную:\n"
            "• Fedora / openSUSE (rpm):  sudo dnf install " +
                base +
                "/download/zorvanel-launcher-0.2.70-1.x86_64.rpm\n"
                "• Debian / Ubuntu (deb):  sudo apt install " +
                base + "/download/zorvanel-launcher-0.2.70_amd64.deb");

  // The system cannot tell the executable's path: its own message is passed on.
  env.context.executable_path = []() -> Result<stdfs::path> { return fail("Permission denied (os error 13)"); };
  EXPECT_EQ(install().text, "io: Permission denied (os error 13)");

  for (const auto& r : env.launcher.requests()) EXPECT_EQ(r.target, "/updates.json");
  EXPECT_TRUE(exit_codes.empty());
}

TEST_F(InstallUpdate, DownloadFailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string text_start;
  };
  const std::string good = test::release_build(ReleaseBuild::Newer);
  const Case cases[] = {
      {"signed for other bytes",
       [&] {
         test::serve_feed(env.launcher,
                          feed_naming(env.launcher.url("/p.exe"), test::sign_package(env.signing_key, "other")));
         env.launcher.route("GET", "/p.exe", test::Reply{200, {}, good});
       },
       "signature mismatch"},
      {"not found",
       [&] {
         test::serve_feed(env.launcher,
                          feed_naming(env.launcher.url("/p.exe"), test::sign_package(env.signing_key, good)));
         env.launcher.route("GET", "/p.exe", test::Reply{404, {}, "gone"});
       },
       "http: HTTP status client error (404"},
      {"announced above the cap",
       [&] {
         env.launcher.route("GET", "/p.exe", [](const test::RecordedRequest&, test::ResponseWriter& w) {
           w.head(200, {}, kPackageSizeCap + 1);
         });
       },
       "server: update too large: 314572801 bytes (cap 300 MiB)"},
      {"redirected to another host",
       [&] {
         env.launcher.route(
             "GET", "/p.exe",
             test::Reply{
                 302, {{"Location", "https://localhost:" + std::to_string(env.launcher.port()) + "/elsewhere.exe"}}});
         env.launcher.route("GET", "/elsewhere.exe", test::Reply{200, {}, good});
       },
       "server: update URL host not trusted: https://localhost:"},
      {"cut short",
       [&] {
         env.launcher.route("GET", "/p.exe", test::Reply{200, {}, good, {}, std::nullopt, 5});
       },
       "http: "},
      {"past the cap while streaming",
       [&] {
         options.size_cap = 1024 * 1024;
         env.launcher.route("GET", "/p.exe", [](const test::RecordedRequest&, test::ResponseWriter& w) {
           w.head_chunked(200);
           w.chunk(std::string(1024 * 1024, 'a'));
           w.chunk("b");
           w.end_chunks();
         });
       },
       "server: update exceeded 1 MiB cap mid-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    const auto run = install();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text.substr(0, c.text_start.size()), c.text_start) << run.text;
    expect_nothing_installed();
  }
}

TEST_F(InstallUpdate, AStagingFailureIsIo) {
  test::FakeRelease release{kNewerVersion, test::release_build(ReleaseBuild::Newer)};
  test::serve_release(env, release);
  stdfs::create_directories(staged() / "in-the-way");
  const auto run = install();
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.text.rfind("io: ", 0), 0u) << run.text;
  EXPECT_TRUE(exit_codes.empty());
  EXPECT_FALSE(stdfs::exists(box.app_dir() / "swap.sh"));
  EXPECT_FALSE(stdfs::exists(fs::part_file_path(staged())));
}

TEST_F(InstallUpdate, ThePagesRecordIsCheckedBeforeAnything) {
  const auto missing = install(R"({"info":{"available":true}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "invalid args `info` for command `install_update`: missing field `current_version`");
  const auto wrong = install(R"({"info":"0.2.70"})");
  EXPECT_EQ(wrong.text.rfind("invalid args `info` for command `install_update`: invalid type", 0), 0u) << wrong.text;
  EXPECT_TRUE(env.launcher.requests().empty());
}

TEST(DirIsWritable, ProbesAndCleansUp) {
  test::TempDir dir;
  EXPECT_TRUE(dir_is_writable(dir.path()));
  EXPECT_FALSE(stdfs::exists(dir / kWriteProbeName));
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(dir_is_writable(dir / "file"));
  EXPECT_FALSE(dir_is_writable(dir / "missing"));
}

}  // namespace
}  // namespace zorvanel::updater
