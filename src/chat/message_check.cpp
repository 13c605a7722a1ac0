/*
 * Validates and trims an outgoing chat text, returning the first broken rule as a Validation
 * error.
 */
#include "chat/detail/message_check.hpp"

#include "base/text.hpp"

namespace zorvanel::chat {

namespace {

bool is_refused_char(char32_t c) { return c < 0x20 || c == 0x7F || c == 0xA7; }

}  // namespace

Result<std::string, ChatError> check_chat_message(std::string_view typed) {
  const std::string_view text = trim_white_space(typed);
  if (text.empty()) return fail(ChatError::validation("empty"));
  if (text.front() == '/') return fail(ChatError::validation("commands_disallowed"));

  std::size_t chars = 0;
  // Characters are counted as decoded scalar values, not bytes: 256 two-byte letters are 512 bytes
  // and still pass.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = 0;
    if (decode_utf8_at(text, i, c, length) == 0) {
      c = 0xFFFD;  // an ill-formed sequence counts as one character and is no control one
    }
    if (is_refused_char(c)) return fail(ChatError::validation("control_chars"));
    i += length;
    ++chars;
  }
  // Length is judged only after every control check, so a long text with a control character
  // reports control_chars.
  if (chars > kMaxMessageChars) return fail(ChatError::validation("too_long"));
  return std::string(text);
}

}  // namespace zorvanel::chat
