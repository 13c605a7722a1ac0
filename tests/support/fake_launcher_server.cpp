/*
 * Turns a ManifestSpec into the manifest JSON text and serves manifests, their signatures, mods,
 * extra files and bundles as GET routes on the environment's launcher fake server. The mod, extra
 * and bundle helpers hash the content, register it at a path and hand back a spec that carries the
 * resulting URL, so a test can place that spec straight into a ManifestSpec. publish signs with
 * the environment's key, and requests_to reads the launcher server's recorded requests.
 */
#include "support/fake_launcher_server.hpp"

#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json_record.hpp"
#include "manifest/fetch.hpp"

namespace zorvanel::test {

std::string sha256_hex(std::string_view bytes) { return encoding::hex_encode(crypto::sha256(bytes)); }

// Fields the spec does not hold are written as fixed values (schema 1, modpack "create", loader
// kind "neoforge", vendor "temurin", an empty url_linux).
std::string manifest_json(const ManifestSpec& spec) {
  json::Writer w(true);
  w.begin_object();
  w.key("schema").u64(1);
  w.key("modpack").string("create");
  w.key("version").string("1.0.0");
  w.key("minecraft").string(spec.minecraft);
  w.key("loader").begin_object().key("kind").string("neoforge").key("version").string(spec.loader_version).end_object();
  w.key("java").begin_object();
  w.key("major").u64(spec.java_major).key("vendor").string("temurin");
  w.key("url_win").string(spec.java_url_win).key("url_linux").string("");
  // The key is left out entirely when no digest is given, rather than written as an empty string.
  if (!spec.java_sha256_win.empty()) w.key("sha256_win").string(spec.java_sha256_win);
  w.end_object();
  w.key("server").begin_object().key("host").string(spec.server_host).key("port").u64(spec.server_port);
  // The tls object is nested inside the server object, which stays open until the end_object that
  // follows.
  if (spec.tls) {
    w.key("tls").begin_object().key("host").string(spec.tls->host).key("port").u64(spec.tls->port);
    if (spec.tls->verify_host) w.key("verify_host").string(*spec.tls->verify_host);
    w.end_object();
  }
  w.end_object();
  w.key("mods").begin_array();
  for (const ModSpec& m : spec.mods) {
    w.begin_object();
    w.key("filename").string(m.filename);
    w.key("url").string(m.url);
    w.key("hash").string(m.hash);
    w.key("hash_format").string(m.hash_format);
    w.key("side").string(m.side);
    w.end_object();
  }
  w.end_array();
  w.key("extras").begin_array();
  for (const ExtraSpec& e : spec.extras) {
    w.begin_object();
    w.key("path").string(e.path);
    w.key("url").string(e.url);
    w.key("hash").string(e.hash);
    w.key("hash_format").string(e.hash_format);
    w.end_object();
  }
  w.end_array();
  if (spec.bundle) {
    const BundleSpec& b = *spec.bundle;
    w.key("bundle").begin_object();
    w.key("url").string(b.url);
    w.key("hash").string(b.hash);
    w.key("hash_format").string(b.hash_format);
    w.key("size").u64(b.size);
    w.key("uncompressed_size").u64(b.uncompressed_size);
    w.key("compression").string(b.compression);
    w.end_object();
  }
  // With no arguments the jvm_args key is absent, not an empty array.
  if (!spec.jvm_args.empty()) {
    w.key("jvm_args").begin_array();
    for (const std::string& a : spec.jvm_args) w.string(a);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

FakeLauncherServer::FakeLauncherServer(TestEnvironment& env) : env_(env) {}

void FakeLauncherServer::publish(Channel channel, std::string body) {
  // The signature is made before the body is moved into the three-argument overload.
  std::string signature = sign(body);
  publish(channel, std::move(body), std::move(signature));
}

void FakeLauncherServer::publish(Channel channel, std::string body, std::string signature_text) {
  const std::string path(manifest::manifest_path(channel));
  env_.launcher.route("GET", path, Reply{200, {{"Content-Type", "application/json"}}, std::move(body)});
  // The signature sits at the manifest path plus ".sig", so publishing one channel registers two
  // routes.
  env_.launcher.route("GET", path + ".sig", Reply{200, {{"Content-Type", "text/plain"}}, std::move(signature_text)});
}

std::string FakeLauncherServer::sign(std::string_view body) const {
  const auto digest = crypto::sha256(body);
  auto signature = env_.signing_key.sign(crypto::ByteView(digest));
  // If signing fails, the result is an empty string, and publish then serves empty text as the
  // signature.
  return signature ? encoding::base64_encode(*signature) : std::string();
}

std::string FakeLauncherServer::file(const std::string& path, std::string bytes) {
  env_.launcher.route("GET", path, Reply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
  return env_.launcher.url(path);
}

std::string FakeLauncherServer::reply(const std::string& path, Reply reply) {
  env_.launcher.route("GET", path, std::move(reply));
  return env_.launcher.url(path);
}

ModSpec FakeLauncherServer::mod(const std::string& filename, std::string content, std::string side) {
  ModSpec m;
  m.filename = filename;
  // The hash is taken before the content is moved into file().
  m.hash = sha256_hex(content);
  m.side = std::move(side);
  m.url = file("/files/mods/" + filename, std::move(content));
  return m;
}

ExtraSpec FakeLauncherServer::extra(const std::string& path, std::string content) {
  ExtraSpec e;
  e.path = path;
  e.hash = sha256_hex(content);
  // The URL path comes from a per-instance counter and not from the extra's destination path. The
  // first extra goes to /files/extras/1, so two extras never share a route.
  e.url = file("/files/extras/" + std::to_string(++extras_), std::move(content));
  return e;
}

BundleSpec FakeLauncherServer::bundle(std::string archive) {
  BundleSpec b;
  b.hash = sha256_hex(archive);
  b.size = archive.size();
  // The value is twice the archive length, so a 100-byte archive declares 200.
  b.uncompressed_size = archive.size() * 2;
  // Every bundle call uses this one fixed path.
  b.url = file("/files/bundle.tar.xz", std::move(archive));
  return b;
}

// Counts every request the launcher server recorded whose path equals `path` exactly.
std::size_t FakeLauncherServer::requests_to(std::string_view path) const {
  std::size_t n = 0;
  for (const RecordedRequest& r : env_.launcher.requests()) {
    if (r.path == path) ++n;
  }
  return n;
}

}  // namespace zorvanel::test
