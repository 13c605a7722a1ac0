/*
 * Checks check_chat_message, which trims Unicode white space from a typed chat line and then
 * returns either the trimmed text or a ChatError whose display reads "validation: " plus the code
 * of the first rule broken. Also checks how ChatError::server displays a status and body.
 */
#include <gtest/gtest.h>

#include "chat/chat_error.hpp"
#include "chat/detail/message_check.hpp"

namespace zorvanel::chat {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.append(piece);
  return s;
}

// Length is counted in characters, not bytes: 256 Cyrillic letters take 512 bytes and still pass.
// Tabs and other white space at the ends are trimmed before any check.
TEST(ChatMessageCheck, AcceptedTextsAreTrimmed) {
  struct Case {
    std::string typed, sent;
  } cases[] = {
      {"  hello world \n", "hello world"},
      {"\thi\t", "hi"},                      // tabs at the ends are trimmed before the check
      {"\u3000\u00a0a/b\u2003", "a/b"},      // a "/" inside is allowed
      {repeat("я", 256), repeat("я", 256)},  // 256 characters, 512 bytes
      {" " + repeat("x", 256) + " ", repeat("x", 256)},
  };
  for (const auto& c : cases) {
    auto r = check_chat_message(c.typed);
    ASSERT_TRUE(r.ok()) << c.typed << ": " << r.error().display();
    EXPECT_EQ(*r, c.sent);
  }
}

// The rules are tried in order: empty after trimming, a leading "/", control characters (including
// "§", an inner tab and DEL), and then more than 256 characters. The last two over-long cases show
// that commands and control characters are reported before length.
TEST(ChatMessageCheck, RefusedTextsReportTheFirstRuleBroken) {
  struct Case {
    std::string typed, code;
  } cases[] = {
      {"", "empty"},
      {" \t \t", "empty"},
      {"\u00a0\u00a0", "empty"},
      {"/tp home", "commands_disallowed"},
      {"   /help", "commands_disallowed"},
      {"/" + repeat("x", 300), "commands_disallowed"},
      {"a§b", "control_chars"},
      {"bell\x07", "control_chars"},
      {"two\twords", "control_chars"},
      {"del\x7f", "control_chars"},
      {repeat("я", 257), "too_long"},
      {repeat("x", 150) + "§" + repeat("x", 149), "control_chars"},  // characters before length
  };
  for (const auto& c : cases) {
    auto r = check_chat_message(c.typed);
    ASSERT_FALSE(r.ok()) << c.typed;
    EXPECT_EQ(r.error().display(), "validation: " + c.code) << c.typed;
  }
}

// Only the bare status number is shown, with no reason phrase. The body is not escaped, and an
// empty body leaves the trailing space.
TEST(ChatError, ServerTextHasTheBareStatusAndTheBodyAsReceived) {
  EXPECT_EQ(ChatError::server(403, "banned <b>").display(), "server: 403 banned <b>");
  EXPECT_EQ(ChatError::server(404, "").display(), "server: 404 ");
}

}  // namespace
}  // namespace zorvanel::chat
