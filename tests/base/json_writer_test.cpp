// The JSON writers: pretty and compact layout and string escapes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_record.hpp"

namespace zorvanel::json {
namespace {

// Pretty layout: two-space indent, ": " after keys, the closing brace on its own line, no trailing
// newline.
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

// Each nesting level adds two spaces; empty containers are written inline as [] and {}.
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
  // Even at top level an empty array in pretty mode stays "[]".
  EXPECT_EQ(Writer(true).begin_array().end_array().str(), "[]");
}

// Compact mode writes no white space at all; raw() puts its text in place of a value unchanged.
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
  // 31 is the exact length of `{"nonce":"issue-temp-password"}`.
  EXPECT_EQ(body.str().size(), 31u);
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(quote("\"\\/\b\f\n\r\t"), R"("\"\\/\b\f\n\r\t")");
  EXPECT_EQ(quote(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("\xD0\xAF\xE2\x80\xA6 \xF0\x9F\x98\x80"), "\"\xD0\xAF\xE2\x80\xA6 \xF0\x9F\x98\x80\"");
  // Ill-formed bytes cannot reach the output: a written file must read back.
  EXPECT_EQ(quote("a\xFF\xE2\x82"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zorvanel::json
