/*
 * Tests two download paths against routes on the fixture's mirror server. download_to_part writes
 * a reply into a .part file beside the target and moves it into place only after the status, the
 * length and an optional digest pass. download_libraries fetches each missing library entry under
 * the libraries folder, records one progress step per fetch, and turns a single entry's failure
 * into a warning. Each test runs the operation through the fixture's run, then checks the target
 * file, any leftover part file, the log warnings and the recorded steps.
 */
#include "game_files/detail/download.hpp"

#include <gtest/gtest.h>

#include "support/game_files_fixture.hpp"
#include "game_files/libraries.hpp"

namespace zorvanel::game_files {
namespace {

class Downloads : public test::GameFilesTest {};

TEST_F(Downloads, ThroughThePartFileIntoPlace) {
  // The part file takes the target's name with its extension replaced, so client.jar is written as
  // client.part first.
  const auto target = paths.game_dir / "versions" / "1.21.1" / "client.jar";
  mirror.server().route("GET", "/files/client.jar", Reply{200, {}, "client"});
  ASSERT_TRUE(run(download_to_part(ctx(), mirror.server().url("/files/client.jar"), target)).ok());
  EXPECT_EQ(read_file(target), "client");
  EXPECT_FALSE(std::filesystem::exists(target.parent_path() / "client.part"));
}

TEST_F(Downloads, RefusedAnswersLeaveTheTarget) {
  const auto target = paths.game_dir / "lib.jar";
  write_file(target, "old");
  mirror.server().route("GET", "/files/404", Reply{404, {}, "missing"});
  mirror.server().route("GET", "/files/cut", Reply{200, {}, std::string(10000, 'x'), {}, std::nullopt, 100});
  mirror.server().route("GET", "/files/other", Reply{200, {}, "other bytes"});

  // A refused status fails the download, and the error text names the status code.
  auto missing = run(download_to_part(ctx(), mirror.server().url("/files/404"), target));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  // For the reply marked cut, the test expects only a failure, not a particular message.
  EXPECT_FALSE(run(download_to_part(ctx(), mirror.server().url("/files/cut"), target)).ok());

  auto mismatch = run(download_to_part(ctx(), mirror.server().url("/files/other"), target,
                                       download::DigestCheck{crypto::DigestKind::Sha1, test::sha1_hex("wanted")}));
  ASSERT_FALSE(mismatch.ok());
  // The mismatch message names the target path, the expected digest and the digest of what
  // arrived.
  EXPECT_EQ(mismatch.error(), "hash mismatch for " + target.string() + ": expected " + test::sha1_hex("wanted") +
                                  ", got " + test::sha1_hex("other bytes"));

  // After all three failures the earlier file is unchanged and no lib.part remains.
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / "lib.part"));

  // The digest is compared without regard to letter case.
  std::string upper = test::sha1_hex("other bytes");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(run(download_to_part(ctx(), mirror.server().url("/files/other"), target,
                                   download::DigestCheck{crypto::DigestKind::Sha1, upper}))
                  .ok());
  EXPECT_EQ(read_file(target), "other bytes");
}

TEST_F(Downloads, TargetUnderAFileFails) {
  write_file(dir / "plain", "x");
  mirror.server().route("GET", "/files/a", Reply{200, {}, "a"});
  // The target's parent is a regular file, so no folder can be made there and the download fails.
  EXPECT_FALSE(run(download_to_part(ctx(), mirror.server().url("/files/a"), dir / "plain" / "a.jar")).ok());
}

class LibraryDownloads : public test::GameFilesTest {
 protected:
  std::filesystem::path libs() const { return paths.game_dir / "libraries"; }
};

TEST_F(LibraryDownloads, MissingOnesFetchedWithProgress) {
  std::vector<LibraryEntry> entries;
  for (int i = 0; i < 4; ++i) {
    const std::string content = "jar " + std::to_string(i);
    const std::string path = "g/a" + std::to_string(i) + "/1/a-1.jar";
    const std::string url = mirror.server().url("/files/" + path);
    mirror.server().route("GET", "/files/" + path, Reply{200, {}, content});
    // An entry holds the coordinates, the path under libraries, an optional URL and an optional
    // SHA-1.
    entries.push_back({"g:a" + std::to_string(i) + ":1", path, url, test::sha1_hex(content)});
  }
  ASSERT_TRUE(run(download_libraries(ctx(), libs(), entries, "vanilla")).ok());
  // The percent is 96 plus index/count, so four entries step by 0.25 from 96.0. The message is the
  // label in brackets followed by the coordinates.
  const std::vector<test::Step> expected = {{"libs", 96.0f, "[vanilla] g:a0:1"},
                                            {"libs", 96.25f, "[vanilla] g:a1:1"},
                                            {"libs", 96.5f, "[vanilla] g:a2:1"},
                                            {"libs", 96.75f, "[vanilla] g:a3:1"}};
  EXPECT_EQ(steps(), expected);
  EXPECT_EQ(read_file(libs() / "g/a3/1/a-1.jar"), "jar 3");

  // Present libraries cost no request and no step.
  shell.clear();
  const auto before = mirror.server().requests().size();
  ASSERT_TRUE(run(download_libraries(ctx(), libs(), entries, "vanilla")).ok());
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(mirror.server().requests().size(), before);
  // An empty entry list succeeds with no step.
  ASSERT_TRUE(run(download_libraries(ctx(), libs(), {}, "neoforge")).ok());
  EXPECT_TRUE(steps().empty());
}

