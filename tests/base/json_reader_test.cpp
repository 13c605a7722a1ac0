// The pull reader's JSON syntax: messages and positions of malformed documents, strings and
// escapes, numbers and nesting.
#include <gtest/gtest.h>

#include <string>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// One string member shows what was read on success, and the u64 member draws the type and range
// errors.
struct Doc {
  std::string version;
  std::uint64_t count = 0;
};

// Both fields use keep_default, so a member left out keeps its initial value; `{}` therefore
// succeeds with an empty version.
constexpr Field<Doc> kDocFields[] = {
    {"version", read_member<&Doc::version>, keep_default},
    {"count", read_member<&Doc::count>, keep_default},
};
constexpr RecordSpec<Doc> kDocSpec{"struct Doc", kDocFields};

// Folds both results into one string so every case compares a single expected text: ok: followed
// by the version read, or the error's display text with its line and column.
std::string outcome(std::string_view text) {
  auto r = parse_record(text, kDocSpec);
  return r ? "ok:" + r->version : r.error().display();
}

struct SyntaxCase {
  std::string text;
  std::string expected;  // "ok:{version}" or the error text
};

TEST(JsonSyntax, DocumentLevelRules) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} \t\r\n", "ok:"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n\xC2\xA0", "trailing characters at line 2 column 1"},  // no-break space is not JSON white space
      {"{\"version\":\"a\"}\x0b", "trailing characters at line 1 column 16"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Each error points at the character that broke the rule, or at the last one read when the text
// ends early, as with `{` at column 1. A repeated key is reported at the closing quote of its
// second occurrence.
TEST(JsonSyntax, MalformedObjectsAndArrays) {
  const SyntaxCase cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"version\"", "EOF while parsing an object at line 1 column 10"},
      {"{\"version\" 1}", "expected `:` at line 1 column 12"},
      {"{\"count\":1 \"version\":\"\"}", "expected `,` or `}` at line 1 column 12"},
      {"{\"count\":1,}", "trailing comma at line 1 column 12"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"{\"count\":1,", "EOF while parsing a value at line 1 column 11"},
      {"{\"count\":}", "expected value at line 1 column 10"},
      {"{\"x\":[1,2}", "expected `,` or `]` at line 1 column 10"},
      {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
      {"{\"x\":[,1]}", "expected value at line 1 column 7"},
      {"{\"x\":[1", "EOF while parsing a list at line 1 column 7"},
      {"{\"x\":tru}", "expected ident at line 1 column 9"},
      {"{\"x\":nul", "EOF while parsing a value at line 1 column 8"},
      {"{\"x\":'a'}", "expected value at line 1 column 6"},
      {"{\"count\":1,\n\"count\":2}", "duplicate field `count` at line 2 column 7"},
      {"[\"a\",1,2]", "trailing characters at line 1 column 8"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(JsonSyntax, StringsAndEscapes) {
  const SyntaxCase cases[] = {
      {R"({"version":"a\"\\\/\b\f\n\r\t"})", "ok:a\"\\/\b\f\n\r\t"},
      {R"({"version":"\u0041\u00e9\u20AC\ud83d\ude00\u0000"})",
       std::string("ok:A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + '\0'},
      {"{\"version\":\"\xD0\xAF\xE2\x80\xA6\"}", "ok:\xD0\xAF\xE2\x80\xA6"},
      {R"({"version":"ab)", "EOF while parsing a string at line 1 column 14"},
      {R"({"version":"a\)", "EOF while parsing a string at line 1 column 14"},
      {R"({"version":"a\x"})", "invalid escape at line 1 column 15"},
      {R"({"version":"\u12G4"})", "invalid escape at line 1 column 18"},
      {R"({"version":"\u12")", "EOF while parsing a string at line 1 column 17"},
      {R"({"version":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"version":"\ud800"})", "unexpected end of hex escape at line 1 column 19"},
      {R"({"version":"\ud800\n"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"version":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"version\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"version\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"version\":\"\xFF\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"version\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 16"},  // encoded surrogate
      {"{\"other\":\"\xC3\"}", "invalid unicode code point at line 1 column 12"},            // skipped strings too
      {"{\"vers\\u0069on\":\"escaped key\"}", "ok:escaped key"},
      {R"({"Version":"x"})", "ok:"},  // keys compare exactly
      {R"({"count":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 12"},
      {"{\"count\":\"a\\\"b\\u0001\\n\"}",
       "invalid type: string \"a\\\"b\\u{1}\\n\", expected u64 at line 1 column 23"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Each text is read three times with fresh readers, and errors compare by message alone. A
// fraction, an exponent or minus zero makes a value floating point even when integral, as does an
// integer beyond 64 bits, which the error shows rounded. 1e-400 underflows to 0.0 while 1e400 is
// out of range. A leading zero or a bad exponent is an invalid number, text ending mid-number is
// EOF, and + or . cannot start a value.
TEST(JsonSyntax, NumbersByTarget) {
  struct NumCase {
    const char* text;
    const char* u64;  // outcome of read_u64: value or message
    const char* i64;
    const char* f64;
  };
  const NumCase cases[] = {
      {"0", "0", "0", "0.0"},
      {"5e-324", "invalid type: floating point `5e-324`, expected u64",
       "invalid type: floating point `5e-324`, expected i64", "5e-324"},
      {"18446744073709551615", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64",
       "1.8446744073709552e19"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64",
       "invalid type: floating point `1.8446744073709552e19`, expected i64", "1.8446744073709552e19"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64", "-9223372036854775808",
       "-9.223372036854776e18"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected u64",
       "invalid type: floating point `-9.223372036854776e18`, expected i64", "-9.223372036854776e18"},
      {"-0", "invalid type: floating point `-0.0`, expected u64", "invalid type: floating point `-0.0`, expected i64",
       "-0.0"},
      {"1.5", "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected i64",
       "1.5"},
      {"300.0", "invalid type: floating point `300.0`, expected u64",
       "invalid type: floating point `300.0`, expected i64", "300.0"},
      {"2E+3", "invalid type: floating point `2000.0`, expected u64",
       "invalid type: floating point `2000.0`, expected i64", "2000.0"},
      {"1e-400", "invalid type: floating point `0.0`, expected u64", "invalid type: floating point `0.0`, expected i64",
       "0.0"},
      {"1e400", "number out of range", "number out of range", "number out of range"},
      {"-1e400", "number out of range", "number out of range", "number out of range"},
      {"01", "invalid number", "invalid number", "invalid number"},
      {"1.", "EOF while parsing a value", "EOF while parsing a value", "EOF while parsing a value"},
      {"1.e5", "invalid number", "invalid number", "invalid number"},
      {"1e", "EOF while parsing a value", "EOF while parsing a value", "EOF while parsing a value"},
      {"1e+x", "invalid number", "invalid number", "invalid number"},
      {"-", "EOF while parsing a value", "EOF while parsing a value", "EOF while parsing a value"},
      {"-x", "invalid number", "invalid number", "invalid number"},
      {"+1", "expected value", "expected value", "expected value"},
      {".5", "expected value", "expected value", "expected value"},
      {"\"5\"", "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected i64",
       "invalid type: string \"5\", expected f64"},
  };
  for (const NumCase& c : cases) {
    {
      Reader r(c.text);
      std::uint64_t v = 0;
      // message holds the text without the line and column that display() appends.
      EXPECT_EQ(r.read_u64(v) ? std::to_string(v) : r.error().message, c.u64) << c.text;
    }
    {
      Reader r(c.text);
      std::int64_t v = 0;
      EXPECT_EQ(r.read_i64(v) ? std::to_string(v) : r.error().message, c.i64) << c.text;
    }
    {
      Reader r(c.text);
      double v = 0;
      // Successes go through format_f64, so they compare as the writer lays the number out.
      EXPECT_EQ(r.read_f64(v) ? format_f64(v) : r.error().message, c.f64) << c.text;
    }
  }
}

// u8 takes 0 to 255; a negative or larger integer is an invalid value, not an invalid type.
TEST(JsonSyntax, SmallUnsignedRanges) {
  const std::pair<const char*, const char*> cases[] = {
      {"255", "255"},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
  };
  for (const auto& [text, expected] : cases) {
    Reader r(text);
    std::uint8_t v = 0;
    EXPECT_EQ(r.read_u8(v) ? std::to_string(v) : r.error().message, expected);
  }
  Reader r("[65535, 65536]");
  std::vector<std::uint16_t> ports;
  // The list read stops at the first element that fails, and the error sits at the last digit of
  // 65536, column 13.
  EXPECT_FALSE(r.read_list(ports, [](Reader& rr, std::uint16_t& p) { return rr.read_u16(p); }));
  EXPECT_EQ(r.error().display(), "invalid value: integer `65536`, expected u16 at line 1 column 13");
}

TEST(JsonSyntax, NestingLimit) {
  // nested(d) wraps d-1 arrays in one object, giving d levels in total.
  const auto nested = [](int depth) {
    return "{\"other\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_EQ(outcome(nested(127)), "ok:");
  // 127 levels pass and 128 fail, with the error at the bracket that opens the 128th level: nine
  // characters of prefix plus 127 brackets end at column 136.
  EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 136");
  // The limit counts levels, not containers: many siblings are fine.
  std::string wide = "{\"other\":[";
  // A thousand siblings, each two deep, keep the depth at four levels.
  for (int i = 0; i < 1000; ++i) wide += "[[]],";
  wide += "0]}";
  EXPECT_EQ(outcome(wide), "ok:");
}

TEST(JsonSyntax, UnknownMembersMustBeWellFormed) {
  // Members Doc lacks are skipped yet parsed in full, so bad syntax inside them fails. 1e999999
  // passes here though 1e400 is out of range when read as a number, so skipping checks only the
  // syntax.
  EXPECT_EQ(outcome(R"({"a":{"b":[1,-2.5e-3,true,false,null,"s",{}]},"version":"v","c":1e999999})"), "ok:v");
  EXPECT_EQ(outcome(R"({"a":[1 2]})"), "expected `,` or `]` at line 1 column 9");
  EXPECT_EQ(outcome(R"({"a":{"b"}})"), "expected `:` at line 1 column 10");
}

TEST(JsonSyntax, TakeNullAndReadRaw) {
  // take_null on nul fails and leaves the reader failed, with the error at the ] in column 11,
  // where the ident broke off.
  Reader r(R"([null, nul])");
  bool has = false;
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element(has));
  EXPECT_TRUE(r.take_null());
  ASSERT_TRUE(r.next_element(has));
  EXPECT_FALSE(r.take_null());
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.error().display(), "expected ident at line 1 column 11");

  Reader raw(R"(  {"status": "ok", "n": [1, 2.50, "\u00e9"]}  )");
  std::string text;
  ASSERT_TRUE(raw.read_raw(text));
  EXPECT_EQ(text, R"({"status": "ok", "n": [1, 2.50, "\u00e9"]})");
  EXPECT_TRUE(raw.finish());
}

TEST(JsonSyntax, ReaderStaysSpentAfterFirstError) {
  // After finish fails on the second string, the reader stays failed: the next read_string fails
  // too, and error() still holds the first error, at column 5.
  Reader r(R"("a" "b")");
  std::string s;
  ASSERT_TRUE(r.read_string(s));
  EXPECT_FALSE(r.finish());
  EXPECT_FALSE(r.read_string(s));
  EXPECT_EQ(r.error().display(), "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace zorvanel::json
