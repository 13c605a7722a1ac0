/*
 * Checks parse_manifest against JSON manifest text by building documents from one template with
 * doc(), parsing them, and comparing either fields of the resulting Manifest or the text of the
 * failure. Each record can be written as an object with named members or as an array of values in
 * field order, and the tests cover both forms. They also cover null and missing optional members,
 * enumeration text, unknown members and the exact wording of errors. message_of strips the
 * trailing position so failure cases compare only the message, and the last test checks that the
 * position is kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace zorvanel::manifest {
namespace {

// A manifest with only the required members; `mods` and `more` (members appended after
// mods, each starting with a comma) vary.
std::string doc(std::string_view mods = "[]", std::string_view more = "") {
  // Every required member is filled in. `url_linux` is present but empty, and the server has no
  // `tls`, so the defaults test sees tls as absent. `mods` goes straight after `"mods":` and
  // `more` is spliced in before the closing brace, so each `more` must begin with a comma.
  return std::string(R"({"schema":1,"modpack":"create","version":"1.0","minecraft":"1.21.1",)"
                     R"("loader":{"kind":"neoforge","version":"21.1.77"},)"
                     R"("java":{"major":21,"vendor":"temurin","url_win":"https://j/w.tar.xz","url_linux":""},)"
                     R"("server":{"host":"play.test","port":25565},"mods":)") +
         std::string(mods) + std::string(more) + "}";
}

// One mod in object form with only the five members every mod needs. Tests add members by
// inserting at `size() - 1`, just before its closing brace.
constexpr std::string_view kMod = R"({"filename":"a.jar","url":"https://m/a.jar","hash":"AB","hash_format":"sha256"})";

// A successful parse returns "(read)", so a case that expected a failure shows up as a plain
// mismatch. Otherwise the text is cut at the last " at line ", so a message that contains that
// phrase earlier keeps it.
std::string message_of(const Result<Manifest>& r) {
  if (r) return "(read)";
  const std::string& t = r.error();
  const auto at = t.rfind(" at line ");
  return at == std::string::npos ? t : t.substr(0, at);
}

// Optional members that are missing come back as their defaults: an empty string, false, no tls,
// no bundle and empty lists.
TEST(ManifestRecords, RequiredMembersOnlyReadWithTheDefaults) {
  auto m = parse_manifest(doc());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->minecraft, "1.21.1");
  EXPECT_EQ(m->loader.version, "21.1.77");
  EXPECT_EQ(m->java.major, 21u);
  EXPECT_EQ(m->java.url_win, "https://j/w.tar.xz");
  EXPECT_EQ(m->java.sha256_win, "");
  EXPECT_EQ(m->server.port, 25565);
  EXPECT_FALSE(m->server.tls);
  EXPECT_TRUE(m->mods.empty());
  EXPECT_TRUE(m->extras.empty());
  EXPECT_FALSE(m->bundle);
  EXPECT_TRUE(m->jvm_args.empty());
}

// The `ignored` member is unknown and nests arrays, objects and null, yet the parse must still
// succeed, so unknown members are skipped at any depth. `${game_dir}` in jvm_args comes back
// literally, unexpanded.
TEST(ManifestRecords, EveryMemberIsRead) {
  const std::string text = doc(R"([{"filename":"a.jar","name":"A","url":"u","hash":"h","hash_format":"sha1","size":12,)"
                               R"("side":"client","source":"curseforge","needs_mirror":true}])",
                               R"(,"extras":[{"path":"config/x.toml","url":"xu","hash":"xh","hash_format":"sha512"}],)"
                               R"("bundle":{"url":"bu","hash":"bh","hash_format":"sha256","size":123456789,)"
                               R"("uncompressed_size":5,"compression":"xz"},"jvm_args":["-Da=${game_dir}","-Xss2M"],)"
                               R"("ignored":{"deep":[[1,{"x":[]}],null]})");
  auto m = parse_manifest(text);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->mods.size(), 1u);
  const ModEntry& mod = m->mods[0];
  EXPECT_EQ(mod.name, "A");
  EXPECT_EQ(mod.hash_format, HashFormat::Sha1);
  EXPECT_EQ(mod.size, 12u);
  EXPECT_EQ(mod.side, Side::Client);
  EXPECT_EQ(mod.source, ModSource::Curseforge);
  EXPECT_TRUE(mod.needs_mirror);
  ASSERT_EQ(m->extras.size(), 1u);
  EXPECT_EQ(m->extras[0].path, "config/x.toml");
  EXPECT_EQ(m->extras[0].hash_format, HashFormat::Sha512);
  ASSERT_TRUE(m->bundle);
  EXPECT_EQ(m->bundle->size, 123456789u);
  EXPECT_EQ(m->bundle->compression, "xz");
  EXPECT_EQ(m->jvm_args, (std::vector<std::string>{"-Da=${game_dir}", "-Xss2M"}));
}

// The manifest array has ten of its eleven values. The tenth, null, is read as the bundle and
// gives none, and the missing jvm_args defaults. A schema of 4294967295 is the largest u32 and is
// accepted. The mod's missing four values default to size 0, Both, Mirror and false. The two-value
// tunnel leaves verify_host absent. The trailing space and newline are accepted.
TEST(ManifestRecords, SequenceFormsFillTheRestWithDefaults) {
  // A mod of five values, a server with a tunnel of two, a whole manifest as an array.
  auto m = parse_manifest(R"([4294967295,"p","v","1.21.1",["neoforge","21"],[21,"t","w","l"],)"
                          R"(["h",1,["tls.test",443]],[["a.jar","","u","h","sha256"]],[],null] )"
                          "\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schema, 4294967295u);
  ASSERT_EQ(m->mods.size(), 1u);
  EXPECT_EQ(m->mods[0].size, 0u);
  EXPECT_EQ(m->mods[0].side, Side::Both);
  EXPECT_EQ(m->mods[0].source, ModSource::Mirror);
  EXPECT_FALSE(m->mods[0].needs_mirror);
  ASSERT_TRUE(m->server.tls);
  EXPECT_EQ(m->server.tls->port, 443);
  EXPECT_FALSE(m->server.tls->verify_host);
  EXPECT_FALSE(m->bundle);
}

TEST(ManifestRecords, OptionalMembersAreAbsentWhenNullOrMissing) {
  struct Case {
    std::string server;
    bool tls;
    std::optional<std::string> verify_host;
  };
  const Case cases[] = {
      {R"({"host":"h","port":1,"tls":null})", false, std::nullopt},
      {R"({"host":"h","port":1,"tls":{"host":"t","port":2}})", true, std::nullopt},
      {R"({"host":"h","port":1,"tls":{"host":"t","port":2,"verify_host":null}})", true, std::nullopt},
      {R"({"host":"h","port":1,"tls":{"host":"t","port":2,"verify_host":""}})", true, ""},
      {R"({"host":"h","port":1,"tls":["t",2,"name.test"]})", true, "name.test"},
  };
  // Each case replaces the server object. The 33 is the length of
  // `{"host":"play.test","port":25565}`. An explicit `"bundle":null` must read the same as a
  // missing bundle.
  for (const Case& c : cases) {
    std::string text = doc("[]", R"(,"bundle":null)");
    text.replace(text.find(R"({"host":"play.test","port":25565})"), 33, c.server);
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << c.server << ": " << m.error();
    EXPECT_FALSE(m->bundle);
    ASSERT_EQ(m->server.tls.has_value(), c.tls) << c.server;
    if (c.tls) {
      // A null or missing verify_host gives nullopt, while an empty string stays present but
      // empty. The three-value array form sets verify_host from its third value.
      EXPECT_EQ(m->server.tls->verify_host, c.verify_host) << c.server;
    }
  }
}

TEST(ManifestRecords, EnumerationsReadTheirTextOrTheOneMemberObject) {
  struct Case {
    std::string side;
    Side expected;
  };
  // An enumeration is read from its lowercase text, or from an object whose single member is named
  // after the variant with null content.
  for (const Case& c : {Case{R"("server")", Side::Server}, Case{R"({"server":null})", Side::Server},
                        Case{R"("client")", Side::Client}}) {
    std::string mod(kMod);
    mod.insert(mod.size() - 1, R"(,"side":)" + c.side);
    auto m = parse_manifest(doc("[" + mod + "]"));
    ASSERT_TRUE(m) << c.side << ": " << m.error();
    EXPECT_EQ(m->mods[0].side, c.expected) << c.side;
  }
}

TEST(ManifestRecords, FailuresNameWhatWasWrong) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // Inserts `member` with a leading comma just before kMod's closing brace.
  auto with_mod_member = [](std::string_view member) {
    std::string mod(kMod);
    mod.insert(mod.size() - 1, std::string(",") + std::string(member));
    return doc("[" + mod + "]");
  };
  std::string no_mods = doc();
  // Renaming the member to `Mods` makes it an unknown member that is skipped, so the failure is
  // the missing `mods`. The 10 is the length of `,"mods":[]`.
  no_mods.replace(no_mods.find(R"(,"mods":[])"), 10, R"(,"Mods":[])");
  // This bundle has every member except uncompressed_size, which is required.
  std::string no_uncompressed =
      doc("[]", R"(,"bundle":{"url":"u","hash":"h","hash_format":"sha256","size":1,"compression":"xz"})");
  const Case cases[] = {
      {"empty body", "", "EOF while parsing a value"},
      {"blank body", " \n\t", "EOF while parsing a value"},
      {"record as a string", R"("manifest")", R"(invalid type: string "manifest", expected struct Manifest)"},
      {"record as null", "null", "invalid type: null, expected struct Manifest"},
      {"loader as a number",
       [] {
         std::string t = doc();
         // The 39 is the length of the loader object, which is replaced by a bare number.
         t.replace(t.find(R"({"kind":"neoforge","version":"21.1.77"})"), 39, "7");
         return t;
       }(),
       "invalid type: integer `7`, expected struct Loader"},
      {"mods missing, Mods skipped", no_mods, "missing field `mods`"},
      {"mods twice", doc("[]", R"(,"mods":[])"), "duplicate field `mods`"},
      {"uncompressed_size missing", no_uncompressed, "missing field `uncompressed_size`"},
      {"schema -1",
       [] {
         std::string t = doc();
         // The 10 is the length of `"schema":1`. The schema cases show that a u32 takes only
         // integer literals from 0 to 4294967295: a negative number, 2^32, `1.0` and `"1"` are all
         // refused.
         t.replace(t.find(R"("schema":1)"), 10, R"("schema":-1)");
         return t;
       }(),
       "invalid value: integer `-1`, expected u32"},
      {"schema 4294967296",
       [] {
         std::string t = doc();
         t.replace(t.find(R"("schema":1)"), 10, R"("schema":4294967296)");
         return t;
       }(),
       "invalid value: integer `4294967296`, expected u32"},
      {"schema 1.0",
       [] {
         std::string t = doc();
         t.replace(t.find(R"("schema":1)"), 10, R"("schema":1.0)");
         return t;
       }(),
       "invalid type: floating point `1.0`, expected u32"},
      {"schema \"1\"",
       [] {
         std::string t = doc();
         t.replace(t.find(R"("schema":1)"), 10, R"("schema":"1")");
         return t;
       }(),
       R"(invalid type: string "1", expected u32)"},
      {"port 65536",
       [] {
         std::string t = doc();
         // 65536 is one past the top of the u16 range, so the port is refused.
         t.replace(t.find("25565"), 5, "65536");
         return t;
       }(),
       "invalid value: integer `65536`, expected u16"},
      {"mod size null", with_mod_member(R"("size":null)"), "invalid type: null, expected u64"},
      {"side Server", with_mod_member(R"("side":"Server")"),
       "unknown variant `Server`, expected one of `both`, `client`, `server`"},
      {"hash_format sha384", doc(R"([["a.jar","","u","h","sha384"]])"),
       "unknown variant `sha384`, expected one of `sha256`, `sha512`, `sha1`"},
      {"mod of four values", doc(R"([["a.jar","","u","h"]])"),
       "invalid length 4, expected struct ModEntry with 9 elements"},
      {"mod of one value", doc(R"([["a.jar"]])"), "invalid length 2, expected struct ModEntry with 9 elements"},
      {"bundle of seven values", doc("[]", R"(,"bundle":["u","h","sha256",1,2,"xz",3])"), "trailing characters"},
      {"a second document", doc() + " {}", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(), "expected value"},
  };
  // Each message is compared with its position stripped, and `what` names the case that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_manifest(c.text)), c.message) << c.what;
  }
}

// A record given as an empty array names itself with its number of fields.
TEST(ManifestRecords, AnEmptyArrayFormNamesTheRecordsLength) {
  // Replaces the first occurrence of `from` in the template.
  const auto replaced = [](std::string_view from, std::string_view to) {
    std::string t = doc();
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    std::string_view length_text;
  };
  // An empty array reports the record's full field count: Manifest 11, Loader 2, JavaSpec 10,
  // ServerSpec 3, TlsTunnel 3, ModEntry 9, ExtraEntry 4, Bundle 6. Adding a field to a record
  // changes its count here.
  const Case cases[] = {
      {"[]", "struct Manifest with 11 elements"},
      {replaced(R"({"kind":"neoforge","version":"21.1.77"})", "[]"), "struct Loader with 2 elements"},
      {replaced(R"({"major":21,"vendor":"temurin","url_win":"https://j/w.tar.xz","url_linux":""})", "[]"),
       "struct JavaSpec with 10 elements"},
      {replaced(R"({"host":"play.test","port":25565})", "[]"), "struct ServerSpec with 3 elements"},
      {replaced(R"("port":25565)", R"("port":25565,"tls":[])"), "struct TlsTunnel with 3 elements"},
      {doc("[[]]"), "struct ModEntry with 9 elements"},
      {doc("[]", R"(,"extras":[[]])"), "struct ExtraEntry with 4 elements"},
      {doc("[]", R"(,"bundle":[])"), "struct Bundle with 6 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_manifest(c.text)), "invalid length 0, expected " + std::string(c.length_text)) << c.text;
  }
}

TEST(ManifestRecords, ErrorsCarryTheirPosition) {
  auto m = parse_manifest("{\n  \"schema\": true}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "invalid type: boolean `true`, expected u32 at line 2 column 16");
}

}  // namespace
}  // namespace zorvanel::manifest
