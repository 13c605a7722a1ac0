#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/encoding.hpp"
#include "support/bytes.hpp"
#include "support/release_builds.hpp"
#include "support/temp_dir.hpp"
#include "support/update_feed.hpp"
#include "updater/detail/package_check.hpp"

namespace zorvanel::updater {
namespace {

TEST(PackageUrl, OnlyTheLauncherServersSchemeAndHost) {
  const std::string base = "https://updates.zorvanel.example:8443";
  struct Case {
    const char* url;
    bool trusted;
  };
  const Case cases[] = {
      {"https://updates.zorvanel.example:8443/releases/a.exe", true},
      {"https://updates.zorvanel.example/releases/a.exe", true},  // another port on the same host
      {"https://UPDATES.zorvanel.example/a.exe?x=1#f", true},
      {"http://updates.zorvanel.example:8443/a.exe", false},
      {"https://updates.zorvanel.example.evil.example/a.exe", false},
      {"https://evil.example/updates.zorvanel.example/a.exe", false},
      {"https://updates.zorvanel.example:8443@evil.example/a.exe", false},
      {"ftp://updates.zorvanel.example/a.exe", false},
      {"updates.zorvanel.example/a.exe", false},
      {"/releases/a.exe", false},
      {"", false},
      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_scheme_and_host(c.url, base), c.trusted) << c.url;
}

class PackageSignature : public ::testing::Test {
 protected:
  static crypto::Ed25519KeyPair make_key() {
    crypto::Ed25519Seed seed{};
    seed[0] = 7;
    return *crypto::Ed25519KeyPair::from_seed(seed);
  }
  std::string sign_raw(std::string_view message) { return encoding::base64_encode(*key.sign(message)); }
  Result<void, SignedFetchError> check(std::string_view sig_b64, std::string_view package) {
    auto k = release_signing_key(encoding::base64_encode(key.public_key().bytes()));
    if (!k) return fail(k.error());
    auto sig = package_signature(sig_b64);
    if (!sig) return fail(sig.error());
    return verify_package(*k, *sig, package);
  }

  crypto::Ed25519KeyPair key = make_key();
  const std::string package = "the new launcher";
};

TEST_F(PackageSignature, OnlyASignatureOverTheRawDigestVerifies) {
  EXPECT_TRUE(check(test::sign_package(key, package), package).ok());

  const auto digest = crypto::sha256(package);
  std::string changed = package;
  changed[3] ^= 1;
  for (const std::string& sig : {sign_raw(test::to_hex(digest)), sign_raw(package), test::sign_package(key, changed)}) {
    auto r = check(sig, package);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "signature mismatch");
  }
}

TEST_F(PackageSignature, MalformedSignatureTexts) {
  const std::string sig = test::sign_package(key, package);
  auto short_sig = check(encoding::base64_encode(std::string(63, 'a')), package);
  ASSERT_FALSE(short_sig.ok());
  EXPECT_EQ(short_sig.error().display(), "parse: sig not 64 bytes");
  auto bad_char = check("*" + sig.substr(1), package);
  ASSERT_FALSE(bad_char.ok());
  EXPECT_EQ(bad_char.error().display().rfind("parse: sig b64: ", 0), 0u) << bad_char.error().display();
  auto empty = check("", package);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "parse: sig not 64 bytes");
}

TEST(ReleaseSigningKey, UnusableSettings) {
  struct Case {
    std::string setting;
    const char* text_start;
  };
  // 32 bytes that do not encode a curve point (about half of all y values have no x).
  std::vector<std::uint8_t> not_a_point(32, 0);
  for (not_a_point[0] = 2; crypto::Ed25519PublicKey::from_bytes(not_a_point).ok(); ++not_a_point[0]) {
  }
  const Case cases[] = {
      {encoding::base64_encode(std::string(32, '\0')), "signing pubkey not configured for this build"},
      {encoding::base64_encode(std::string(31, 'k')), "signing pubkey not configured for this build"},
      {"", "signing pubkey not configured for this build"},
      {"not base64!", "parse: pubkey b64: "},
      {encoding::base64_encode(not_a_point), "parse: "},
  };
  for (const Case& c : cases) {
    auto key = release_signing_key(c.setting);
    ASSERT_FALSE(key.ok()) << c.setting;
    EXPECT_EQ(key.error().display().rfind(c.text_start, 0), 0u) << c.setting << " -> " << key.error().display();
  }
}

TEST(PackageVersion, TheBuildsOwnVersionAgainstTheFeedsAndTheRunningOne) {
  using test::ReleaseBuild;
  namespace builds = test::release_builds;
  const std::string newer(builds::kNewerVersion), running(builds::kRunningVersion);
#ifdef _WIN32  // the version block's four numbers
  const std::string running_read = running + ".0", newer_read = newer + ".0";
#else
  const std::string running_read = running, newer_read = newer;
#endif
  test::TempDir dir;
  std::ofstream(dir / "script", std::ios::binary) << "#!/bin/sh\necho 0.2.70\n";
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::string feed;
    std::string text;  // empty: accepted; the start of the text when it ends with ": "
  };
  const Case cases[] = {
      {"the next release", test::release_build_path(ReleaseBuild::Newer), newer, ""},
      {"the next release, named with a fourth number 0", test::release_build_path(ReleaseBuild::Newer), newer + ".0",
       ""},
      {"the running release under a newer version", test::release_build_path(ReleaseBuild::Running), newer,
       "server: update package is version " + running_read + ", not the feed's " + newer},
      {"the next release under a pre-release of its numbers", test::release_build_path(ReleaseBuild::Newer),
       newer + "-rc1", "server: update package is version " + newer_read + ", not the feed's " + newer + "-rc1"},
      {"the running release under its own version", test::release_build_path(ReleaseBuild::Running), running,
       "server: update package " + running_read + " is not newer than the running " + running},
      {"a build without a version", test::release_build_path(ReleaseBuild::Unversioned), newer,
       "parse: update package has no version: "},
      {"a script", dir / "script", newer, "parse: update package has no version: "},
      {"no file", dir / "missing", newer, "parse: update package has no version: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_package_version(c.file, c.feed, running);
    if (c.text.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().display();
    } else if (c.text.ends_with(": ")) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().display().substr(0, c.text.size()), c.text) << checked.error().display();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().display(), c.text);
    }
  }
}

}  // namespace
}  // namespace zorvanel::updater
