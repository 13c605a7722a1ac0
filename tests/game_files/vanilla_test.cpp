/*
 * Tests fetch_vanilla_version, which finds the vanilla game version a NeoForge loader builds on
 * and makes sure its version JSON and client jar are on disk. The version comes from the loader
 * file's inheritsFrom text, and otherwise from the manifest's minecraft field. A missing version
 * JSON is looked up in the mirrored version list and saved under versions/<id>, and the client jar
 * is then downloaded from the URL inside it. Each file is fetched only when absent and must match
 * its SHA-1.
 */
#include "game_files/vanilla.hpp"

#include <gtest/gtest.h>

#include "support/game_files_fixture.hpp"
#include "game_files/neoforge.hpp"

namespace zorvanel::game_files {
namespace {

class Vanilla : public test::GameFilesTest {
 protected:
  // The manifest's version is used whenever the loader file gives no usable inheritsFrom.
  Vanilla() { manifest.minecraft = "1.21.1"; }

  std::filesystem::path loader_file() const { return loader_version_file(paths.game_dir, "21.1.77"); }
  void write_loader(const Json& doc) { write_file(loader_file(), doc.dump()); }
  std::filesystem::path version_folder(const std::string& id) const { return paths.game_dir / "versions" / id; }

  // Publishes a vanilla version with its client and lists it; answers its version file.
  Json publish(const std::string& id, const std::string& client = "client bytes") {
    const std::string sha1 = test::sha1_hex(client);
    // The client is served under a path built from its SHA-1, and the returned JSON points at it.
    // Its download therefore passes the hash check unless a test overrides the sha1.
    const std::string url = mirror.vendor_file(mirror.hosts().game_data, "/v1/objects/" + sha1 + "/client.jar", client);
    return Json{{"id", id}, {"downloads", {{"client", {{"url", url}, {"sha1", sha1}}}}}};
  }

  Result<VanillaVersion> fetch() { return run(fetch_vanilla_version(ctx(), paths, manifest, loader_file())); }

  manifest::Manifest manifest;
};

TEST_F(Vanilla, FetchesTheInheritedVersion) {
  const Json other = publish("1.20.6", "old client");
  mirror.version_list({mirror.listed_version("1.21.1", publish("1.21.1")), mirror.listed_version("1.20.6", other)});
  // inheritsFrom names 1.20.6, so it wins over the manifest's 1.21.1.
  write_loader({{"id", "neoforge-21.1.77"}, {"inheritsFrom", "1.20.6"}});

  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->id, "1.20.6");
  EXPECT_EQ(got->vanilla, other);
  EXPECT_EQ(got->loader.at("id"), "neoforge-21.1.77");
  EXPECT_EQ(read_file(version_folder("1.20.6") / "1.20.6.jar"), "old client");
  EXPECT_EQ(got->client_jar, version_folder("1.20.6") / "1.20.6.jar");
  // Two progress steps, at 94 and 95: one for the version JSON and one for the client jar.
  const std::vector<test::Step> expected = {{"mc", 94.0f, "Загрузка MC 1.20.6 meta…"},
                                            {"mc", 95.0f, "Загрузка client.jar…"}};
  EXPECT_EQ(steps(), expected);

  // Both files present: nothing fetched, nothing reported.
  shell.clear();
  // With both files on disk, a second call makes no request and reports no step.
  const auto before = mirror.server().requests().size();
  ASSERT_TRUE(fetch().ok());
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(mirror.server().requests().size(), before);
}

TEST_F(Vanilla, InheritsFromThatIsNoTextFallsBackToTheManifest) {
  mirror.version_list({mirror.listed_version("1.21.1", publish("1.21.1"))});
  // A numeric inheritsFrom, a missing one, and a loader document that is an array all fall back to
  // 1.21.1.
  for (const Json& loader : {Json{{"inheritsFrom", 1211}}, Json{{"id", "x"}}, Json::array({"not", "an object"})}) {
    write_loader(loader);
    auto got = fetch();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->id, "1.21.1");
  }
  write_loader({{"inheritsFrom", "../../escape"}});
  // A version that would climb out of the versions folder is refused.
  EXPECT_EQ(fetch().error(), "vanilla version ../../escape cannot name a folder");
}

TEST_F(Vanilla, OnlyTheClientMissing) {
  write_loader({{"inheritsFrom", "1.21.1"}});
  // Only the version JSON exists, so the version list is never requested and only the client step
  // is reported.
  write_file(version_folder("1.21.1") / "1.21.1.json", publish("1.21.1").dump());
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(steps(), (std::vector<test::Step>{{"mc", 95.0f, "Загрузка client.jar…"}}));
  EXPECT_EQ(mirror.requests_to(mirror.version_list_path()), 0u);
  EXPECT_EQ(read_file(version_folder("1.21.1") / "1.21.1.jar"), "client bytes");
}

