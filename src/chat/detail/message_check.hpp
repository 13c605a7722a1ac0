// The check every outgoing chat text passes before anything is read or sent. The text is
// trimmed of Unicode white space at both ends; the trimmed text is what gets sent. Rules,
// tested in this order, each with the code the page sees after "validation: ":
//   "empty"                nothing is left
//   "commands_disallowed"  it begins with "/"
//   "control_chars"        it holds a character below U+0020, U+007F or "§" (U+00A7)
//   "too_long"             it has more than 256 characters (Unicode scalar values)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "chat/chat_error.hpp"

namespace zorvanel::chat {

inline constexpr std::size_t kMaxMessageChars = 256;

// The trimmed text, or a Validation error with the first rule it breaks.
Result<std::string, ChatError> check_chat_message(std::string_view typed);

}  // namespace zorvanel::chat
