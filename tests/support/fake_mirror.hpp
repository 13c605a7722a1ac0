// The launcher server's mirror of the vendors' download hosts as the game preparation
// sees it, on top of a TestEnvironment's fake `launcher` server: vendor files served at
// "/mirror/<host><path>" (the six hosts of the build settings), the version list, vanilla
// version files and clients, libraries, asset indexes and objects, prebaked NeoForge
// bundles with their ".sha256" side files, and a Java runtime archive whose "java" is a
// small script printing the version a test chooses. The mirrored hosts of the context are
// set to names under ".test", so a URL left unrewritten fails instead of leaving the host.
//
//   test::TestEnvironment env;
//   test::FakeMirror mirror(env);
//   test::FakeGameSpec spec;
//   spec.assets = {{"icons/a.png", "png"}};
//   test::FakeGame game = mirror.publish_game(spec);   // everything a launch fetches
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_launcher_server.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

std::string sha1_hex(std::string_view bytes);

// A shell script standing in for the Java launcher: "-version" prints the usual three
// lines with `version` quoted (e.g. "21.0.2") to standard error.
std::string fake_java_script(std::string_view version);
// Writes `content` to `path` (folders created) with the owner's execute permission.
void write_executable(const std::filesystem::path& path, std::string_view content);

// What a stand-in Java does after its version lines when probed.
enum class AfterVersion {
  Exits,          // ends, as a runtime does
  Hangs,          // runs on until killed (on Linux in a process it started, holding its streams)
  WritesForever,  // writes version lines without end
  WritesTooMuch,  // writes some 100 KiB of version lines, then ends
};

// A Java launcher that answers the version probe with `version` and the exit code
// `version_exit_code`, at `path` (its folders made): on Linux the script above; on Windows the
// stand-in java.exe (stand_in_game.hpp) with a "release" file beside it naming the version.
void write_fake_java(const std::filesystem::path& path, std::string_view version, int version_exit_code = 0,
                     AfterVersion after = AfterVersion::Exits);

// The files of a runtime archive whose top folder "jre" holds a Java launcher answering the
// version probe with `version`: this system's (jre/bin/java, the script above, on Linux;
// the stand-in java.exe and jre/release on Windows), or Windows' with the stand-in's bytes
// given.
using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;
ArchiveFiles fake_runtime_files(std::string_view version);
ArchiveFiles windows_runtime_files(std::string java_exe, std::string_view version);

// An xz- (or gzip-) compressed tar of (name, content) files; names ending in "/" are folders, files
// under a "bin/" folder are executable.
std::string tar_xz(const std::vector<std::pair<std::string, std::string>>& files);
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

struct FakeLibrary {
  std::string name;     // maven coordinate, e.g. "com.example:lib:1.0"
  std::string content;  // the jar's bytes
  // true: "downloads"."artifact" with path, url and sha1; false: the name alone, fetched
  // from the vendor's library host by its maven path.
  bool with_artifact = true;
};

struct FakeGameSpec {
  std::string minecraft = "1.21.1";
  std::string loader_version = "21.1.77";
  std::vector<FakeLibrary> vanilla_libraries = {{"com.example:vanilla-lib:1.0", "vanilla lib jar"}};
  std::vector<FakeLibrary> loader_libraries = {{"net.neoforged:loader-lib:2.0", "loader lib jar"}};
  std::map<std::string, std::string> assets = {{"icons/icon.png", "icon bytes"}, {"lang/ru_ru.json", "{}"}};
  std::string asset_index_id = "17";
  bool bundle_side_file = true;
  std::string loader_main_class = "cpw.mods.bootstraplauncher.BootstrapLauncher";
};

struct FakeGame {
  std::string vanilla_id;
  std::string loader_id;           // "neoforge-" + loader version
  nlohmann::json vanilla_version;  // as served
  nlohmann::json loader_version;   // inside the bundle at versions/<loader_id>/<loader_id>.json
  std::string bundle_path;         // server path of the prebaked bundle
  std::string client_jar;          // the client's bytes
};

class FakeMirror {
 public:
  explicit FakeMirror(TestEnvironment& env);

  FakeServer& server() { return env_.launcher; }
  const MirroredHosts& hosts() const { return env_.context.settings.mirrored_hosts; }

  // "/mirror/<host><path>"
  static std::string mirror_path(std::string_view host, std::string_view path);
  // Serves `bytes` at the mirror path of https://<host><path>; answers that vendor URL.
  std::string vendor_file(std::string_view host, std::string_view path, std::string bytes);
  std::string vendor_reply(std::string_view host, std::string_view path, Reply reply);

  // The version list at its mirrored address, from the given entries (objects with "id",
  // "url", ...), or any body.
  void version_list(const std::vector<nlohmann::json>& entries);
  void version_list_body(std::string body);
  std::string version_list_path() const;
  // A version list entry for a version file served on the version-metadata host.
  nlohmann::json listed_version(const std::string& id, const nlohmann::json& version_file);

  // Serves the library's jar and answers its version-file entry.
  nlohmann::json library(const FakeLibrary& lib);
  // Serves an asset index of `assets` (name -> content) and its objects; answers the
  // "assetIndex" reference for a version file.
  nlohmann::json asset_index(const std::string& id, const std::map<std::string, std::string>& assets);
  static std::string object_path(std::string_view hash);  // "/<first two>/<hash>"

  // The prebaked bundle of a loader version, with an optional side-file body.
  std::string bundle_path(std::string_view loader_version) const;
  void neoforge_bundle(std::string_view loader_version, std::string bytes,
                       std::optional<std::string> side_file = std::nullopt);

  // A Java runtime archive served at /files/<name>: fake_runtime_files(version), or the
  // files given. Answers its URL; *sha256 gets the archive's digest.
  std::string java_archive(std::string_view version, std::string* sha256 = nullptr, std::string name = "jre.tar.xz");
  std::string java_archive_of(const ArchiveFiles& files, std::string* sha256 = nullptr,
                              std::string name = "jre.tar.xz");

  // Publishes everything one launch fetches: the loader bundle (holding the loader's
  // version file), the version list, the vanilla version file, client and libraries, the
  // asset index and objects.
  FakeGame publish_game(const FakeGameSpec& spec);

  std::size_t requests_to(std::string_view path) const;
  std::size_t requests_under(std::string_view prefix) const;

 private:
  TestEnvironment& env_;
};

}  // namespace zorvanel::test
