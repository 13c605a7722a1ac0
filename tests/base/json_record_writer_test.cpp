// The JSON writers: pretty and compact layout, string escapes and number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// Pretty output indents members by two spaces, puts ": " after each key and closes the object on
// its own line with no trailing newline.
TEST(JsonWriter, PrettyScalarsAreByteExact) {
  Writer w(true);
  w.begin_object()
      .key("name")
      .string("zorvanel")
      .key("on")
      .boolean(false)
      .key("count")
      .u64(3)
      .key("note")
      .string("")
      .key("none")
      .null()
      .end_object();
  EXPECT_EQ(w.str(),
            "{\n  \"name\": \"zorvanel\",\n  \"on\": false,\n  \"count\": 3,\n  \"note\": \"\",\n  \"none\": null\n}");
}

// Nested containers indent two more spaces per level, and empty ones stay on one line as [] and
// {}.
TEST(JsonWriter, PrettyNestingAndEmptyContainers) {
  Writer w(true);
  w.begin_object()
      .key("list")
      .begin_array()
      .u64(1)
      .begin_object()
      .key("a")
      .i64(-2)
      .end_object()
      .end_array()
      .key("empty_list")
      .begin_array()
      .end_array()
      .key("empty_map")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": -2\n"
            "    }\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {}\n"
            "}");
  // An empty top-level array in pretty mode is just "[]".
  EXPECT_EQ(Writer(true).begin_array().end_array().str(), "[]");
}

// The default Writer is compact: no spaces or newlines, keys in call order. raw() inserts its text
// verbatim as the value.
TEST(JsonWriter, CompactKeepsOrderAndInsertsRawValues) {
  Writer w;
  w.begin_object()
      .key("username")
      .string("a\"b")
      .key("n")
      .u64(18446744073709551615u)
      .key("status")
      .raw(R"({"ok":true})")
      .key("list")
      .begin_array()
      .string("x")
      .null()
      .boolean(false)
      .end_array()
      .end_object();
  EXPECT_EQ(w.str(), R"({"username":"a\"b","n":18446744073709551615,"status":{"ok":true},"list":["x",null,false]})");
  Writer body;
  body.begin_object().key("nonce").string("issue-temp-password").end_object();
  // `{"nonce":"issue-temp-password"}` is 1 + 7 + 1 + 21 + 1 = 31 characters, so nothing is added
  // around the compact object.
  EXPECT_EQ(body.str().size(), 31u);
}

// The short escapes are used where JSON has them; the forward slash is left as is.
TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(quote("\"\\/\b\f\n\r\t"), R"("\"\\/\b\f\n\r\t")");
  EXPECT_EQ(quote(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("\xD0\xAF\xE2\x80\xA6 \xF0\x9F\x98\x80"), "\"\xD0\xAF\xE2\x80\xA6 \xF0\x9F\x98\x80\"");
  // Ill-formed bytes cannot reach the output: a written file must read back.
  EXPECT_EQ(quote("a\xFF\xE2\x82"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Shortest text that reads back to the same value, with ".0" added to integral values. The switch
// to exponent form differs by width: 1e-6f is "0.000001" but 1e-6 is "1e-6", and 1e13f is "1e13"
// while 1e15 stays in full. NaN and infinities become null; -0.0 keeps its sign.
TEST(JsonWriter, FloatsInShortestForm) {
  const std::pair<float, const char*> f32_cases[] = {
      {5.0f, "5.0"},
      {91.3f, "91.3"},
      {-1.0f, "-1.0"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {1e-7f, "1e-7"},
      {1e-6f, "0.000001"},
      {3.4028235e38f, "3.4028235e38"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e13f, "1e13"},
      {1234567.0f, "1234567.0"},
      {0.81f, "0.81"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  // A fresh compact Writer per value, so str() is the number text alone.
  for (const auto& [v, text] : f32_cases) EXPECT_EQ(Writer().f32(v).str(), text) << text;

  const std::pair<double, const char*> f64_cases[] = {
      {1e20, "1e20"},       {1e16, "1e16"},         {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},    {1e-6, "1e-6"},         {0.1, "0.1"},
      {1.5e300, "1.5e300"}, {-2.5e-10, "-2.5e-10"}, {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : f64_cases) EXPECT_EQ(Writer().f64(v).str(), text) << text;
}

// Round trip through the reader: f32 text read as a double and narrowed to float must give back
// the exact float.
TEST(JsonWriter, FloatsReadBackToTheSameValue) {
  // Includes the largest float, the smallest normal float and 16777217.0f, which is stored as
  // 16777216 because the literal has no exact float.
  for (const float v : {91.3f, 1e-7f, 3.4028235e38f, 1.17549435e-38f, 16777217.0f, 0.3f}) {
    const std::string text = format_f32(v);
    Reader r(text);
    double back = 0;
    ASSERT_TRUE(r.read_f64(back)) << format_f32(v);
    EXPECT_EQ(static_cast<float>(back), v) << format_f32(v);
  }
  // 0.1 + 0.2 needs 17 significant digits; 5e-324 and 1.7976931348623157e308 are the smallest
  // subnormal and the largest double.
  for (const double v : {0.1 + 0.2, 1e20, 5e-324, 1.7976931348623157e308, 123456789.125}) {
    const std::string text = format_f64(v);
    Reader r(text);
    double back = 0;
    ASSERT_TRUE(r.read_f64(back)) << format_f64(v);
    EXPECT_EQ(back, v) << format_f64(v);
  }
}

}  // namespace
}  // namespace zorvanel::json