TEST_F(LibraryDownloads, SingleFailuresOnlyWarn) {
  mirror.server().route("GET", "/files/bad.jar", Reply{200, {}, "tampered"});
  write_file(libs() / "present/p.jar", "here");
  // Only the first entry warns "no url", because a present file is skipped before its URL is
  // looked at. The 404 and hash-mismatch entries each warn once, in entry order.
  const std::vector<LibraryEntry> entries = {
      {"no:url:1", "no/url.jar", std::nullopt, std::nullopt},
      {"gone:404:1", "gone/404.jar", mirror.server().url("/files/missing.jar"), std::nullopt},
      {"bad:sha:1", "bad/sha.jar", mirror.server().url("/files/bad.jar"), test::sha1_hex("genuine")},
      {"present:nourl:1", "present/p.jar", std::nullopt, std::nullopt},
  };
  test::LogCapture logs;
  ASSERT_TRUE(run(download_libraries(ctx(), libs(), entries, "neoforge")).ok());
  EXPECT_EQ(logs.containing("no url, skipping").size(), 1u);
  ASSERT_EQ(logs.containing("lib download failed").size(), 2u);
  // The second failure warning is the SHA-1 mismatch of bad.jar.
  EXPECT_NE(logs.containing("lib download failed")[1].message.find("hash mismatch"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(libs() / "bad/sha.jar"));
  EXPECT_FALSE(std::filesystem::exists(libs() / "gone/404.jar"));
}

// A library's download brings no more than the size its version file gives: a longer
// announced length is refused before anything is written, and reading stops at the size.
TEST_F(LibraryDownloads, OneLongerThanItsSizeIsNotInstalled) {
  env.shorten_timeouts(std::chrono::seconds(10));  // a guard: nothing here waits for it
  constexpr std::uint64_t kSize = 1000;
  // Each answer goes over the size given in the entry in a different way. An announced length is
  // refused before writing, while a chunked or endless body is stopped once it passes the cap.
  const struct {
    const char* name;
    test::Handler answer;
    std::string warning;
  } cases[] = {
      {"announced:over:1", test::announcing_only(kSize + 1),
       "download too large: 1001 bytes announced (cap 1000 bytes)"},
      {"without:length:1", test::chunked_body(kSize + 1), "download exceeded the cap of 1000 bytes"},
      {"never:ends:1", test::endless_body(), "download exceeded the cap of 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/files/" + std::string(c.name) + ".jar";
    mirror.server().route("GET", path, c.answer);
    test::LogCapture logs;
    LibraryEntry entry{c.name, std::string(c.name) + ".jar", mirror.server().url(path), std::nullopt, kSize};
    // The whole call still succeeds: an oversized library only produces a warning and leaves no
    // file.
    ASSERT_TRUE(run(download_libraries(ctx(), libs(), {entry}, "vanilla")).ok());
    const auto failed = logs.containing("lib download failed");
    ASSERT_EQ(failed.size(), 1u);
    // The warning joins the cap message with the entry's URL in parentheses.
    EXPECT_NE(failed[0].message.find(c.warning + " for url (" + mirror.server().url(path) + ")"), std::string::npos)
        << failed[0].message;
    EXPECT_FALSE(std::filesystem::exists(libs() / entry.path));
  }

  // A body of exactly the given size is accepted, so the cap includes its limit.
  mirror.server().route("GET", "/files/exact.jar", Reply{200, {}, std::string(kSize, 'j')});
  LibraryEntry exact{"exact:size:1", "exact.jar", mirror.server().url("/files/exact.jar"), std::nullopt, kSize};
  ASSERT_TRUE(run(download_libraries(ctx(), libs(), {exact}, "vanilla")).ok());
  EXPECT_EQ(read_file(libs() / "exact.jar"), std::string(kSize, 'j'));
}

TEST_F(LibraryDownloads, FolderThatCannotBeMadeFailsTheStep) {
  // A file named blocker sits where the entry's folder must be made, and this fails the whole call
  // instead of only warning.
  write_file(libs() / "blocker", "a file");
  const std::vector<LibraryEntry> entries = {
      {"x:y:1", "blocker/y.jar", mirror.server().url("/files/y.jar"), std::nullopt}};
  EXPECT_FALSE(run(download_libraries(ctx(), libs(), entries, "vanilla")).ok());
}

}  // namespace
}  // namespace zorvanel::game_files
