// The writers: JSON text in the caller's order, and string literals.
#include <string>

#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel::json {

std::string quote(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // A run that needs no escape goes in whole.
    std::size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
      ++run;
    }
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    const char ch = s[i];
    const auto b = static_cast<unsigned char>(ch);
    // A byte from 0x80 up starts a UTF-8 sequence checked by decode_utf8_at: it is copied whole
    // when well-formed, otherwise replaced by the three UTF-8 bytes of U+FFFD, and i then moves on
    // by the len it reports.
    if (b >= 0x80) {
      char32_t c;
      std::size_t len;
      if (decode_utf8_at(s, i, c, len)) out.append(s.substr(i, len));
      else out += "\xEF\xBF\xBD";
      i += len;
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    ++i;
  }
  out += '"';
  return out;
}

Writer::Writer(bool pretty) : pretty_(pretty) {}

// After a key the value follows the colon directly, and a top-level value gets nothing; otherwise
// each value past the first in its level takes a comma, and pretty output adds a new line indented
// two spaces per open level, so a second member of a top-level object is preceded by ",\n  ".
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (level.count++ > 0) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true, 0});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, 0});
  return *this;
}

// The brace is indented to the parent's depth, reached after the pop; an object with no members
// closes as "{}" on the same line, and with nothing open only the brace is written.
Writer& Writer::end_object() {
  const bool had_members = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (pretty_ && had_members) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += '}';
  return *this;
}

Writer& Writer::end_array() {
  const bool had_elements = !stack_.empty() && stack_.back().count > 0;
  if (!stack_.empty()) stack_.pop_back();
  if (pretty_ && had_elements) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  out_ += quote(k);
  out_ += pretty_ ? ": " : ":";
  // Keys go through before_value like values, so the key carries the member's comma and indent,
  // and after_key_ keeps the value that follows from adding another.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  out_ += quote(s);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
  return *this;
}

Writer& Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
  return *this;
}

// The text is inserted without any check; for separators it counts as one value.
Writer& Writer::raw(std::string_view json_value) {
  before_value();
  out_ += json_value;
  return *this;
}

}  // namespace zorvanel::json
