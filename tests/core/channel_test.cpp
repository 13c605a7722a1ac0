/*
 * Tests the update channel in two readings. parse_channel trims Unicode white space, lower-cases
 * only ASCII letters and falls back to Stable for anything it does not know. deserialize_channel
 * accepts only an exact lower-case JSON string, or an object with one key and a null value, and
 * fails on anything else. write_channel must produce the string form that reads back to the same
 * channel.
 */
#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "base/json_record.hpp"

namespace zorvanel {
namespace {

TEST(Channel, LenientParseOfPageText) {
  // Only the ends are trimmed, so a non-breaking space between letters gives Stable.
  const std::pair<const char*, Channel> cases[] = {
      {"  BETA\n", Channel::Beta},
      {"Dev", Channel::Dev},
      {"stable", Channel::Stable},
      {"", Channel::Stable},
      {"   ", Channel::Stable},
      {"prod", Channel::Stable},
      {"developer", Channel::Stable},
      {"b e t a", Channel::Stable},
      {"\u00a0dev\u3000", Channel::Dev},  // Unicode white space trimmed
      {"\u2028\u0085beta\u202f", Channel::Beta},
      {"\uff24\uff25\uff36", Channel::Stable},  // full-width DEV: only ASCII is lower-cased
      {"d\u00a0ev", Channel::Stable},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_channel(text), want) << text;
}

TEST(Channel, StrictJsonReading) {
  const std::pair<const char*, Channel> good[] = {
      {R"("beta")", Channel::Beta},
      {R"( "stable" )", Channel::Stable},
      {R"({"dev":null})", Channel::Dev},
      {R"({ "beta" : null })", Channel::Beta},
  };
  for (const auto& [text, want] : good) {
    auto r = deserialize_channel(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().display();
    EXPECT_EQ(*r, want);
  }
  // Wrong case, inner spaces, a non-null value, two keys, an empty object and non-string JSON are
  // all errors rather than Stable.
  const char* bad[] = {R"("Beta")",
                       R"("BETA")",
                       R"(" beta")",
                       R"({"dev":1})",
                       R"({"dev":null,"beta":null})",
                       R"({})",
                       R"({"Dev":null})",
                       "3",
                       "null",
                       "true",
                       R"(["dev"])",
                       ""};
  for (const char* text : bad) EXPECT_FALSE(deserialize_channel(text).ok()) << text;
}

TEST(Channel, TextFormsAndRoundTrip) {
  for (Channel c : {Channel::Stable, Channel::Beta, Channel::Dev}) {
    json::Writer w;
    write_channel(w, c);
    auto back = deserialize_channel(w.str());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
    EXPECT_EQ(w.str(), "\"" + std::string(channel_as_str(c)) + "\"");
  }
  EXPECT_EQ(channel_debug_name(Channel::Dev), "Dev");
  // The enum's numbering is fixed: Beta is 1.
  EXPECT_EQ(static_cast<int>(Channel::Beta), 1);
}

}  // namespace
}  // namespace zorvanel
