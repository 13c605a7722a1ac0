/*
 * Builds the files a fake launcher server serves in place of the vendors' download hosts, plus the
 * fake Java launchers and runtime archives that tests probe. Vendor files are routed on the
 * environment's launcher server under "/mirror/<host><path>", while callers get back the plain
 * https vendor URL, so only a rewritten URL reaches them. publish_game chains the pieces in order:
 * it routes libraries, the client jar and asset objects, puts their hashes into the vanilla
 * version file, lists that file in the version list, and packs the loader's version file into a
 * tar.xz bundle with an optional sha256 side file. Archives are written with libarchive, and
 * runtime archives are cached per process by their file list. requests_to and requests_under count
 * what the launcher server recorded.
 */
#include "support/fake_mirror.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "support/stand_in_game.hpp"
#include "support/tar_builder.hpp"

namespace zorvanel::test {
namespace {

using Json = nlohmann::json;

// group.id:artifact:version -> group/id/artifact/version/artifact-version.jar
std::string jar_path(const std::string& coordinate) {
  // Splits on every colon. For example, "com.example:lib:1.0" gives the parts "com.example", "lib"
  // and "1.0", and the result is "com/example/lib/1.0/lib-1.0.jar".
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = coordinate.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(coordinate.substr(start, colon - start));
  }
  parts.push_back(coordinate.substr(start));
  // Exactly three parts are accepted. Both "a:b" and "a:b:c:d" abort the whole test process with a
  // message instead of returning a path.
  if (parts.size() != 3) {
    std::fprintf(stderr, "fake library needs group:artifact:version, got %s\n", coordinate.c_str());
    std::abort();
  }
  std::string group = parts[0];
  // Only the group's dots become slashes, so the version "1.0" keeps its dot in both the folder
  // and the file name.
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  return group + "/" + parts[1] + "/" + parts[2] + "/" + parts[1] + "-" + parts[2] + ".jar";
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  // Every sha1 placed in served JSON comes from here, computed over the exact bytes that are
  // routed, so a checking client sees matching digests.
  return encoding::hex_encode(crypto::digest(crypto::DigestKind::Sha1, bytes));
}

std::string fake_java_script(std::string_view version) {
  std::string v(version);
  // The script never looks at its arguments, so any invocation prints the same three lines. It
  // exits 0 unless write_fake_java appends more lines.
  return "#!/bin/sh\n"
         "echo 'openjdk version \"" +
         v +
         "\" 2024-01-16' >&2\n"
         "echo 'OpenJDK Runtime Environment (build " +
         v +
         ")' >&2\n"
         "echo 'OpenJDK 64-Bit Server VM (build " +
         v + ", mixed mode)' >&2\n";
}

void write_executable(const std::filesystem::path& path, std::string_view content) {
  // ofstream does not create folders, so the parent chain is made first.
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // add ORs the owner's read, write and execute bits onto the existing mode instead of replacing
  // it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

namespace {

// Exits maps to an empty name, but release_file writes the key only for other values, so the empty
// name is never emitted.
std::string_view after_version_name(AfterVersion after) {
  switch (after) {
    case AfterVersion::Exits: break;
    case AfterVersion::Hangs: return "hang";
    case AfterVersion::WritesForever: return "write-forever";
    case AfterVersion::WritesTooMuch: return "write-too-much";
  }
  return "";
}

// JAVA_VERSION is always written; the other two keys appear only for non-default behaviour. For
// example, ("21.0.2", 3, Hangs) gives three lines: the version, STANDIN_VERSION_EXIT_CODE=3 and
// STANDIN_AFTER_VERSION=hang.
std::string release_file(std::string_view version, int version_exit_code, AfterVersion after = AfterVersion::Exits) {
  std::string text = "JAVA_VERSION=\"" + std::string(version) + "\"\n";
  if (version_exit_code != 0) text += "STANDIN_VERSION_EXIT_CODE=" + std::to_string(version_exit_code) + "\n";
  if (after != AfterVersion::Exits) text += "STANDIN_AFTER_VERSION=" + std::string(after_version_name(after)) + "\n";
  return text;
}

// The shell lines of what the stand-in does after its version lines.
std::string after_version_script(std::string_view version, AfterVersion after) {
  // This is the same first line that fake_java_script prints, so the repeats look like more probe
  // output.
  const std::string line = "echo 'openjdk version \"" + std::string(version) + "\" 2024-01-16' >&2\n";
  switch (after) {
    case AfterVersion::Exits: break;
    // The script sleeps instead of ending, so a prober must time out or kill it. The exit line
    // appended after this is reached only when the sleep ends.
    case AfterVersion::Hangs: return "sleep 600\n";
    case AfterVersion::WritesForever: return "while :; do\n" + line + "done\n";
    // The loop writes 3000 copies of the line. With version "21.0.2" each line is 36 bytes, about
    // 108000 bytes in all.
    case AfterVersion::WritesTooMuch: return "i=0\nwhile [ $i -lt 3000 ]; do\n" + line + "i=$((i + 1))\ndone\n";
  }
  return "";
}

}  // namespace

void write_fake_java(const std::filesystem::path& path, std::string_view version, int version_exit_code,
                     AfterVersion after) {
#ifdef _WIN32
  // On Windows the same exe bytes are written every time, and every per-call choice goes into the
  // release file next to it.
  write_executable(path, stand_in_java_exe());
  write_executable(path.parent_path() / "release", release_file(version, version_exit_code, after));
#else
  // On Linux the script runs in order: the version lines, then the after-version behaviour, then
  // the optional exit. With WritesForever the exit line is never reached.
  std::string script = fake_java_script(version) + after_version_script(version, after);
  if (version_exit_code != 0) script += "exit " + std::to_string(version_exit_code) + "\n";
  write_executable(path, script);
#endif
}

ArchiveFiles windows_runtime_files(std::string java_exe, std::string_view version) {
  // Folder entries come before the files inside them. The release file carries neither extra key,
  // so the probe exits with 0 and ends.
  return {{"jre/", ""},
          {"jre/bin/", ""},
          {"jre/bin/java.exe", std::move(java_exe)},
          {"jre/release", release_file(version, 0)}};
}

ArchiveFiles fake_runtime_files(std::string_view version) {
#ifdef _WIN32
  return windows_runtime_files(stand_in_java_exe(), version);
#else
  // This archive has no release file; the script itself answers the probe. Its "bin/" path makes
  // make_tar give it mode 0755.
  return {{"jre/", ""}, {"jre/bin/", ""}, {"jre/bin/java", fake_java_script(version)}};
#endif
}

namespace {

std::string make_tar(const std::vector<std::pair<std::string, std::string>>& files, bool gzip) {
  std::string out;
  ::archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  write_names_as_bytes(a);
  if (gzip) {
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_add_filter_xz(a);
  }
  // A value of 1 turns off padding of the last block, so the output ends right after the
  // compressed data.
  archive_write_set_bytes_in_last_block(a, 1);
  // The write callback appends each block to `out` and reports it fully written. No open or close
  // callbacks are given.
  archive_write_open2(
      a, &out, nullptr,
      [](::archive*, void* self, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr, nullptr);
  for (const auto& [name, content] : files) {
    ::archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A fixed mtime, not the clock, makes the same files produce the same bytes, which keeps
    // archive digests and cache entries stable between calls.
    archive_entry_set_mtime(e, 1'600'000'000, 0);
    // A trailing "/" marks a folder: only a header is written, with no size and no data.
    if (name.ends_with('/')) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
      archive_write_header(a, e);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // Any name containing "bin/" counts. For example, "jre/bin/java" gets 0755 and "jre/release"
      // gets 0644.
      archive_entry_set_perm(e, name.find("bin/") != std::string::npos ? 0755 : 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
      archive_write_header(a, e);
      archive_write_data(a, content.data(), content.size());
    }
    archive_entry_free(e);
  }
  // Closing finishes compression and flushes the remaining bytes into `out`, so `out` is complete
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string tar_xz(const std::vector<std::pair<std::string, std::string>>& files) { return make_tar(files, false); }

std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) { return make_tar(files, true); }

FakeMirror::FakeMirror(TestEnvironment& env) : env_(env) {
  // Names that resolve nowhere: a URL the launcher failed to rewrite cannot leave the
  // machine, it just fails.
  env_.context.settings.mirrored_hosts =
      MirroredHosts{"maven.vendor.test",     "meta.vendor.test",         "data.vendor.test",
                    "libraries.vendor.test", "launchermeta.vendor.test", "resources.vendor.test"};
}

std::string FakeMirror::mirror_path(std::string_view host, std::string_view path) {
  // Nothing is inserted between host and path, so the path must start with "/". For example,
  // ("maven.vendor.test", "/a/b.jar") gives "/mirror/maven.vendor.test/a/b.jar".
  return "/mirror/" + std::string(host) + std::string(path);
}

std::string FakeMirror::vendor_file(std::string_view host, std::string_view path, std::string bytes) {
  return vendor_reply(host, path, Reply{200, {}, std::move(bytes)});
}

std::string FakeMirror::vendor_reply(std::string_view host, std::string_view path, Reply reply) {
  // A second call with the same host and path replaces the earlier reply, because the server's
  // route assigns by key.
  server().route("GET", mirror_path(host, path), std::move(reply));
  return "https://" + std::string(host) + std::string(path);
}

std::string FakeMirror::version_list_path() const {
  return mirror_path(hosts().version_meta, "/mc/game/version_manifest_v2.json");
}

void FakeMirror::version_list(const std::vector<Json>& entries) {
  // "latest.release" is always "1.21.1", whatever the entries list.
  Json list = {{"latest", {{"release", "1.21.1"}}}, {"versions", entries}};
  version_list_body(list.dump());
}

void FakeMirror::version_list_body(std::string body) {
  server().route("GET", version_list_path(), Reply{200, {{"Content-Type", "application/json"}}, std::move(body)});
}

Json FakeMirror::listed_version(const std::string& id, const Json& version_file) {
  // The sha1 is taken over the indented dump that is actually served. Putting it in the URL path
  // gives different content a different address.
  const std::string body = version_file.dump(2);
  const std::string sha1 = sha1_hex(body);
  const std::string url = vendor_file(hosts().version_meta, "/v1/packages/" + sha1 + "/" + id + ".json", body);
  return {{"id", id}, {"type", "release"}, {"url", url}, {"sha1", sha1}};
}

Json FakeMirror::library(const FakeLibrary& lib) {
  // The jar is routed even when with_artifact is false, so a name-only entry can still be fetched
  // from the maven path derived from the name.
  const std::string path = jar_path(lib.name);
  const std::string url = vendor_file(hosts().libraries, "/" + path, lib.content);
  if (!lib.with_artifact) return {{"name", lib.name}};
  return {
      {"name", lib.name},
      {"downloads",
       {{"artifact", {{"path", path}, {"url", url}, {"sha1", sha1_hex(lib.content)}, {"size", lib.content.size()}}}}}};
}

std::string FakeMirror::object_path(std::string_view hash) {
  // For example, the hash "ab12cd..." gives "/ab/ab12cd...".
  return "/" + std::string(hash.substr(0, 2)) + "/" + std::string(hash);
}

Json FakeMirror::asset_index(const std::string& id, const std::map<std::string, std::string>& assets) {
  Json objects = Json::object();
  // Objects are routed by content hash, so two assets with equal bytes share one route.
  for (const auto& [name, content] : assets) {
    const std::string hash = sha1_hex(content);
    objects[name] = {{"hash", hash}, {"size", content.size()}};
    vendor_file(hosts().assets, object_path(hash), content);
  }
  const std::string body = Json{{"objects", objects}}.dump();
  const std::string sha1 = sha1_hex(body);
  // The index uses the same "/v1/packages/<sha1>/<id>.json" scheme as version files on the
  // version-metadata host.
  const std::string url = vendor_file(hosts().version_meta, "/v1/packages/" + sha1 + "/" + id + ".json", body);
  return {{"id", id}, {"sha1", sha1}, {"size", body.size()}, {"url", url}};
}

std::string FakeMirror::bundle_path(std::string_view loader_version) const {
  return "/mirror/prebaked/neoforge-" + std::string(loader_version) + "-prebaked.tar.xz";
}

void FakeMirror::neoforge_bundle(std::string_view loader_version, std::string bytes,
                                 std::optional<std::string> side_file) {
  const std::string path = bundle_path(loader_version);
  server().route("GET", path, Reply{200, {}, std::move(bytes)});
  // The side file is served at the bundle path plus ".sha256", and only when a body is given.
  if (side_file) server().route("GET", path + ".sha256", Reply{200, {}, std::move(*side_file)});
}

namespace {

// An archive of `files`, made once per process for the same files: the stand-in java.exe
// of the Windows build takes a while to compress, and every Play test serves it.
std::string cached_tar_xz(const ArchiveFiles& files) {
  static std::mutex mu;
  static std::map<ArchiveFiles, std::string> made;
  // The lock is held through compression, so concurrent callers for the same files wait for one
  // result instead of compressing twice. A copy is returned.
  std::lock_guard lock(mu);
  auto it = made.find(files);
  if (it == made.end()) it = made.emplace(files, tar_xz(files)).first;
  return it->second;
}

}  // namespace

std::string FakeMirror::java_archive(std::string_view version, std::string* sha256, std::string name) {
  return java_archive_of(fake_runtime_files(version), sha256, std::move(name));
}

std::string FakeMirror::java_archive_of(const ArchiveFiles& files, std::string* sha256, std::string name) {
  // Unlike vendor files, the archive is served under "/files/" and the returned URL is the
  // server's own, which needs no rewriting.
  std::string archive = cached_tar_xz(files);
  if (sha256) *sha256 = sha256_hex(archive);
  server().route("GET", "/files/" + name, Reply{200, {}, std::move(archive)});
  return server().url("/files/" + name);
}

FakeGame FakeMirror::publish_game(const FakeGameSpec& spec) {
  FakeGame game;
  game.vanilla_id = spec.minecraft;
  game.loader_id = "neoforge-" + spec.loader_version;
  game.client_jar = "client jar of " + spec.minecraft;

  Json vanilla_libraries = Json::array();
  // Libraries are routed before the version file, because it embeds their URLs and hashes.
  for (const FakeLibrary& lib : spec.vanilla_libraries) vanilla_libraries.push_back(library(lib));
  const std::string client_sha1 = sha1_hex(game.client_jar);
  // The client jar is served on the game-data host under a path keyed by its sha1.
  const std::string client_url =
      vendor_file(hosts().game_data, "/v1/objects/" + client_sha1 + "/client.jar", game.client_jar);
  game.vanilla_version = {
      {"id", spec.minecraft},
      {"type", "release"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex", asset_index(spec.asset_index_id, spec.assets)},
      {"assets", spec.asset_index_id},
      {"downloads", {{"client", {{"url", client_url}, {"sha1", client_sha1}, {"size", game.client_jar.size()}}}}},
      {"libraries", vanilla_libraries},
      {"arguments",
       {{"game",
         {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}"}},
        {"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}}}},
  };
  // The version list is replaced by a single entry, dropping any list routed before.
  version_list({listed_version(spec.minecraft, game.vanilla_version)});

  Json loader_libraries = Json::array();
  for (const FakeLibrary& lib : spec.loader_libraries) loader_libraries.push_back(library(lib));
  game.loader_version = {
      {"id", game.loader_id},
      {"inheritsFrom", spec.minecraft},
      {"mainClass", spec.loader_main_class},
      {"libraries", loader_libraries},
      {"arguments",
       {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", {"-DlibraryDirectory=${library_directory}"}}}},
  };
  const std::string folder = "versions/" + game.loader_id + "/";
  // The bundle holds only the folders and the loader's version file. The loader libraries are
  // served individually through library() above.
  std::string bundle =
      tar_xz({{"versions/", ""}, {folder, ""}, {folder + game.loader_id + ".json", game.loader_version.dump(2)}});
  std::optional<std::string> side;
  if (spec.bundle_side_file) side = sha256_hex(bundle) + "  neoforge-" + spec.loader_version + "-prebaked.tar.xz\n";
  neoforge_bundle(spec.loader_version, std::move(bundle), std::move(side));
  game.bundle_path = bundle_path(spec.loader_version);
  return game;
}

std::size_t FakeMirror::requests_to(std::string_view path) const {
  std::size_t n = 0;
  // The match is exact on the path, without the query, and it counts over a copy of the launcher
  // server's records.
  for (const RecordedRequest& r : env_.launcher.requests()) n += r.path == path;
  return n;
}

std::size_t FakeMirror::requests_under(std::string_view prefix) const {
  std::size_t n = 0;
  // Counts every recorded path starting with the prefix, for example every fetch under
  // "/mirror/resources.vendor.test/".
  for (const RecordedRequest& r : env_.launcher.requests()) n += r.path.starts_with(prefix);
  return n;
}

}  // namespace zorvanel::test
