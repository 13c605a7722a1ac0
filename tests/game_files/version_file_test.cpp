/*
 * Checks the version-file helpers. rules_allow decides whether a rule list admits an entry for a
 * given OS name and feature flag. collect_version_arguments gathers argument words from a version
 * document, using rules_allow on each object entry. safe_relative_path and safe_folder_name judge
 * paths read from such files, and parse_version_file turns text into a Json document or into an
 * error that names the reader's position. Most checks walk a table of cases, and each failure
 * prints its own input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game_files/version_file.hpp"

namespace zorvanel::game_files {
namespace {

using Json = nlohmann::json;

TEST(VersionRules, RuleListsForArgumentsAndLibraries) {
  // One row: the rule list as JSON text, whether features are in play, and the expected answer.
  struct Case {
    const char* rules;
    bool with_features;
    bool allowed;
  };
  // The table shows how the rules decide. An empty list never allows. The last rule that matches
  // decides, so allow followed by a matching disallow gives false. An OS rule matches only on an
  // exact, case-sensitive name. A rule with features allows here only when with_features is false,
  // whatever the feature's value.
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
  // Every row runs as "windows", and the streamed text names the row that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(rules_allow(Json::parse(c.rules), c.with_features, "windows"), c.allowed)
        << c.rules << " with_features=" << c.with_features;
  }
  // The OS name passed in is what the rule compares: a windows-only allow gives false on "linux".
  EXPECT_FALSE(rules_allow(Json::parse(R"([{"action":"allow","os":{"name":"windows"}}])"), false, "linux"));
}

// Plain strings are kept. Object entries are dropped when their rules do not allow (the empty
// list, osx, the feature rule) or when they have no value. A rules field that is not a list lets
// the entry through. Numbers, whether entries or inside a value array, are skipped.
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
  // Order follows the file, and the two windows words come out of one array value.
  const std::vector<std::string> expected = {"-Xss1M", "-Dos.name=Windows 10", "-Dos.version=10.0", "a", "b", "kept",
                                             "-cp",    "${classpath}"};
  EXPECT_EQ(collect_version_arguments(version, "jvm", "windows"), expected);
  // No "game" list under "arguments" gives an empty result; this call leaves the OS name to its
  // default.
  EXPECT_TRUE(collect_version_arguments(version, "game").empty());
}

TEST(VersionRules, OldArgumentTextServesBothKeys) {
  // "jvm" is missing from "arguments", so the old single text is used and split on runs of spaces
  // and tabs. "game" is present, so that list is used even though it is empty.
  const Json version = Json::parse(R"({"arguments": {"game": []}, "minecraftArguments": "--a  x\t--b   y"})");
  const std::vector<std::string> words = {"--a", "x", "--b", "y"};
  EXPECT_EQ(collect_version_arguments(version, "jvm"), words);
  EXPECT_TRUE(collect_version_arguments(version, "game").empty());  // the list exists, even empty
  // An old argument text that is not a string yields nothing.
  EXPECT_TRUE(collect_version_arguments(Json::parse(R"({"minecraftArguments": 5})"), "jvm").empty());
}

TEST(VersionRules, SafePaths) {
  // A doubled slash, a leading "./" and ".." inside a longer name all pass, since only a whole
  // ".." part counts.
  for (const char* ok : {"com/example/lib/1.0/lib-1.0.jar", "a/b//b-.jar", "./x.jar", "a..b/c.jar"}) {
    EXPECT_TRUE(safe_relative_path(ok)) << ok;
  }
  // Rejected: empty, rooted with either slash, any drive letter or colon, and any ".." part, with
  // either separator and even at the end.
  for (const char* bad : {"", "/etc/passwd", "\\x.jar", "C:/x.jar", "c:x.jar", "a/../../x.jar", "a\\..\\x.jar", "..",
                          "a/b/..", "a/b:c.jar"}) {
    EXPECT_FALSE(safe_relative_path(bad)) << bad;
  }
  // The string_view keeps its length of 3, so the embedded NUL reaches the check instead of ending
  // the text.
  EXPECT_FALSE(safe_relative_path(std::string_view("a\0b", 3)));
  EXPECT_TRUE(safe_folder_name("1.21.1"));
  // A folder name must be one plain part: no separators, no "." or "..", no colon.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:"}) EXPECT_FALSE(safe_folder_name(bad)) << bad;
}

TEST(VersionFile, ParseErrorsCarryThePosition) {
  EXPECT_TRUE(parse_version_file(R"({"id": "1.21.1"})").ok());
  auto bad = parse_version_file("{\"id\": ");
  ASSERT_FALSE(bad.ok());
  // A cut-off document fails with the line and column where reading stopped.
  EXPECT_NE(bad.error().find("line 1 column"), std::string::npos) << bad.error();
  // Text after a complete document is an error, not ignored.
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
  // Where a row gives the message it must match exactly. The lone surrogate row only has to name a
  // position; 200 brackets stop at the depth limit of 128.
  for (const auto& [text, error] : faults) {
    auto parsed = parse_version_file(text);
    ASSERT_FALSE(parsed.ok()) << text;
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
  // "id" appears twice; the later value wins and the key is counted once.
  EXPECT_EQ(d["id"], "later");  // a repeated key takes its later value
  EXPECT_TRUE(d["size"].is_number_unsigned());
  // The largest unsigned 64-bit value stays an unsigned integer, while one more (the "big" key)
  // becomes a float.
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
  // Ten distinct keys: id, size, offset, ratio, big, zero, none, on, list, text.
  EXPECT_EQ(d.size(), 10u);
}

}  // namespace
}  // namespace zorvanel::game_files
