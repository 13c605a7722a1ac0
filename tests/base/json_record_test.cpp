// The strict record reader on a small record family shaped like the modpack manifest:
// required and defaulted fields, a nested record, an optional record, a list of records,
// an enumeration and unsigned ranges; and argument values read on their own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// Three variants; Both is the value a Mod keeps when its "side" key is absent.
enum class Side { Both, Client, Server };

// Name-to-value pairs for read_enum, listed in this order when a name is unknown: `both`,
// `client`, `server`.
constexpr std::pair<std::string_view, Side> kSides[] = {
    {"both", Side::Both}, {"client", Side::Client}, {"server", Side::Server}};
constexpr EnumSpec<Side> kSideSpec{kSides};
// Reads a Side as a bare string or as a one-key object whose value is null, as the full document
// and the enumeration cases below show.
bool read_json(Reader& r, Side& v) { return r.read_enum(v, kSideSpec); }

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> verify_host;
};

// Declared order is the element order of the array form and the order in which missing required
// fields are sought. An absent or null verify_host leaves the optional empty, while an empty
// string makes it present.
constexpr Field<Endpoint> kEndpointFields[] = {
    {"host", read_member<&Endpoint::host>},
    {"port", read_member<&Endpoint::port>},
    {"verify_host", read_member<&Endpoint::verify_host>, keep_default},
};
// The name is used verbatim in errors, as in "expected struct Endpoint".
constexpr RecordSpec<Endpoint> kEndpointSpec{"struct Endpoint", kEndpointFields};
bool read_json(Reader& r, Endpoint& v) { return r.read_record(v, kEndpointSpec); }

struct Mod {
  std::string filename;
  std::string name;
  std::string url;
  std::uint64_t size = 0;
  Side side = Side::Both;
};

// Only filename and url are required, so a three-element array is enough; the two trailing
// keep_default fields keep their initial values.
constexpr Field<Mod> kModFields[] = {
    {"filename", read_member<&Mod::filename>},
    {"name", read_member<&Mod::name>, keep_default},
    {"url", read_member<&Mod::url>},
    {"size", read_member<&Mod::size>, keep_default},
    {"side", read_member<&Mod::side>, keep_default},
};
// Five fields, which is the count "with 5 elements" in the array-form length errors.
constexpr RecordSpec<Mod> kModSpec{"struct Mod", kModFields};
bool read_json(Reader& r, Mod& v) { return r.read_record(v, kModSpec); }

struct Pack {
  std::uint32_t schema = 0;
  std::string version;
  Endpoint server;
  std::vector<Mod> mods;
  std::optional<Endpoint> tunnel;
  std::vector<std::string> jvm_args;
};

// Pack has no read_json of its own and is read only at the top level through parse_record.
constexpr Field<Pack> kPackFields[] = {
    {"schema", read_member<&Pack::schema>},
    {"version", read_member<&Pack::version>},
    {"server", read_member<&Pack::server>},
    {"mods", read_member<&Pack::mods>},
    {"tunnel", read_member<&Pack::tunnel>, keep_default},
    {"jvm_args", read_member<&Pack::jvm_args>, keep_default},
};
constexpr RecordSpec<Pack> kPackSpec{"struct Pack", kPackFields};

Result<Pack, Error> parse_pack(std::string_view text) { return parse_record(text, kPackSpec); }

// Turns success into the marker "<ok>" so that one EXPECT_EQ can compare either outcome with an
// expected error text.
std::string error_of(std::string_view text) {
  auto r = parse_pack(text);
  return r ? std::string("<ok>") : r.error().display();
}

// The smallest document holding every required Pack field; tunnel and jvm_args are left out.
const std::string kMinimal = R"({"schema":1,"version":"1.0","server":{"host":"h","port":25565},"mods":[]})";

