// The launcher server as the modpack sync sees it, on top of a TestEnvironment's fake
// `launcher` server: per-channel manifests signed with the environment's test key (and
// their ".sig"), mods, extra files and bundles built by the test, and any scripted answer
// (404, 500, a cut or a stalled body) at any path.
//
//   test::TestEnvironment env;
//   test::FakeLauncherServer server(env);
//   test::ManifestSpec pack;
//   pack.mods.push_back(server.mod("a.jar", "jar bytes"));
//   server.publish(Channel::Stable, test::manifest_json(pack));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

struct ModSpec {
  std::string filename;
  std::string url;
  std::string hash;
  std::string hash_format = "sha256";
  std::string side = "both";
};

struct ExtraSpec {
  std::string path;
  std::string url;
  std::string hash;
  std::string hash_format = "sha256";
};

struct BundleSpec {
  std::string url;
  std::string hash;
  std::string hash_format = "sha256";
  std::uint64_t size = 0;
  std::uint64_t uncompressed_size = 0;
  std::string compression = "xz";
};

struct TlsSpec {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> verify_host;
};

// The parts of a manifest the sync looks at, and those the launch reads; the rest is
// filled with fixed values.
struct ManifestSpec {
  std::vector<ModSpec> mods;
  std::vector<ExtraSpec> extras;
  std::optional<BundleSpec> bundle;
  // For the launch.
  std::string minecraft = "1.21.1";
  std::string loader_version = "21.1.77";
  std::uint32_t java_major = 21;
  std::string java_url_win;  // the runtime the launcher downloads on Windows, with its digest
  std::string java_sha256_win;
  std::string server_host = "play.example.test";
  std::uint16_t server_port = 25565;
  std::optional<TlsSpec> tls;
  std::vector<std::string> jvm_args;
};

// A complete manifest document (object form) for `spec`.
std::string manifest_json(const ManifestSpec& spec);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

class FakeLauncherServer {
 public:
  explicit FakeLauncherServer(TestEnvironment& env);

  FakeServer& server() { return env_.launcher; }

  // The manifest at the channel's path, and at path + ".sig" its signature: by default a
  // valid one made with the environment's key, else the text given.
  void publish(Channel channel, std::string body);
  void publish(Channel channel, std::string body, std::string signature_text);
  // base64 of the Ed25519 signature of SHA-256(body) under the environment's key.
  std::string sign(std::string_view body) const;

  // Serves `bytes` at `path`; answers the full URL.
  std::string file(const std::string& path, std::string bytes);
  // A scripted answer at `path`; answers the full URL.
  std::string reply(const std::string& path, Reply reply);

  // A mod served at /files/mods/<filename> with its SHA-256.
  ModSpec mod(const std::string& filename, std::string content, std::string side = "both");
  // An extra file served under /files/extras/ with its SHA-256.
  ExtraSpec extra(const std::string& path, std::string content);
  // An archive served at /files/bundle.tar.xz with its SHA-256 and size.
  BundleSpec bundle(std::string archive);

  // How many requests reached `path` so far.
  std::size_t requests_to(std::string_view path) const;

 private:
  TestEnvironment& env_;
  int extras_ = 0;
};

}  // namespace zorvanel::test
