// The channel of a web view that only posts messages: what a posted message must look like
// to reach the bridge, and the answer that finds its call again on the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/web_message_channel.hpp"

namespace zorvanel::shell {
namespace {

TEST(WebMessageChannel, ReadsTheNumberAndTheCallText) {
  auto message = read_channel_message(R"({"id": 7, "call": "{\"cmd\":\"get_channel\",\"args\":{}}"})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->call, R"({"cmd":"get_channel","args":{}})");

  // Keys in any order, other keys skipped, the largest number a page can give exactly.
  message = read_channel_message(R"({"call": "x", "from": {"a": [1]}, "id": 9007199254740991})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 9007199254740991u);
  EXPECT_EQ(message->call, "x");
}

TEST(WebMessageChannel, RefusesWhatThePageSideNeverSends) {
  // A message refused here is dropped unanswered: nothing of it reaches the bridge.
  const char* cases[] = {
      "",
      "not json",
      R"("a string")",
      R"([7, "call"])",
      R"({"call": "x"})",           // no number
      R"({"id": 7})",               // no call
      R"({"id": 0, "call": "x"})",  // the page numbers from 1
      R"({"id": -1, "call": "x"})",
      R"({"id": 1.5, "call": "x"})",
      R"({"id": 9007199254740992, "call": "x"})",  // beyond what a page's number holds exactly
      R"({"id": "7", "call": "x"})",
      R"({"id": 7, "call": {"cmd": "get_channel"}})",  // the call is the bridge's text, not an object
      R"({"id": 7, "id": 8, "call": "x"})",            // a repeated key
      R"({"id": 7, "call": "x", "call": "y"})",
      R"({"id": 7, "call": "x"} trailing)",
      R"({"id": 7, "call": "x")",
  };
  for (const char* text : cases) EXPECT_FALSE(read_channel_message(text)) << text;
}

TEST(WebMessageChannel, TheReplyCarriesTheNumberAndTheEnvelopeAsIs) {
  const std::string envelope = R"({"ok":false,"error":"Command x not found \u2014 \"quoted\""})";
  auto reply = nlohmann::json::parse(channel_reply(9007199254740991u, envelope));
  EXPECT_EQ(reply.at("id").get<std::uint64_t>(), 9007199254740991u);
  EXPECT_EQ(reply.at("envelope"), nlohmann::json::parse(envelope));
}

}  // namespace
}  // namespace zorvanel::shell
