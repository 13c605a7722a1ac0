// A release feed for the self-updater's tests: packages signed the way the release signer
// signs them (Ed25519 over the SHA-256 digest, base64), and a feed at "/updates.json" of a
// fake launcher server that names them. The packages are real builds of this tree with the
// launcher's version stamp (support/release_builds.hpp): at the next version, at the
// running one, and without one.
//
//   test::TestEnvironment env;
//   test::FakeRelease release{kNewerVersion, test::release_build(test::ReleaseBuild::Newer)};
//   test::serve_release(env, release);   // feed + package at release.path
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

enum class ReleaseBuild { Newer, Running, Unversioned };

// Where the build lies (beside the test executable), and its bytes.
std::filesystem::path release_build_path(ReleaseBuild which);
std::string release_build(ReleaseBuild which);

// base64 of the Ed25519 signature over the SHA-256 digest of `package`.
std::string sign_package(const crypto::Ed25519KeyPair& key, std::string_view package);

struct FakeRelease {
  std::string version;
  std::string package;
  std::string path = "/releases/launcher.exe";  // where the launcher server serves it
  std::string notes = "";
};

// The feed text naming the release for `package_key`, its URL on `server` and its
// signature by `key`.
std::string release_feed(const FakeRelease& release, const FakeServer& server, const crypto::Ed25519KeyPair& key,
                         std::string_view package_key);

// Routes the feed (for this system's package key) and the package on env.launcher.
void serve_release(TestEnvironment& env, const FakeRelease& release);

// Routes "/updates.json" with a 200 answer of this body.
void serve_feed(FakeServer& server, std::string body);

}  // namespace zorvanel::test
