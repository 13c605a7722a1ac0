/*
 * Prepares the self-updater's test data. It locates the prebuilt release builds beside the test
 * executable, signs a package with Ed25519 over its SHA-256 digest, and writes a JSON feed naming
 * one release. It then routes that feed and the package on a fake server. serve_release uses the
 * environment's own signing key, so signatures verify against the context's signing_public_key
 * setting.
 */
#include "support/update_feed.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "support/release_builds.hpp"

namespace zorvanel::test {

std::filesystem::path release_build_path(ReleaseBuild which) {
  // Any value other than Newer and Running selects the unversioned build.
  const char* name = which == ReleaseBuild::Newer     ? release_builds::kNewerFile
                     : which == ReleaseBuild::Running ? release_builds::kRunningFile
                                                      : release_builds::kUnversionedFile;
  auto self = platform::executable_path();
  // Without its own path the test cannot find the builds, so it aborts.
  if (!self) {
    std::fprintf(stderr, "the test executable's path: %s\n", self.error().c_str());
    std::abort();
  }
  return self->parent_path() / path_from_text(name);
}

std::string release_build(ReleaseBuild which) {
  auto bytes = fs::read_text_file(release_build_path(which));
  if (!bytes) {
    std::fprintf(stderr, "a release build of the tests: %s\n", bytes.error().c_str());
    std::abort();
  }
  return std::move(*bytes);
}

std::string sign_package(const crypto::Ed25519KeyPair& key, std::string_view package) {
  const auto digest = crypto::sha256(package);
  // The signature covers the 32-byte digest, not the package bytes, so a verifier must hash the
  // package first.
  auto sig = key.sign(crypto::ByteView(digest));
  if (!sig) {
    std::fprintf(stderr, "signing a test package: %s\n", sig.error().c_str());
    std::abort();
  }
  return encoding::base64_encode(*sig);
}

std::string release_feed(const FakeRelease& release, const FakeServer& server, const crypto::Ed25519KeyPair& key,
                         std::string_view package_key) {
  json::Writer w;
  // The feed comes out as {"version", "notes", "platforms": {package_key: {"url", "sig"}}}; the
  // three end_object calls close the entry, "platforms" and the outer object.
  w.begin_object().key("version").string(release.version).key("notes").string(release.notes);
  w.key("platforms").begin_object().key(package_key).begin_object();
  // The URL joins the server's base with release.path, by default "/releases/launcher.exe".
  w.key("url").string(server.url(release.path)).key("sig").string(sign_package(key, release.package));
  w.end_object().end_object().end_object();
  return w.take();
}

void serve_release(TestEnvironment& env, const FakeRelease& release) {
  // The package key comes from this system's self-update host, so the feed's single entry is the
  // one written for this platform.
  serve_feed(env.launcher,
             release_feed(release, env.launcher, env.signing_key, platform::self_update_host().package_key));
  // The package is served as a plain 200 body at the same path the feed's URL names.
  env.launcher.route("GET", release.path, Reply{200, {}, release.package});
}

void serve_feed(FakeServer& server, std::string body) {
  server.route("GET", "/updates.json", Reply{200, {{"Content-Type", "application/json"}}, std::move(body)});
}

}  // namespace zorvanel::test
