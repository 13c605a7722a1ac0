#include <gtest/gtest.h>

#include <string>

#include "sync/detail/verified_download.hpp"
#include "sync/sync_fixture.hpp"

namespace zorvanel::sync {
namespace {

class LocalFileMatches : public test::SyncFixture {
 protected:
  Result<bool> matches(const stdfs::path& p, const std::string& expected, HashFormat f = HashFormat::Sha256) {
    return runtime.block_on(local_file_matches(runtime, p, expected, f));
  }
};

TEST_F(LocalFileMatches, AnswersFromTheFilesDigest) {
  write_file(mods / "a.jar", "abc");
  EXPECT_TRUE(*matches(mods / "a.jar", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(
      *matches(mods / "a.jar", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", HashFormat::Sha512));
  EXPECT_FALSE(*matches(mods / "a.jar", ""));
  // A path without metadata is simply not in place; a folder cannot be read.
  EXPECT_FALSE(*matches(mods / "missing.jar", "x"));
  EXPECT_FALSE(*matches(mods / "a.jar" / "under-a-file", "x"));
  auto folder = matches(mods, "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

class VerifiedDownload : public test::SyncFixture {
 protected:
  VerifiedDownload() { stdfs::create_directories(mods); }
  Status download(const std::string& url, const stdfs::path& target, const std::string& expected,
                  HashFormat f = HashFormat::Sha256) {
    return runtime.block_on(download_verified_file(env.context, url, target, expected, f));
  }
  // A body of n bytes written in blocks by the server, without holding it in memory.
  std::string big_body(const std::string& path, std::uint64_t n) {
    server.server().route("GET", path, [n](const test::RecordedRequest&, test::ResponseWriter& w) {
      const std::string block(1 << 20, 'z');
      if (!w.head(200, {}, n)) return;
      for (std::uint64_t sent = 0; sent < n;) {
        const std::uint64_t len = std::min<std::uint64_t>(block.size(), n - sent);
        if (!w.write(std::string_view(block.data(), len))) return;
        sent += len;
      }
    });
    return server.server().url(path);
  }
};

TEST_F(VerifiedDownload, ReplacesTheTargetThroughItsPartFile) {
  write_file(mods / "a.jar", "old");
  const std::string url = server.file("/m/a.jar", "new bytes");
  ASSERT_TRUE(download(url, mods / "a.jar", test::sha256_hex("new bytes")));
  EXPECT_EQ(read_file(mods / "a.jar"), "new bytes");
  EXPECT_FALSE(stdfs::exists(mods / "a.part"));
  EXPECT_EQ(env.launcher.requests().back().header("User-Agent"), "ZorvanelLauncher/0.2.69");
}

TEST_F(VerifiedDownload, RefusedStatusWritesNothingNotEvenThePartFile) {
  write_file(mods / "a.part", "earlier attempt");
  const std::string url = server.reply("/m/a.jar", Reply{404, {}, "no such mod"});
  Status s = download(url, mods / "a.jar", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "HTTP status client error (404 Not Found) for url (" + url + ")");
  EXPECT_EQ(read_file(mods / "a.part"), "earlier attempt");
  EXPECT_FALSE(stdfs::exists(mods / "a.jar"));
}

TEST_F(VerifiedDownload, DigestMismatchRemovesThePartFileAndKeepsTheTarget) {
  write_file(mods / "a.jar", "old");
  const std::string url = server.file("/m/a.jar", "abc");
  const std::string expected = "00" + test::sha256_hex("other").substr(2);
  Status s = download(url, mods / "a.jar", expected, HashFormat::Sha1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "hash mismatch for " + (mods / "a.jar").string() + ": expected " + expected +
                           " (Sha1), got a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(read_file(mods / "a.jar"), "old");
  EXPECT_FALSE(stdfs::exists(mods / "a.part"));
}

TEST_F(VerifiedDownload, BrokenBodyLeavesThePartialPartFile) {
  write_file(mods / "a.jar", "old");
  Reply cut{200, {}, std::string(100'000, 'x')};
  cut.truncate_after = 40'000;
  const std::string url = server.reply("/m/a.jar", cut);
  Status s = download(url, mods / "a.jar", test::sha256_hex(cut.body));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("error reading the response body of url (" + url + ")")) << s.error();
  EXPECT_EQ(read_file(mods / "a.jar"), "old");
  EXPECT_EQ(stdfs::file_size(mods / "a.part"), 40'000u);
}

TEST_F(VerifiedDownload, FileSystemFailuresGiveTheSystemsText) {
  const std::string url = server.file("/m/a.jar", "abc");
  // The target's folder is missing: the part file cannot be created.
  Status s = download(url, mods / "missing" / "a.jar", test::sha256_hex("abc"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");

  // The target is a folder with content: the verified part file cannot be moved over it.
  write_file(mods / "b.jar" / "inside", "x");
  s = download(url, mods / "b.jar", test::sha256_hex("abc"));
  ASSERT_FALSE(s);
#ifdef _WIN32  // ERROR_ACCESS_DENIED: Windows refuses to replace a folder so
  EXPECT_EQ(s.error(), "Access denied. (os error 5)");
#else
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
#endif
  EXPECT_EQ(read_file(mods / "b.part"), "abc");
}

TEST_F(VerifiedDownload, BodyCapIsThreeHundredMebibytes) {
  // Exactly at the cap the body is taken whole (and only the digest then differs).
  Status at_cap = download(big_body("/m/at-cap.jar", kDownloadCapBytes), mods / "big.jar", "0");
  ASSERT_FALSE(at_cap);
  EXPECT_TRUE(at_cap.error().starts_with("hash mismatch for ")) << at_cap.error();

  Status over = download(big_body("/m/over.jar", kDownloadCapBytes + 1), mods / "big.jar", "0");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "download exceeded 300 MiB cap for " + (mods / "big.jar").string());
  EXPECT_FALSE(stdfs::exists(mods / "big.part"));
  EXPECT_FALSE(stdfs::exists(mods / "big.jar"));
}

}  // namespace
}  // namespace zorvanel::sync