TEST_F(Vanilla, VersionListFailures) {
  write_loader({{"inheritsFrom", "1.21.1"}});
  const Json listed = mirror.listed_version("1.21.1", publish("1.21.1"));
  struct Case {
    const char* name;
    std::string list;
    std::string error;  // empty: a success
  };
  // An empty error marks success. Only the first entry with a matching id is used: if it lacks a
  // url the call fails without trying later matches. When it is complete, a later entry pointing
  // at an unknown host is never fetched. An id that is not text never matches.
  const Case cases[] = {
      {"no versions", R"({"latest":{}})", "no versions array"},
      {"versions not a list", R"({"versions":{}})", "no versions array"},
      {"not listed", R"({"versions":[{"id":"1.20.6","url":"x"},{"id":1211}]})",
       "vanilla version 1.21.1 not in mojang manifest"},
      {"first match without url", R"({"versions":[{"id":"1.21.1"},)" + listed.dump() + "]}",
       "version entry missing url"},
      {"first match wins", R"({"versions":[)" + listed.dump() + R"(,{"id":"1.21.1","url":"https://nowhere.test/x"}]})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the version folder forces the list to be read again in every case.
    std::filesystem::remove_all(version_folder("1.21.1"));
    mirror.version_list_body(c.list);
    auto got = fetch();
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
  mirror.version_list_body("<html>");
  std::filesystem::remove_all(version_folder("1.21.1"));
  // Text that is not JSON surfaces the parser's position message.
  EXPECT_NE(fetch().error().find("line 1 column"), std::string::npos);
}

TEST_F(Vanilla, AVersionListAboveItsCapIsRefusedWithoutBeingReadWhole) {
  write_loader({{"inheritsFrom", "1.21.1"}});
  const std::string url = ctx().settings.launcher_base_url + mirror.version_list_path();
  const std::string cap = std::to_string(kVersionListSizeCap);
  // An announced length over the cap is refused before reading. Without a length, reading stops
  // once the body passes the cap, and in either case nothing is saved.
  const struct {
    const char* what;
    test::Handler answer;
    std::string text;
  } cases[] = {
      {"announced one byte over", test::announcing_only(kVersionListSizeCap + 1),
       "download too large: " + std::to_string(kVersionListSizeCap + 1) + " bytes announced (cap " + cap +
           " bytes) for url (" + url + ")"},
      {"without a length, one byte over", test::chunked_body(kVersionListSizeCap + 1),
       "download exceeded the cap of " + cap + " bytes for url (" + url + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirror.server().route("GET", mirror.version_list_path(), c.answer);
    EXPECT_EQ(fetch().error(), c.text);
    EXPECT_FALSE(std::filesystem::exists(version_folder("1.21.1") / "1.21.1.json"));
  }
}

TEST_F(Vanilla, BrokenFilesOnDisk) {
  write_loader({{"inheritsFrom", "1.21.1"}});
  write_file(version_folder("1.21.1") / "1.21.1.json", "{ not json");
  auto got = fetch();
  ASSERT_FALSE(got.ok());
  // A corrupt JSON on disk is a hard error carrying the parser's position.
  EXPECT_NE(got.error().find("line 1 column"), std::string::npos) << got.error();
  EXPECT_EQ(mirror.server().requests().size(), 0u);  // never fetched again while it is there

  write_file(version_folder("1.21.1") / "1.21.1.json", R"({"downloads":{"client":{"url":5}}})");
  // A client url that is not text counts as missing and fails before any download step.
  EXPECT_EQ(fetch().error(), "vanilla.downloads.client.url missing");
  EXPECT_TRUE(steps().empty());

  // A loader file that is not valid JSON, or one that is gone, fails the call.
  write_file(loader_file(), "\xff{}");
  EXPECT_FALSE(fetch().ok());
  std::filesystem::remove(loader_file());
  EXPECT_FALSE(fetch().ok());
}

TEST_F(Vanilla, DownloadsMustMatchTheVendorDigest) {
  write_loader({{"inheritsFrom", "1.21.1"}});
  Json version = publish("1.21.1", "genuine client");
  // The JSON's client sha1 no longer matches the served client, and the list's sha1 for the JSON
  // itself is wrong too. The JSON check fails first, so nothing is saved.
  version["downloads"]["client"]["sha1"] = test::sha1_hex("another client");
  Json listed = mirror.listed_version("1.21.1", version);
  listed["sha1"] = test::sha1_hex("something else");
  mirror.version_list({listed});

  auto got = fetch();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("hash mismatch"), std::string::npos) << got.error();
  EXPECT_FALSE(std::filesystem::exists(version_folder("1.21.1") / "1.21.1.json"));

  // With a correct list sha1 the JSON passes, but the client fails its check and no jar is left.
  mirror.version_list({mirror.listed_version("1.21.1", version)});
  got = fetch();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("hash mismatch"), std::string::npos) << got.error();
  EXPECT_FALSE(std::filesystem::exists(version_folder("1.21.1") / "1.21.1.jar"));
}

}  // namespace
}  // namespace zorvanel::game_files