// Mixes both record forms: objects whose unknown keys are skipped at any depth, and arrays in
// declared field order (a five-element Mod, a three-element tunnel). It also takes each unsigned
// type at its maximum and accepts white space after the closing brace.
TEST(RecordReader, ReadsFullDocumentInBothForms) {
  const auto r = parse_pack(R"({
    "schema": 4294967295, "version": "2\u00e9\ud83d\ude00", "unknown": {"deep": [1, {"x": null}], "n": -1.5e3},
    "server": {"host": "play", "port": 65535, "verify_host": null},
    "mods": [{"filename": "a.jar", "url": "u", "size": 18446744073709551615, "side": "client"},
             ["b.jar", "B", "v", 7, {"server": null}]],
    "tunnel": ["t", 443, ""],
    "jvm_args": ["-Xss1M"]
  } )");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->schema, 4294967295u);
  EXPECT_EQ(r->version, "2\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(r->server.host, "play");
  EXPECT_EQ(r->server.port, 65535);
  // null for an optional member counts as absent.
  EXPECT_FALSE(r->server.verify_host);
  ASSERT_EQ(r->mods.size(), 2u);
  EXPECT_EQ(r->mods[0].size, 18446744073709551615u);
  EXPECT_EQ(r->mods[0].side, Side::Client);
  // name is keep_default and absent from this object, so it stays empty.
  EXPECT_EQ(r->mods[0].name, "");
  EXPECT_EQ(r->mods[1].name, "B");
  EXPECT_EQ(r->mods[1].side, Side::Server);
  ASSERT_TRUE(r->tunnel);
  EXPECT_EQ(r->tunnel->port, 443);
  ASSERT_TRUE(r->tunnel->verify_host);  // an empty text is present
  EXPECT_EQ(*r->tunnel->verify_host, "");
  EXPECT_EQ(r->jvm_args, std::vector<std::string>{"-Xss1M"});
}

TEST(RecordReader, MissingOptionalMembersTakeDefaults) {
  const auto r = parse_pack(kMinimal);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->tunnel);
  EXPECT_TRUE(r->jvm_args.empty());
  // An explicit null tunnel gives the same empty optional as a missing one.
  const auto n = parse_pack(R"({"schema":1,"version":"1.0","server":{"host":"h","port":1},"mods":[],"tunnel":null})");
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_FALSE(n->tunnel);
}

struct Case {
  const char* text;
  const char* error;
};

// Each case: a document and the full error text it must give.
TEST(RecordReader, RecordRulesFailWithTheirMessages) {
  // Columns are 1-based character counts. A missing field points at the closing brace of its
  // object: in the first case that is the outer `}` at 46. A duplicate points at the closing quote
  // of the second key, 20 in `{"schema":1,"schema":1}`. A scalar of the wrong kind points at its
  // last character, a container at the character before its bracket. Unknown keys may repeat: "x"
  // twice passes and only the second "mods" fails. "Mods" differs in case, so mods is still
  // missing.
  const Case cases[] = {
      // missing fields: the first required one in declared order, at the closing brace
      {R"({"version":"1","server":{"host":"h","port":1}})", "missing field `schema` at line 1 column 46"},
      {R"({"schema":1,"version":"1","server":{"host":"h"},"mods":[]})", "missing field `port` at line 1 column 47"},
      {R"({"schema":1,"Mods":[],"version":"1","server":{"host":"h","port":1}})",
       "missing field `mods` at line 1 column 67"},
      // duplicates: at the second key, whatever the values
      {R"({"schema":1,"schema":1})", "duplicate field `schema` at line 1 column 20"},
      {R"({"mods":[],"x":1,"x":2,"mods":[]})", "duplicate field `mods` at line 1 column 29"},
      // wrong kinds
      {R"("pack")", "invalid type: string \"pack\", expected struct Pack at line 1 column 6"},
      {R"(null)", "invalid type: null, expected struct Pack at line 1 column 4"},
      {R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {R"({"schema":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema":true})", "invalid type: boolean `true`, expected u32 at line 1 column 14"},
      {R"({"schema":[1]})", "invalid type: sequence, expected u32 at line 1 column 10"},
      {R"({"version":{}})", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"mods":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"mods":[{"filename":"a","url":"u","size":null}]})", "invalid type: null, expected u64 at line 1 column 46"},
      {R"({"mods":[{"filename":"a","url":"u","size":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"server":{"host":"h","port":65536}})", "invalid value: integer `65536`, expected u16 at line 1 column 34"},
      {R"({"server":"h"})", "invalid type: string \"h\", expected struct Endpoint at line 1 column 13"},
      // enumerations
      {R"({"mods":[{"filename":"a","url":"u","side":"Server"}]})",
       "unknown variant `Server`, expected one of `both`, `client`, `server` at line 1 column 50"},
      {R"({"mods":[{"filename":"a","url":"u","side":{"Server":null}}]})",
       "unknown variant `Server`, expected one of `both`, `client`, `server` at line 1 column 51"},
      {R"({"mods":[{"filename":"a","url":"u","side":1}]})", "expected value at line 1 column 43"},
      {R"({"mods":[{"filename":"a","url":"u","side":{"server":1}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 53"},
      {R"({"mods":[{"filename":"a","url":"u","side":{"server":null,"both":null}}]})",
       "expected value at line 1 column 56"},
      {R"({"mods":[{"filename":"a","url":"u","side":{}}]})", "expected value at line 1 column 44"},
      {R"({"mods":[{"filename":"a","url":"u","side":{1:null}}]})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 44"},
  };
  // Streams the document text with any mismatch, so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(RecordReader, ArrayFormLengths) {
  // The record type is named explicitly; five elements fill every field in order.
  const auto five = parse_record<Mod>(R"(["a.jar","A","u",5,"server"])", kModSpec);
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(five->side, Side::Server);
  // Three elements: size and side keep their initial 0 and Both.
  const auto three = parse_record<Mod>(R"(["a.jar","A","u"])", kModSpec);
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->size, 0u);
  EXPECT_EQ(three->side, Side::Both);

  // A short array reports the index of the first required field at or after its length.
  // `["a.jar"]` has 1 element, index 1 is the keep_default name, so url at index 2 is reported as
  // "invalid length 2". A sixth element counts as trailing characters, not as a length error.
  const Case cases[] = {
      // the position of the first required field at or after the end
      {R"([])", "invalid length 0, expected struct Mod with 5 elements at line 1 column 2"},
      {R"(["a.jar"])", "invalid length 2, expected struct Mod with 5 elements at line 1 column 9"},
      {R"(["a.jar","A"])", "invalid length 2, expected struct Mod with 5 elements at line 1 column 13"},
      {R"(["a.jar","A","u",5,"both",1])", "trailing characters at line 1 column 27"},
      {R"(["a.jar","A","u",5,"both",])", "trailing comma at line 1 column 27"},
      {R"(["a.jar","A","u",5,"both")", "EOF while parsing a list at line 1 column 25"},
      {R"(["a.jar","A","u",5,"both"})", "trailing characters at line 1 column 26"},
      {R"(["a.jar","A",])", "trailing comma at line 1 column 14"},
      {R"(["a.jar" "A"])", "expected `,` or `]` at line 1 column 10"},
  };
  for (const Case& c : cases) {
    const auto r = parse_record<Mod>(c.text, kModSpec);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().display(), c.error) << c.text;
  }
}

