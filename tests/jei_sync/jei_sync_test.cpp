// The JEI bookmark pull and push against a fake game server that checks every signature.
#include "jei_sync/jei_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "core/paths.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "support/windows_skips.hpp"
#include "support/environment.hpp"
#include "support/file_times.hpp"
#include "support/tar_builder.hpp"
#include "keystore/keystore.hpp"
#include "support/fake_game_server.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/shell_events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::jei_sync {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// records() keeps only log records with this target, so other modules' logging does not change the
// counts.
constexpr std::string_view kTarget = "zorvanel_launcher_lib::jei_sync";

// Creates the missing parent folders first; binary mode keeps the content byte for byte.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `root` (links not followed) by its relative path, with its content.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map, so "no folder" compares equal to an empty one.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    // A link is recorded as "-> target" and not followed, so a test sees the link itself; folders
    // get no entry of their own.
    if (entry.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[rel] = read_file(entry.path());
    }
  }
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A way for a pull or a push to go wrong, and the one record it must leave.
struct FailureCase {
  // Shown by SCOPED_TRACE so a failure names its case.
  const char* what;
  // Sets up the server or the disk for this case; cases run in order on the same fixture.
  std::function<void()> arrange;
  // The text that the single record must start with.
  std::string record;
};

class JeiSync : public ::testing::Test {
 protected:
  // Points XDG_DATA_HOME at the test's own folder before the paths and the signing key are made.
  // It then registers the key's public half under "Steve", so the fake server accepts the signed
  // requests.
  JeiSync() {
    test::set_env("XDG_DATA_HOME", zorvanel::path_to_text(user_.path()));
    auto paths = paths_for_channel(env_.context, Channel::Beta);
    EXPECT_TRUE(paths) << paths.error();
    paths_ = *paths;
    auto key = keystore::load_or_create_signing_key(env_.context, paths_.root);
    EXPECT_TRUE(key);
    key_.emplace(std::move(*key));
    game_.add_account("Steve", key_->pubkey_b64());
  }
  ~JeiSync() override {
    // The variable is removed again so that later tests do not inherit this folder.
    env_.api.release();
    test::unset_env("XDG_DATA_HOME");
  }

  // Runs the pull to completion on the test runtime, as "Steve" with the fixture's key.
  PullOutcome pull() { return runtime_.block_on(pull_jei_bookmarks(env_.context, paths_, "Steve", *key_)); }
  // The default acts as if the pull before the game succeeded; tests pass a real outcome to check
  // that the push honours it.
  void push(PullOutcome pulled = PullOutcome::Pulled) {
    runtime_.block_on(push_jei_bookmarks(env_.context, paths_, "Steve", pulled));
  }

  fs::path world() const { return jei_world_dir(paths_.game_dir); }

  // The bookmark sync's own records, as "LEVEL message fields".
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& r : logs_.records()) {
      // Records of other targets are skipped, and every level other than info and warn prints as
      // "OTHER".
      if (r.target != kTarget) continue;
      out.push_back((r.level == log::Level::Info   ? "INFO "
                     : r.level == log::Level::Warn ? "WARN "
                                                   : "OTHER ") +
                    r.message);
    }
    return out;
  }
  // Lines that the launcher wrote to its log panel.
  std::vector<std::string> panel_lines() { return test::log_lines(box_.shell()); }
  std::vector<test::RecordedRequest> store_requests() const {
    std::vector<test::RecordedRequest> out;
    // Only calls to the bookmark store count, so other traffic to the fake API does not change the
    // counts.
    for (auto& r : env_.api.requests())
      if (r.path.starts_with("/api/jei-bookmarks/")) out.push_back(r);
    return out;
  }
  // The request's header names that the launcher chose (not libcurl's own).
  static std::vector<std::string> chosen_headers(const test::RecordedRequest& r) {
    std::vector<std::string> out;
    for (const auto& h : r.headers)
      if (h.name.starts_with("X-") || h.name == "Content-Type") out.push_back(h.name);
    return out;
  }

  test::TempDir user_{"zorvanel-user"};
  test::LogCapture logs_;
  // env_ is declared before box_, game_ and runtime_ because their initializers read its members,
  // and members initialize in declaration order.
  test::TestEnvironment env_;
  test::LauncherSandbox box_{env_.context};
  test::FakeGameServer game_{env_.api};
  Runtime& runtime_ = env_.runtime;
  Paths paths_;
  // Optional because the key only exists once the constructor has loaded or created it.
  std::optional<keystore::DeviceKey> key_;
};

