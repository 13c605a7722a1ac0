#include "shell/detail/operations.hpp"

#include <algorithm>
#include <array>

namespace zorvanel::shell {
namespace {

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The scope's pattern "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", read in one pass: the
// text after the prefix starts with a word character, and the character after that is
// any but a line end (a word character is one too, and ".+" needs only one).
bool within_open_scope(std::string_view target) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view prefix) {
    if (!target.starts_with(prefix) || target.size() < prefix.size() + 2) return false;
    const char after = target[prefix.size() + 1];
    return is_word_character(target[prefix.size()]) && after != '\n' && after != '\r';
  });
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

}  // namespace zorvanel::shell
