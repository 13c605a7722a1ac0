/*
 * Checks how resolve_libraries turns a version document's libraries array into LibraryEntry
 * records for the windows OS, and how maven_path lays out a Maven coordinate as a jar path. The
 * fixture wraps each JSON array in a {"libraries": ...} object and resolves it against settings
 * whose six mirrored hosts are rerouted through the launcher's mirror path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "game_files/libraries.hpp"

namespace zorvanel::game_files {
namespace {

using Json = nlohmann::json;

class ResolveLibraries : public ::testing::Test {
 protected:
  ResolveLibraries() {
    settings.launcher_base_url = "https://launcher.test";
    settings.mirrored_hosts = {"maven.vendor.test",     "meta.vendor.test",         "data.vendor.test",
                               "libraries.vendor.test", "launchermeta.vendor.test", "resources.vendor.test"};
  }
  std::vector<LibraryEntry> resolve(const char* libraries) {
    return resolve_libraries(settings, Json{{"libraries", Json::parse(libraries)}}, "windows");
  }
  BuildSettings settings;
};

TEST_F(ResolveLibraries, ArtifactsAndMavenNames) {
  const auto libs = resolve(R"([
    {"name": "org.lwjgl:lwjgl:3.3.3", "downloads": {"artifact": {
        "path": "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
        "url": "https://libraries.vendor.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "sha1": "abc", "size": 7}}},
    {"name": "sized:oddly:1", "downloads": {"artifact": {"path": "s/o.jar", "size": -1}}},
    {"name": "com.example:lib:1.0"},
    {"name": "a.b:c:2:natives-windows"},
    {"name": "a:b"},
    {"name": "net.neoforged:fml:4.0", "url": "https://maven.vendor.test/releases/"},
    {"name": "x:y:1", "url": "https://other.test/repo"},
    {"downloads": {"artifact": {"path": "nameless/n.jar"}}}
  ])");
  const std::string mirror = "https://launcher.test/mirror/";
  // Fields are name, path, URL, sha1 and size. A bare name gets a Maven path and a URL on
  // libraries.vendor.test, and a missing version leaves empty segments, so "a:b" becomes
  // a/b//b-.jar. A library url is a repository base with the Maven path appended, and a slash is
  // inserted whether or not the base ends in one. An artifact with a path but no url gets no URL,
  // and its size of -1 is not carried over.
  const std::vector<LibraryEntry> expected = {
      {"org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
       mirror + "libraries.vendor.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "abc", 7},
      {"sized:oddly:1", "s/o.jar", std::nullopt, std::nullopt},
      {"com.example:lib:1.0", "com/example/lib/1.0/lib-1.0.jar",
       mirror + "libraries.vendor.test/com/example/lib/1.0/lib-1.0.jar", std::nullopt},
      {"a.b:c:2:natives-windows", "a/b/c/2/c-2-natives-windows.jar",
       mirror + "libraries.vendor.test/a/b/c/2/c-2-natives-windows.jar", std::nullopt},
      {"a:b", "a/b//b-.jar", mirror + "libraries.vendor.test/a/b//b-.jar", std::nullopt},
      {"net.neoforged:fml:4.0", "net/neoforged/fml/4.0/fml-4.0.jar",
       mirror + "maven.vendor.test/releases/net/neoforged/fml/4.0/fml-4.0.jar", std::nullopt},
      {"x:y:1", "x/y/1/y-1.jar", "https://other.test/repo/x/y/1/y-1.jar", std::nullopt},
      {"", "nameless/n.jar", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(libs, expected);
}

TEST_F(ResolveLibraries, DroppedLibraries) {
  const auto libs = resolve(R"([
    {"name": "rules:empty:1", "rules": []},
    {"name": "rules:osx:1", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
    {"name": "rules:features:1", "rules": [{"action": "allow", "features": {"x": true}}]},
    {"name": "rules:text:1", "rules": "allow"},
    {"name": "no:path:1", "downloads": {"artifact": {"url": "https://libraries.vendor.test/x.jar"}}},
    {"name": "empty:path:1", "downloads": {"artifact": {"path": ""}}},
    {"name": "climbs:out:1", "downloads": {"artifact": {"path": "../../evil.jar"}}},
    {"name": "abs:path:1", "downloads": {"artifact": {"path": "/etc/evil.jar"}}},
    {"name": "drive:path:1", "downloads": {"artifact": {"path": "C:\\evil.jar"}}},
    {"name": "a:..:.."},
    {"downloads": {"classifiers": {}}},
    "not an object"
  ])");
  // Only the survivors' names are compared. Dropped are: an empty rules array, a rule for another
  // OS, an artifact path that is missing, empty, climbing, absolute or drive-lettered, a name
  // whose segments are "..", an entry with neither name nor artifact, and a non-object entry.
  std::vector<std::string> names;
  for (const LibraryEntry& l : libs) names.push_back(l.name);
  // A library rule with "features" is judged as if the key were absent.
  EXPECT_EQ(names, (std::vector<std::string>{"rules:features:1", "rules:text:1"}));
  // A libraries value that is an object rather than an array yields no entries instead of an
  // error.
  EXPECT_TRUE(resolve_libraries(settings, Json::parse(R"({"libraries": {}})"), "windows").empty());
}

// Dots in the group become slashes, and a fourth part is appended to the file name as a
// classifier. A fifth part is ignored, and a lone part gives empty artifact and version segments.
TEST(MavenPath, Coordinates) {
  EXPECT_EQ(maven_path("com.example:lib:1.0"), "com/example/lib/1.0/lib-1.0.jar");
  EXPECT_EQ(maven_path("a.b:c:2:natives-windows:extra"), "a/b/c/2/c-2-natives-windows.jar");
  EXPECT_EQ(maven_path("solo"), "solo///-.jar");
}

}  // namespace
}  // namespace zorvanel::game_files