// The list of expected names is worded by count: one name alone, two joined by "or", three or more
// as "one of".
TEST(RecordReader, UnknownVariantWordingByTableSize) {
  enum class One { A };
  enum class Two { A, B };
  constexpr std::pair<std::string_view, One> one[] = {{"a", One::A}};
  constexpr std::pair<std::string_view, Two> two[] = {{"a", Two::A}, {"b", Two::B}};
  One o{};
  Two t{};
  // A Reader over a single value, with read_enum called directly and no record around it.
  Reader r1(R"("x")");
  EXPECT_FALSE(r1.read_enum(o, EnumSpec<One>{one}));
  EXPECT_EQ(r1.error().display(), "unknown variant `x`, expected `a` at line 1 column 3");
  Reader r2(R"({"x":null})");
  EXPECT_FALSE(r2.read_enum(t, EnumSpec<Two>{two}));
  EXPECT_EQ(r2.error().display(), "unknown variant `x`, expected `a` or `b` at line 1 column 4");
  // White space around every token is accepted, and finish() then succeeds because nothing but
  // white space is left.
  Reader r3(R"( { "b" : null } )");
  EXPECT_TRUE(r3.read_enum(t, EnumSpec<Two>{two}));
  EXPECT_EQ(t, Two::B);
  EXPECT_TRUE(r3.finish());
}

// Maps with free keys (like a per-platform table): a repeated key keeps the later entry.
TEST(RecordReader, MapsOfRecords) {
  using Platforms = std::map<std::string, Endpoint>;
  // A std::map target: each value goes through Endpoint's reader in either form, so "linux" as
  // ["b", 2] is accepted, and the repeated "win" replaces the first entry.
  const auto m = parse_document<Platforms>(
      R"({"win": {"host": "a", "port": 1}, "linux": ["b", 2], "win": {"host": "c", "port": 3}})");
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("win").host, "c");
  EXPECT_EQ(m->at("linux").port, 2);
  // A value of the wrong kind for the whole map is reported at column 0.
  EXPECT_EQ(parse_document<Platforms>("[]").error().display(),
            "invalid type: sequence, expected a map at line 1 column 0");
  // Column 21 is the inner closing brace of the "win" object.
  EXPECT_EQ(parse_document<Platforms>(R"({"win": {"host": "a"}})").error().display(),
            "missing field `port` at line 1 column 21");
}

