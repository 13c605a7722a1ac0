/*
 * Tests the version-file helpers with literal JSON. rules_allow decides a rule list for an OS
 * name. collect_version_arguments walks the "arguments" lists, or the older "minecraftArguments"
 * text. safe_relative_path and safe_folder_name vet paths taken from the file. resolve_libraries
 * turns "libraries" into entries with a path, a download URL and a hash, using maven_path for
 * entries that have only a name. parse_version_file reports every text fault with its line and
 * column.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "launch/libraries.hpp"
#include "launch/version_file.hpp"

namespace zorvanel::launch {
namespace {

using Json = nlohmann::json;

TEST(VersionRules, RuleListsForArgumentsAndLibraries) {
  struct Case {
    const char* rules;
    bool with_features;
    bool allowed;
  };
  // Every case is judged for OS "windows". The two allow-then-disallow cases show that a later
  // matching rule overrides an earlier one: disallowing "windows" gives false, while disallowing
  // "osx" leaves true. For "features", a rule wanting is_demo_user true passes when with_features
  // is false, and one wanting it false fails when with_features is true.
  const Case cases[] = {
      {R"([])", false, false},
      {R"([])", true, false},
      {R"([{"action":"allow"}])", false, true},
      {R"([{}])", false, true},            // no action counts as allow
      {R"([{"action":7}])", false, true},  // nor does an action that is no text
      {R"([{"action":"disallow"}])", false, false},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", false, false},  // case matters
      {R"([{"action":"allow","os":{"name":"windows"}}])", false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, true},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false, true},  // only the name counts
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true, false},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules_allow(Json::parse(c.rules), c.with_features, "windows"), c.allowed)
        << c.rules << " with_features=" << c.with_features;
  }
  // Same rule as the "windows" case above; under "linux" the name no longer matches, so nothing
  // allows.
  EXPECT_FALSE(rules_allow(Json::parse(R"([{"action":"allow","os":{"name":"windows"}}])"), false, "linux"));
}

// Plain strings are kept. An object keeps its value when its rules allow, and a value list is
// flattened with non-text items dropped, so ["a",3,"b"] gives "a","b". An object with no value, a
// bare number and an empty rule list all contribute nothing. Rules given as text count as no
// rules, so "kept" stays. The custom-resolution rule drops "--width".
TEST(VersionRules, ArgumentListsInFileOrder) {
  const Json version = Json::parse(R"({
    "arguments": {
      "jvm": [
        "-Xss1M",
        {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "-XstartOnFirstThread"},
        {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": ["-Dos.name=Windows 10", "-Dos.version=10.0"]},
        {"rules": [], "value": "dropped"},
        {"value": ["a", 3, "b"]},
        {"rules": "not a list", "value": "kept"},
        {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": "--width"},
        {"rules": [{"action": "allow"}]},
        42,
        "-cp", "${classpath}"
      ]
    }
  })");
  const std::vector<std::string> expected = {"-Xss1M", "-Dos.name=Windows 10", "-Dos.version=10.0", "a", "b", "kept",
                                             "-cp",    "${classpath}"};
  EXPECT_EQ(collect_version_arguments(version, "jvm", "windows"), expected);
  // No "game" list exists and there is no old argument text, so the result is empty.
  EXPECT_TRUE(collect_version_arguments(version, "game").empty());
}

TEST(VersionRules, OldArgumentTextServesBothKeys) {
  // The text is split on runs of blanks and tabs, giving four words for "jvm". The "game" list
  // exists, even though it is empty, so it wins over the old text.
  const Json version = Json::parse(R"({"arguments": {"game": []}, "minecraftArguments": "--a  x\t--b   y"})");
  const std::vector<std::string> words = {"--a", "x", "--b", "y"};
  EXPECT_EQ(collect_version_arguments(version, "jvm"), words);
  EXPECT_TRUE(collect_version_arguments(version, "game").empty());  // the list exists, even empty
  // An old argument text that is not a string yields no words.
  EXPECT_TRUE(collect_version_arguments(Json::parse(R"({"minecraftArguments": 5})"), "jvm").empty());
}

TEST(VersionRules, SafePaths) {
  // Accepted: an empty segment ("a/b//"), a leading "./", and ".." inside a longer name.
  for (const char* ok : {"com/example/lib/1.0/lib-1.0.jar", "a/b//b-.jar", "./x.jar", "a..b/c.jar"}) {
    EXPECT_TRUE(safe_relative_path(ok)) << ok;
  }
  // Refused: empty text, rooted paths with either slash, drive letters with or without a slash,
  // any ".." segment under either separator, and any colon.
  for (const char* bad : {"", "/etc/passwd", "\\x.jar", "C:/x.jar", "c:x.jar", "a/../../x.jar", "a\\..\\x.jar", "..",
                          "a/b/..", "a/b:c.jar"}) {
    EXPECT_FALSE(safe_relative_path(bad)) << bad;
  }
  // An embedded NUL is refused as well; the explicit length keeps it in the view.
  EXPECT_FALSE(safe_relative_path(std::string_view("a\0b", 3)));
  EXPECT_TRUE(safe_folder_name("1.21.1"));
  // Folder names refuse dot names, either separator and a drive form.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:"}) EXPECT_FALSE(safe_folder_name(bad)) << bad;
}

class ResolveLibraries : public ::testing::Test {
 protected:
  ResolveLibraries() {
    settings.launcher_base_url = "https://launcher.test";
    // Downloads from these hosts are rewritten to launcher_base_url + "/mirror/" + host + path, as
    // the expectations below show.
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
        "url": "https://libraries.vendor.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "sha1": "abc"}}},
    {"name": "com.example:lib:1.0"},
    {"name": "a.b:c:2:natives-windows"},
    {"name": "a:b"},
    {"name": "net.neoforged:fml:4.0", "url": "https://maven.vendor.test/releases/"},
    {"name": "x:y:1", "url": "https://other.test/repo"},
    {"downloads": {"artifact": {"path": "nameless/n.jar"}}}
  ])");
  const std::string mirror = "https://launcher.test/mirror/";
  // The artifact URL on a mirrored host is rewritten and keeps its sha1. Name-only entries get
  // their path from maven_path and their URL from the mirrored libraries host, and a fourth
  // coordinate becomes a "-natives-windows" suffix. A library "url" is a repository base with the
  // path appended, mirrored only for a listed host, so "other.test" stays direct. A nameless
  // artifact gets the name "" and no URL.
  const std::vector<LibraryEntry> expected = {
      {"org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
       mirror + "libraries.vendor.test/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "abc"},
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
  // Entries are dropped for an empty or non-matching rule list, a missing, empty, climbing, rooted
  // or drive path, a name whose path segments are "..", no name and no artifact path, and a
  // non-object.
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
  std::vector<std::string> names;
  for (const LibraryEntry& l : libs) names.push_back(l.name);
  // A library rule with "features" is judged as if the key were absent.
  EXPECT_EQ(names, (std::vector<std::string>{"rules:features:1", "rules:text:1"}));
  // A "libraries" value that is an object rather than a list yields no entries.
  EXPECT_TRUE(resolve_libraries(settings, Json::parse(R"({"libraries": {}})"), "windows").empty());
}

TEST(MavenPath, Coordinates) {
  EXPECT_EQ(maven_path("com.example:lib:1.0"), "com/example/lib/1.0/lib-1.0.jar");
  EXPECT_EQ(maven_path("a.b:c:2:natives-windows:extra"), "a/b/c/2/c-2-natives-windows.jar");
  // A single part leaves artifact and version empty: "solo" + "/" + "" + "/" + "" + "/" + "" + "-"
  // + "" + ".jar" gives "solo///-.jar". Parts past the fourth are ignored, as the line above
  // shows.
  EXPECT_EQ(maven_path("solo"), "solo///-.jar");
}

TEST(VersionFile, ParseErrorsCarryThePosition) {
  EXPECT_TRUE(parse_version_file(R"({"id": "1.21.1"})").ok());
  auto bad = parse_version_file("{\"id\": ");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("line 1 column"), std::string::npos) << bad.error();
  // Text after the closing brace is refused, not ignored.
  EXPECT_FALSE(parse_version_file("{} trailing").ok());

  // Every fault of the text, also the ones only a document builder would meet, carries
  // the reader's text and position.
  const std::pair<std::string, std::string> faults[] = {
      {"{\"id\": \"1.21.1\",\n \"size\": 1e400}", "number out of range at line 2 column 14"},
      {"{\"downloads\": [-1e999]}", "number out of range at line 1 column 21"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
      {"{\"id\": \"\\ud800\"}", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : faults) {
    auto parsed = parse_version_file(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // An empty expected text checks only that a position is given, as in the lone-surrogate case.
    if (!error.empty()) EXPECT_EQ(parsed.error(), error) << text;
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
  }
}

TEST(VersionFile, TheDocumentHoldsWhatTheTextSays) {
  auto doc = parse_version_file(R"({"id":"neoforge-21.1.1","size":18446744073709551615,"offset":-5,)"
                                R"("ratio":0.5,"big":18446744073709551616,"zero":-0,"none":null,"on":true,)"
                                R"("list":["a",{"k":[]}],"id":"later","text":"\u00e9\n"})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const Json& d = *doc;
  EXPECT_EQ(d["id"], "later");  // a repeated key takes its later value
  EXPECT_TRUE(d["size"].is_number_unsigned());
  EXPECT_EQ(d["size"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(d["offset"].is_number_integer() && !d["offset"].is_number_unsigned());
  EXPECT_EQ(d["offset"].get<std::int64_t>(), -5);
  EXPECT_TRUE(d["ratio"].is_number_float());
  EXPECT_EQ(d["ratio"].get<double>(), 0.5);
  EXPECT_TRUE(d["big"].is_number_float());
  EXPECT_TRUE(d["zero"].is_number());
  EXPECT_TRUE(d["none"].is_null());
  EXPECT_EQ(d["on"], true);
  EXPECT_EQ(d["list"], Json::parse(R"(["a",{"k":[]}])"));
  EXPECT_EQ(d["text"], "\u00e9\n");
  EXPECT_EQ(d.size(), 10u);
}

}  // namespace
}  // namespace zorvanel::launch