TEST_F(JeiSync, PullUnpacksTheServersCopyOverTheLocalFolder) {
  game_.set_bookmarks("Steve", "beta",
                      as_text(test::make_tar({TarEntry::dir("./"), TarEntry::file("bookmarks.ini", "server copy")},
                                             test::TarFilter::Gzip)));
  write_file(world() / "bookmarks.ini", "older local copy");
  write_file(world() / "local-only.ini", "never pushed yet");

  // The server's file replaces the local one of the same name, while a file only this computer has
  // stays.
  EXPECT_EQ(pull(), PullOutcome::Pulled);

  EXPECT_EQ(files_below(world()), (std::map<std::string, std::string>{{"bookmarks.ini", "server copy"},
                                                                      {"local-only.ini", "never pushed yet"}}));
  // The file's time is the one stored in the archive (1'600'000'000 seconds after the epoch), not
  // the time of extraction.
  EXPECT_EQ(
      fs::last_write_time(world() / "bookmarks.ini").time_since_epoch(),
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1'600'000'000)).time_since_epoch());
  EXPECT_EQ(records(), std::vector<std::string>{"INFO jei bookmarks pulled files=2"});
  // The log record and the panel line report the same count.
  EXPECT_EQ(panel_lines(), std::vector<std::string>{"[launcher] JEI закладки синканы (2)"});

  const auto requests = store_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/jei-bookmarks/beta");
  // A pull is a signed GET with no body: exactly the user, timestamp and signature headers, in
  // that order.
  EXPECT_EQ(chosen_headers(requests[0]), (std::vector<std::string>{"X-User", "X-TS", "X-Sig"}));
  EXPECT_EQ(requests[0].header("X-User"), "Steve");
  EXPECT_EQ(requests[0].body, "");
  // refusals() lists requests the fake server rejected, for example over a bad signature.
  EXPECT_TRUE(game_.refusals().empty()) << game_.refusals()[0];
}

TEST_F(JeiSync, PullWithNothingStoredLeavesTheFolderAlone) {
  write_file(world() / "bookmarks.ini", "local");

  // With no stored copy the local folder is kept as it is, and only an info record is left.
  EXPECT_EQ(pull(), PullOutcome::NoneYet);

  EXPECT_EQ(files_below(world()), (std::map<std::string, std::string>{{"bookmarks.ini", "local"}}));
  EXPECT_EQ(records(), std::vector<std::string>{"INFO no remote jei bookmarks yet"});
  EXPECT_TRUE(panel_lines().empty());
}

TEST_F(JeiSync, PullFailuresAreOnlyLogged) {
  const FailureCase cases[] = {
      {"server error",
       [&] {
         // The first case scripts a 500; the next case unscripts it, and the last case stops the
         // server, so it must come last.
         game_.script("GET", "/api/jei-bookmarks/beta", {500, "store down"});
       },
       R"(WARN jei pull failed e=Server { status: 500, body: "store down" })"},
      {"bookmark folder that cannot be written",
       [&] {
         game_.unscript("GET", "/api/jei-bookmarks/beta");
         game_.set_bookmarks("Steve", "beta",
                             as_text(test::make_tar({TarEntry::file("bookmarks.ini", "x")}, test::TarFilter::Gzip)));
         // A plain file at the folder's parent path keeps extraction from creating the bookmark
         // folder.
         write_file(world().parent_path(), "a file where the folder goes");
       },
       "WARN jei extract failed e="},
      // The store holds what a push may send, and no more is read.
      {"copy announced over the push cap",
       [&] { env_.api.route("GET", "/api/jei-bookmarks/beta", test::announcing_only(kPushCapBytes + 1)); },
       "WARN jei pull failed e=Http(\"download too large: 2097153 bytes announced (cap 2097152 bytes) for url (" +
           env_.api.url("/api/jei-bookmarks/beta") + ")\")"},
      {"copy that never ends", [&] { env_.api.route("GET", "/api/jei-bookmarks/beta", test::endless_body()); },
       "WARN jei pull failed e=Http(\"download exceeded the cap of 2097152 bytes for url (" +
           env_.api.url("/api/jei-bookmarks/beta") + ")\")"},
      {"server unreachable", [&] { env_.api.stop(); }, "WARN jei pull failed e=Http(\"error sending request"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so each case's single record is counted alone.
    logs_.clear();
    c.arrange();

    EXPECT_EQ(pull(), PullOutcome::Failed);

    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with(c.record)) << got[0];
    // No failed pull leaves a bookmark folder behind.
    EXPECT_FALSE(fs::is_directory(world()));
    EXPECT_TRUE(panel_lines().empty());
  }
}

// A server copy that arrived whole but cannot be read would, kept, stop every later push,
// and so the bookmarks would never sync again. It is replaced instead: the pull says so in
// the log panel, and the push after the game sends the local folder in its place.
TEST_F(JeiSync, AnUnreadableServerCopyIsReplacedAfterTheGame) {
  // The 40'000-byte file makes half of the archive end inside file data.
  const std::string whole = as_text(test::make_tar(
      {TarEntry::dir("./"), TarEntry::file("a.ini", std::string(40'000, 'a')), TarEntry::file("b.ini", "b")},
      test::TarFilter::Gzip));
  const struct {
    const char* what;
    std::string copy;
  } cases[] = {
      {"no archive at all", "<html>maintenance</html>"},
      {"gzip of something else",
       as_text(test::make_tar({TarEntry::file("x", "y")}, test::TarFilter::Gzip)).substr(0, 10) +
           std::string(600, '\x01')},
      {"archive cut short on the server", whole.substr(0, whole.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Logs, panel and folder are reset so each case starts from the same state.
    logs_.clear();
    box_.shell().clear();
    fs::remove_all(world());
    game_.set_bookmarks("Steve", "beta", c.copy);
    write_file(world() / "bookmarks.ini", "this computer's");

    const PullOutcome pulled = pull();

    // Unreadable, not Failed: this outcome lets the later push go ahead.
    EXPECT_EQ(pulled, PullOutcome::Unreadable);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_TRUE(records()[0].starts_with("WARN jei extract failed e=")) << records()[0];
    const auto lines = panel_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[launcher] JEI закладки: копия на сервере не читается (")) << lines[0];
    // The reason sits between the fixed start and end of the panel line.
    EXPECT_TRUE(lines[0].ends_with(") — после игры её заменят локальные")) << lines[0];

    logs_.clear();
    // The push gets the pull's real outcome and sends the local folder in place of the broken
    // copy.
    push(pulled);
    EXPECT_EQ(records(), std::vector<std::string>{"INFO jei bookmarks pushed"});
    ASSERT_TRUE(game_.bookmarks("Steve", "beta"));
    EXPECT_NE(*game_.bookmarks("Steve", "beta"), c.copy);
    // From now on the bookmarks sync again.
    fs::remove_all(world());
    EXPECT_EQ(pull(), PullOutcome::Pulled);
    // A pull now restores what this computer pushed.
    EXPECT_EQ(read_file(world() / "bookmarks.ini"), "this computer's");
  }
}

TEST_F(JeiSync, PullNeverWritesOutsideTheBookmarkFolder) {
  // Each entry tries a different way out: parent steps, parent steps through a folder, a symlink
  // out of the tree, a hard link to the key file, and a rooted name.
  game_.set_bookmarks("Steve", "beta",
                      as_text(test::make_tar(
                          {
                              TarEntry::dir("./"),
                              TarEntry::file("../escaped.txt", "up one"),
                              TarEntry::file("../../../../escaped-far.txt", "up four"),
                              TarEntry::file("ok/../../sneaky.txt", "up through a folder"),
                              TarEntry::symlink("up", "../../.."),
                              TarEntry::file("up/through-link.txt", "via a link"),
                              TarEntry::hardlink("hard", "../../../keystore.bin"),
                              TarEntry::file("/rooted.txt", "kept inside"),
                              TarEntry::file("ok/inside.txt", "fine"),
                          },
                          test::TarFilter::Gzip)));
  // A snapshot of the whole sandbox, to show afterwards that nothing outside the bookmark folder
  // changed.
  const auto before = files_below(box_.base());

  pull();

  // The link was refused, so "up" is an ordinary folder inside.
  EXPECT_EQ(files_below(world()), (std::map<std::string, std::string>{{"ok/inside.txt", "fine"},
                                                                      {"rooted.txt", "kept inside"},
                                                                      {"up/through-link.txt", "via a link"}}));
  auto after = files_below(box_.base());
  // Entries under the bookmark folder are dropped before comparing, since the pull was allowed to
  // change only those.
  std::erase_if(after, [&](const auto& item) {
    return fs::path(item.first).lexically_normal().string().starts_with(fs::relative(world(), box_.base()).string());
  });
  EXPECT_EQ(after, before);
  EXPECT_EQ(panel_lines(), std::vector<std::string>{"[launcher] JEI закладки синканы (4)"});
}

TEST_F(JeiSync, PushSendsTheFolderSoThatAPullBringsItBack) {
  write_file(world() / "bookmarks.ini", "item:minecraft:diamond");
  write_file(world() / "sub" / "groups.json", R"({"ores":[]})");
  const auto local = files_below(world());

  push();

  EXPECT_EQ(records(), std::vector<std::string>{"INFO jei bookmarks pushed"});
  auto requests = store_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/api/jei-bookmarks/beta");
  // A push is a PUT with the same signed headers, plus Content-Type first.
  EXPECT_EQ(chosen_headers(requests[0]), (std::vector<std::string>{"Content-Type", "X-User", "X-TS", "X-Sig"}));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/gzip");
  EXPECT_TRUE(game_.refusals().empty()) << game_.refusals()[0];
  ASSERT_TRUE(game_.bookmarks("Steve", "beta"));

  // On another computer (here: the same folder, emptied), the pull restores it.
  fs::remove_all(world());
  pull();
  // The restored tree, subfolder included, matches the one pushed.
  EXPECT_EQ(files_below(world()), local);
}

TEST_F(JeiSync, AfterAFailedPullThePushLeavesTheServersCopyAlone) {
  // Another computer pushed its bookmarks; this one could not pull them.
  const std::string other = as_text(test::make_tar(
      {TarEntry::dir("./"), TarEntry::file("bookmarks.ini", "from the other computer")}, test::TarFilter::Gzip));
  game_.set_bookmarks("Steve", "beta", other);
  // The scripted 500 hides the stored copy from this computer's pull.
  game_.script("GET", "/api/jei-bookmarks/beta", {500, "store down"});
  write_file(world() / "bookmarks.ini", "this computer's");

  const PullOutcome pulled = pull();
  ASSERT_EQ(pulled, PullOutcome::Failed);
  logs_.clear();
  push(pulled);

  // After a Failed pull the push is skipped so it cannot overwrite the other computer's copy; it
  // leaves a warning and a panel line.
  EXPECT_EQ(records(), std::vector<std::string>{"WARN jei push skipped: bookmarks were not pulled before the game"});
  EXPECT_EQ(panel_lines(), std::vector<std::string>{
                               "[launcher] JEI закладки не отправлены: перед игрой их не удалось получить с сервера"});
  EXPECT_EQ(game_.bookmarks("Steve", "beta"), other);
  // No PUT reached the store.
  for (const auto& r : store_requests()) EXPECT_NE(r.method, "PUT");
}

TEST_F(JeiSync, PushWithoutFolderOrKeyEndsSilently) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no bookmark folder", [] {}},
      {"device key unreadable",
       [&] {
         write_file(world() / "bookmarks.ini", "x");
         fs::remove(paths_.root / "keystore.bin");
         fs::create_directory(paths_.root / "keystore.bin");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    push();
    // Both cases end with no record and no request.
    EXPECT_TRUE(records().empty()) << records()[0];
    EXPECT_TRUE(store_requests().empty());
  }
}

TEST_F(JeiSync, PushFailuresAreOnlyLogged) {
  // The second case needs a symlink.
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  const FailureCase cases[] = {
      {"server error",
       [&] {
         write_file(world() / "bookmarks.ini", "x");
         game_.script("PUT", "/api/jei-bookmarks/beta", {500, "store down"});
       },
       R"(WARN jei push failed e=Server { status: 500, body: "store down" })"},
      {"folder that cannot be packed", [&] { fs::create_symlink(paths_.root / "nowhere", world() / "dangling"); },
       "WARN jei tar failed e="},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    c.arrange();
    push();
    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with(c.record)) << got[0];
  }
  // Neither case stored a copy.
  EXPECT_FALSE(game_.bookmarks("Steve", "beta"));
}

// Writes incompressible files of such sizes that the packed folder is `target` bytes
// long; false when none found gives exactly that. The times stored in the archive are
// fixed, so that the packed size depends on the sizes alone (the current time's digits
// would otherwise change how well the headers compress, and with it the result).
bool fill_to_packed_size(const fs::path& folder, std::size_t target) {
  // Built once from a fixed seed, so every run uses the same incompressible bytes. The extra 64
  // KiB lets the big file and the pad file share the buffer.
  static const std::string noise = [] {
    std::mt19937 gen(7);
    std::string s(kPushCapBytes + 64 * 1024, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }();
  // One fixed time for the folder and both files, set after each write.
  const auto fixed = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)));
  // Rewrites both files at the given sizes and returns the packed length, or nothing if packing
  // failed.
  auto packed_size = [&](std::size_t size, std::size_t pad) -> std::optional<std::size_t> {
    write_file(folder / "big.bin", std::string_view(noise).substr(0, size));
    write_file(folder / "pad.bin", std::string_view(noise).substr(size, pad));
    for (const fs::path& p : {folder, folder / "big.bin", folder / "pad.bin"}) test::set_write_time(p, fixed);
    auto packed = archive::pack_dir_tar_gz(folder);
    if (!packed) return std::nullopt;
    return packed->size();
  };
  // A size that a jump in the packed length skips is reached with a small second file.
  for (std::size_t pad = 0; pad < 16; ++pad) {
    // Starts 2048 bytes below the target, leaving room for tar headers and gzip overhead.
    std::size_t size = target - 2048;
    for (int round = 0; round < 20; ++round) {
      const std::optional<std::size_t> got = packed_size(size, pad);
      if (!got) return false;
      if (*got == target) return true;
      // Stored deflate blocks: the archive grows about byte for byte with the file.
      const long long diff = static_cast<long long>(target) - static_cast<long long>(*got);
      // Example: a result 300 bytes short makes the next try 300 bytes bigger; up to 20 such
      // corrections are made per pad size.
      size = static_cast<std::size_t>(static_cast<long long>(size) + diff);
    }
  }
  // All 16 pad sizes, 320 tries in total, failed to land on the target.
  return false;
}

TEST_F(JeiSync, PushSendsUpToTwoMebibytes) {
  // kPushCapBytes is 2097152 bytes, the cap named in the download errors above.
  ASSERT_TRUE(fill_to_packed_size(world(), kPushCapBytes));
  push();
  EXPECT_EQ(records(), std::vector<std::string>{"INFO jei bookmarks pushed"});
  ASSERT_TRUE(game_.bookmarks("Steve", "beta"));
  EXPECT_EQ(game_.bookmarks("Steve", "beta")->size(), kPushCapBytes);
  // What a push may send, a pull takes back.
  fs::remove_all(world());
  // A copy exactly at the cap also passes the pull's own cap.
  EXPECT_EQ(pull(), PullOutcome::Pulled);
  EXPECT_TRUE(fs::exists(world() / "big.bin"));

  logs_.clear();
  ASSERT_TRUE(fill_to_packed_size(world(), kPushCapBytes + 1));
  push();
  // One byte over the cap is refused before sending, with the length in the record.
  EXPECT_EQ(records(), std::vector<std::string>{"WARN jei blob over cap, skipping push len=2097153"});
  // The refused push sent nothing, so only the first push's PUT and the pull's GET are in the log.
  EXPECT_EQ(store_requests().size(), 2u);  // the first push and the pull
}

}  // namespace
}  // namespace zorvanel::jei_sync