// Command arguments: members as exact value texts, each read on its own without a position.
TEST(JsonArguments, ObjectMembersGiveValueTexts) {
  // Pairs come in the order each key first appears, each holding the exact source text of its
  // value. maxHeapMb keeps its first place, and the collapse to 3 pairs comes from that repeat.
  const auto members = object_members(R"({"maxHeapMb": 4096, "extraJvmArgs": "-Xss2M \"q\"", "x": {"y": [1]},
    "maxHeapMb": null})");
  ASSERT_TRUE(members) << members.error().display();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0], (std::pair<std::string, std::string>{"maxHeapMb", "null"}));  // the later value wins
  // A string value keeps its quotes and backslash escapes as written.
  EXPECT_EQ((*members)[1].second, R"("-Xss2M \"q\"")");
  EXPECT_EQ((*members)[2].second, R"({"y": [1]})");

  struct ArgCase {
    const char* value;
    const char* reason;
  };
  // Each value is read alone by a fresh Reader; .message holds the reason without the position
  // that display() adds.
  const ArgCase as_u32[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4096.5", "invalid type: floating point `4096.5`, expected u32"},
      {"\"4096\"", "invalid type: string \"4096\", expected u32"},
  };
  for (const ArgCase& c : as_u32) {
    Reader r(c.value);
    std::uint32_t v = 0;
    ASSERT_FALSE(r.read_u32(v));
    EXPECT_EQ(r.error().message, c.reason);
  }
  // Every JSON kind other than a string is named in its own wording.
  const ArgCase as_string[] = {
      {"5", "invalid type: integer `5`, expected a string"},         {"null", "invalid type: null, expected a string"},
      {"[1]", "invalid type: sequence, expected a string"},          {"{}", "invalid type: map, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
  };
  for (const ArgCase& c : as_string) {
    Reader r(c.value);
    std::string v;
    ASSERT_FALSE(r.read_string(v));
    EXPECT_EQ(r.error().message, c.reason);
  }
}

// A value as the page's parsed object holds it: each key once, in its first place, with its
// later value, at every depth.
TEST(JsonArguments, RepeatedKeysCollapseOntoTheirFirstPlace) {
  // Shadows the file-level Case with owning strings.
  struct Case {
    std::string text;
    std::string collapsed;
  };
  // When nothing repeats, the input comes back byte for byte. Once any key repeats, the whole
  // value is written again with no white space, as the fourth case shows for its outer array and
  // brackets.
  const Case cases[] = {
      // Nothing repeated: the text itself, white space and all.
      {" {\"a\" : [1, {\"b\":2}],\n \"c\":\"\\u0041\"} ", " {\"a\" : [1, {\"b\":2}],\n \"c\":\"\\u0041\"} "},
      {"[{\"a\":1},{\"a\":2}]", "[{\"a\":1},{\"a\":2}]"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"[ {\"x\": {\"k\":1, \"k\" : [true]}} ]", "[{\"x\":{\"k\":[true]}}]"},
      {"{\"a\":{\"b\":1},\"a\":\"later\"}", "{\"a\":\"later\"}"},
      {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},  // keys compared as decoded
  };
  for (const Case& c : cases) {
    auto out = collapse_repeated_keys(c.text);
    ASSERT_TRUE(out) << c.text << ": " << out.error().display();
    EXPECT_EQ(*out, c.collapsed) << c.text;
  }
  // Column 12 is the `}` where the second value should be.
  EXPECT_EQ(collapse_repeated_keys("{\"a\":1,\"a\":}").error().display(), "expected value at line 1 column 12");
  EXPECT_EQ(collapse_repeated_keys("[1] 2").error().display(), "trailing characters at line 1 column 5");
  // 100000 open brackets fail on depth before the missing closers are reached.
  EXPECT_EQ(collapse_repeated_keys(std::string(100'000, '[')).error().message, "recursion limit exceeded");
}

TEST(JsonArguments, NonObjectsAndBrokenObjectsFail) {
  // A non-object is reported at column 0, like the map case above.
  EXPECT_EQ(object_members("[1]").error().display(), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(object_members("{\"a\":1} 2").error().display(), "trailing characters at line 1 column 9");
  EXPECT_EQ(object_members("{\"a\":}").error().display(), "expected value at line 1 column 6");
  // White space around an empty object yields an empty list, not an error.
  EXPECT_TRUE(object_members(" {} ")->empty());
}

}  // namespace
}  // namespace zorvanel::json
