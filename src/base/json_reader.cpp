// The pull reader: JSON syntax, strings, numbers and nesting, and its messages.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel::json {
namespace {

// Opening this many nested arrays/objects fails; 127 levels are allowed.
constexpr std::size_t kNestingLimit = 128;

// Messages that several failure sites share, so a condition reads the same wherever it is
// detected.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kTrailingComma = "trailing comma";

// Only these four bytes count as JSON white space; a form feed, for instance, does not.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit; decode_hex4 relies on this to spot a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string shown inside a message: quoted, with the escapes a debugging print uses.
std::string debug_quoted(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    if (!decode_utf8_at(s, i, c, len)) {  // cannot happen for checked strings
      out += "\xEF\xBF\xBD";
      i += len;
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string Error::display() const {
  if (!has_position) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Only the field that `type` selects holds the value. describe names the value in messages, and
// floats use the shortest form that reads back the same.
struct Reader::Number {
  enum class Type { U64, I64, F64 } type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (type) {
      case Type::U64: return "integer `" + std::to_string(u) + "`";
      case Type::I64: return "integer `" + std::to_string(i) + "`";
      case Type::F64: break;
    }
    return "floating point `" + format_f64(f) + "`";
  }
};

Reader::Reader(std::string_view text) : text_(text) {}

// Bytes are returned as 0 to 255, so no byte can be mistaken for the -1 that marks the end.
int Reader::peek_byte() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

void Reader::skip_white_space() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

// The last byte before the reading position that is not white space (0 at the start). After
// "[" or "{" it is that bracket; after a value it is the value's last byte, which never is.
char Reader::previous_token_byte() const {
  // next_element and next_member_name use this to tell the first element, which takes no comma,
  // from the later ones.
  std::size_t i = pos_;
  while (i > 0 && is_json_space(text_[i - 1])) --i;
  return i > 0 ? text_[i - 1] : '\0';
}

bool Reader::fail_at(std::string message, std::size_t index) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.has_position = true;
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  std::size_t lines = 0;
  for (std::size_t k = 0; k < line_start; ++k) lines += text_[k] == '\n';
  error_.line = 1 + lines;
  error_.column = index - line_start;
  return false;
}

bool Reader::fail_here(std::string message) { return fail_at(std::move(message), pos_); }

// Using pos_ + 1 makes the column the 1-based column of the byte at pos_. It is clamped to the end
// of the text.
bool Reader::fail_peek(std::string message) { return fail_at(std::move(message), std::min(text_.size(), pos_ + 1)); }

bool Reader::fail_message(std::string message) { return fail_here(std::move(message)); }

// For a caller's handler that failed: if the handler recorded no error of its own, "invalid value"
// is recorded at the current position.
bool Reader::callback_failed() {
  if (!failed_) fail_here("invalid value");
  return false;
}

// Matches byte by byte and advances past each byte it compares, so a mismatch is reported with the
// column of the byte that differs.
bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(kEofValue);
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// On short input the position moves to the end first, so the EOF error points there. All four
// digits are consumed even when one is invalid; `ok` remembers the bad digit, and the error is
// reported after all four.
bool Reader::decode_hex4(std::uint32_t& value) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(kEofString);
  }
  value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + k]);
    ok = ok && h >= 0;
    value = (value << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  return ok || fail_here("invalid escape");
}

// Called with the backslash already consumed.
bool Reader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here(kEofString);
  switch (text_[pos_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  std::uint32_t n = 0;
  if (!decode_hex4(n)) return false;
  // A value in DC00 to DFFF that comes first is rejected.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate: "\u" and a trailing one must follow.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(kEofString);
    if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
  }
  std::uint32_t n2 = 0;
  if (!decode_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
  return true;
}

// After the opening quote; leaves the position after the closing quote.
bool Reader::parse_string_body(std::string& out) {
  // Copies each run of plain bytes in one append, stopping at a quote, a backslash or a control
  // byte. UTF-8 is checked once, over the decoded result.
  out.clear();
  for (;;) {
    std::size_t i = pos_;
    while (i < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++i;
    }
    out.append(text_.substr(pos_, i - pos_));
    pos_ = i;
    if (pos_ >= text_.size()) return fail_here(kEofString);
    const char c = text_[pos_++];
    if (c == '"') break;
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      continue;
    }
    // JSON requires raw control bytes inside a string to be escaped.
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
  return is_valid_utf8(out) || fail_here("invalid unicode code point");
}

// What the scan of a number found, for its conversion.
struct Reader::NumberSyntax {
  std::size_t start = 0;  // the "-" or the first digit
  bool negative = false;
  std::uint64_t significand = 0;  // the digits before the point, while they fit
  bool overflow = false;          // they did not fit
  int int_digits = 0;             // significant digits before the point
  // The zeros right after the point and before the first non-zero fraction digit; "0.00012" gives
  // 3.
  int leading_fraction_zeros = 0;
  // Stored negated when the exponent has a minus sign.
  long exponent = 0;
  bool is_float = false;  // a fraction, an exponent or too many digits for an integer
};

// At "-" or a digit. With `convert` false only the syntax is checked (skipped values).
bool Reader::parse_number(Number& n, bool convert) {
  NumberSyntax s;
  s.start = pos_;
  s.negative = text_[pos_] == '-';
  if (s.negative) ++pos_;
  // Each scan records its own failure, with the position where it stopped.
  if (!scan_integer_part(s) || !scan_fraction(s) || !scan_exponent(s)) return false;
  if (!convert) return true;
  if (!s.is_float) {
    convert_integer(s, n);
    return true;
  }
  return convert_float(s, n);
}

// After the sign: "0", or a digit 1-9 and more digits.
bool Reader::scan_integer_part(NumberSyntax& s) {
  // A lone "-" at the end of the text ends here.
  if (pos_ >= text_.size()) return fail_here(kEofValue);
  const char first = text_[pos_++];
  if (first == '0') {
    // "01" fails, and the error points at the second digit.
    if (is_digit(peek_byte())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    s.significand = static_cast<std::uint64_t>(first - '0');
    s.int_digits = 1;
    while (is_digit(peek_byte())) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // The check keeps significand * 10 + d within UINT64_MAX. After an overflow the significand
      // stays frozen while int_digits keeps counting, so "18446744073709551616" (2^64) is handled
      // as a float.
      if (!s.overflow && s.significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) s.overflow = true;
      if (!s.overflow) s.significand = s.significand * 10 + d;
      ++s.int_digits;
      ++pos_;
    }
  } else {
    return fail_here(kInvalidNumber);
  }
  s.is_float = s.overflow;
  return true;
}

// "." and at least one digit, when a point follows.
bool Reader::scan_fraction(NumberSyntax& s) {
  if (peek_byte() != '.') return true;
  ++pos_;
  int count = 0;
  bool fraction_nonzero = false;
  while (is_digit(peek_byte())) {
    if (!fraction_nonzero) {
      if (text_[pos_] == '0') ++s.leading_fraction_zeros;
      else fraction_nonzero = true;
    }
    ++count;
    ++pos_;
  }
  // "1." at the end of the text reports EOF; "1.x" reports an invalid number.
  if (count == 0) return fail_peek(pos_ >= text_.size() ? kEofValue : kInvalidNumber);
  s.is_float = true;
  return true;
}

// "e" or "E", an optional sign and at least one digit, when an exponent follows. Its value
// stops growing once it reaches a million.
bool Reader::scan_exponent(NumberSyntax& s) {
  if (peek_byte() != 'e' && peek_byte() != 'E') return true;
  ++pos_;
  bool exp_negative = false;
  if (peek_byte() == '+' || peek_byte() == '-') exp_negative = text_[pos_++] == '-';
  if (pos_ >= text_.size()) return fail_here(kEofValue);
  if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return fail_here(kInvalidNumber);
  s.exponent = text_[pos_ - 1] - '0';
  while (is_digit(peek_byte())) {
    // Growth stops at a million, which keeps the value below ten million and avoids overflowing a
    // long. A value that large still settles whether the number is out of range.
    if (s.exponent < 1000000) s.exponent = s.exponent * 10 + (text_[pos_] - '0');
    ++pos_;
  }
  if (exp_negative) s.exponent = -s.exponent;
  s.is_float = true;
  return true;
}

// An integer that fits: unsigned, or signed when negative; "-0" and negatives below the
// signed range are floating point.
void Reader::convert_integer(const NumberSyntax& s, Number& n) {
  // A non-negative number that reaches here always fits, because an overflow would have made it a
  // float.
  if (!s.negative) {
    n.type = Number::Type::U64;
    n.u = s.significand;
  } else if (s.significand == 0) {
    n.type = Number::Type::F64;  // "-0" is not an integer
    n.f = -0.0;
  } else if (s.significand <= (std::uint64_t{1} << 63)) {
    n.type = Number::Type::I64;
    n.i = static_cast<std::int64_t>(0 - s.significand);
  } else {
    n.type = Number::Type::F64;
    n.f = -static_cast<double>(s.significand);
  }
}

// The text from the sign to here as a double.
bool Reader::convert_float(const NumberSyntax& s, Number& n) {
  n.type = Number::Type::F64;
  double value = 0;
  // Converts exactly the text that the scans accepted, from the sign to the current position.
  const auto res = std::from_chars(text_.data() + s.start, text_.data() + pos_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large fails; too small becomes zero.
    const long magnitude = s.int_digits > 0 ? s.int_digits + s.exponent : s.exponent - s.leading_fraction_zeros;
    if (magnitude > 0) return fail_here("number out of range");
    value = s.negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(value)) {
    return fail_here("number out of range");
  }
  n.f = value;
  return true;
}

// When the next value is not a number, fail_invalid_type consumes it so that the message can name
// what was found.
bool Reader::read_number(Number& n, std::string_view expected) {
  if (failed_) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c < 0) return fail_peek(kEofValue);
  if (c == '-' || is_digit(c)) return parse_number(n, true);
  return fail_invalid_type(expected);
}

// Reads the scalar it finds so the message can name it: reading a u8 from "true" gives "invalid
// type: boolean `true`, expected u8". Arrays and objects are named but not consumed. When the
// value found is itself malformed, that syntax error is recorded instead.
bool Reader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  skip_white_space();
  std::string found;
  switch (peek_byte()) {
    case -1: return fail_peek(kEofValue);
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      ++pos_;
      if (!parse_string_body(scratch_)) return false;
      found = "string " + debug_quoted(scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      const int c = peek_byte();
      if (c != '-' && !is_digit(c)) return fail_peek(kExpectedValue);
      Number n;
      if (!parse_number(n, true)) return false;
      found = n.describe();
    }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// A negative integer falls through to "invalid value", and so does one too large for U, e.g.
// "integer `300`, expected u8". Any float, "-0" included, is reported as "invalid type".
template <class U>
bool Reader::read_unsigned(U& out, std::string_view expected) {
  Number n;
  if (!read_number(n, expected)) return false;
  switch (n.type) {
    case Number::Type::U64:
      if (n.u > std::numeric_limits<U>::max()) break;
      out = static_cast<U>(n.u);
      return true;
    case Number::Type::I64: break;
    case Number::Type::F64: return fail_here("invalid type: " + n.describe() + ", expected " + std::string(expected));
  }
  return fail_here("invalid value: " + n.describe() + ", expected " + std::string(expected));
}

bool Reader::read_u8(std::uint8_t& out) { return read_unsigned(out, "u8"); }
bool Reader::read_u16(std::uint16_t& out) { return read_unsigned(out, "u16"); }
bool Reader::read_u32(std::uint32_t& out) { return read_unsigned(out, "u32"); }
bool Reader::read_u64(std::uint64_t& out) { return read_unsigned(out, "u64"); }

// A non-negative integer above INT64_MAX is an invalid value; any float, including "1.0" and "-0",
// is an invalid type.
bool Reader::read_i64(std::int64_t& out) {
  Number n;
  if (!read_number(n, "i64")) return false;
  switch (n.type) {
    case Number::Type::U64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail_here("invalid value: " + n.describe() + ", expected i64");
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Type::I64: out = n.i; return true;
    case Number::Type::F64: break;
  }
  return fail_here("invalid type: " + n.describe() + ", expected i64");
}

// Accepts every kind of number; an integer beyond 2^53 may lose precision when converted to
// double.
bool Reader::read_f64(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  switch (n.type) {
    case Number::Type::U64: out = static_cast<double>(n.u); break;
    case Number::Type::I64: out = static_cast<double>(n.i); break;
    case Number::Type::F64: out = n.f; break;
  }
  return true;
}

// `out` is reset first, so the fields of the other kinds read as zero.
bool Reader::read_number_value(NumberValue& out) {
  Number n;
  if (!read_number(n, "a number")) return false;
  out = NumberValue{};
  switch (n.type) {
    case Number::Type::U64:
      out.type = NumberValue::Type::U64;
      out.u = n.u;
      break;
    case Number::Type::I64:
      out.type = NumberValue::Type::I64;
      out.i = n.i;
      break;
    case Number::Type::F64:
      out.type = NumberValue::Type::F64;
      out.f = n.f;
      break;
  }
  return true;
}

bool Reader::read_string(std::string& out) {
  if (failed_) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '"') return fail_invalid_type("a string");
  ++pos_;
  return parse_string_body(out);
}

// `out` is set before the rest of the word is checked, so on failure it may already have changed.
bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  skip_white_space();
  switch (peek_byte()) {
    case -1: return fail_peek(kEofValue);
    case 't':
      ++pos_;
      out = true;
      return parse_ident("rue");
    case 'f':
      ++pos_;
      out = false;
      return parse_ident("alse");
    default: return fail_invalid_type("a boolean");
  }
}

// Returns false without recording a failure when the next value does not start with 'n', so the
// caller can read it another way. A malformed "null" does record a failure.
bool Reader::take_null() {
  if (failed_) return false;
  skip_white_space();
  if (peek_byte() != 'n') return false;
  ++pos_;
  return parse_ident("ull");
}

// Classifies by the first byte only and checks nothing further, so "nope" reports Null.
Reader::Kind Reader::peek() {
  if (failed_) return Kind::Invalid;
  skip_white_space();
  const int c = peek_byte();
  switch (c) {
    case -1: return Kind::End;
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return c == '-' || is_digit(c) ? Kind::Number : Kind::Invalid;
  }
}

// At "[" or "{": counts the level and consumes the bracket.
bool Reader::enter_nested() {
  if (depth_ + 1 >= kNestingLimit) return fail_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

bool Reader::begin_array(std::string_view expected) {
  if (failed_) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '[') return fail_invalid_type(expected);
  return enter_nested();
}

bool Reader::begin_object(std::string_view expected) {
  if (failed_) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c < 0) return fail_peek(kEofValue);
  if (c != '{') return fail_invalid_type(expected);
  return enter_nested();
}

// Call after begin_array and after each element. A false has_element means "]" was consumed and
// the depth went down. "[1,]" fails with a trailing comma.
bool Reader::next_element(bool& has_element) {
  has_element = false;
  if (failed_) return false;
  const bool first = previous_token_byte() == '[';
  skip_white_space();
  int c = peek_byte();
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c < 0) return fail_peek(kEofList);
  if (!first) {
    if (c != ',') return fail_peek("expected `,` or `]`");
    ++pos_;
    skip_white_space();
    c = peek_byte();
    if (c == ']') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofValue);
  }
  has_element = true;
  return true;
}

// Expects "]" at once, for an array read to a fixed count. A comma here means more elements than
// expected and reports trailing characters, or a trailing comma when "]" follows the comma.
bool Reader::end_array() {
  if (failed_) return false;
  skip_white_space();
  switch (peek_byte()) {
    case ']':
      ++pos_;
      --depth_;
      return true;
    case ',':
      ++pos_;
      skip_white_space();
      return fail_peek(peek_byte() == ']' ? kTrailingComma : kTrailingCharacters);
    case -1: return fail_peek(kEofList);
    default: return fail_peek(kTrailingCharacters);
  }
}

// The same protocol as next_element, for objects; a member name must be a string.
bool Reader::next_member_name(bool& has_key, std::string& key) {
  has_key = false;
  if (failed_) return false;
  const bool first = previous_token_byte() == '{';
  skip_white_space();
  int c = peek_byte();
  if (c == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c < 0) return fail_peek(kEofObject);
  if (!first) {
    if (c != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    c = peek_byte();
    if (c == '}') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofValue);
  }
  if (c != '"') return fail_peek("key must be a string");
  ++pos_;
  if (!parse_string_body(key)) return false;
  has_key = true;
  return true;
}

bool Reader::member_colon() {
  if (failed_) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_peek(c < 0 ? kEofObject : "expected `:`");
}

// On a key, the colon is consumed too, leaving the position at the member's value.
bool Reader::next_key(bool& has_key, std::string& key) {
  if (!next_member_name(has_key, key)) return false;
  return !has_key || member_colon();
}

// Recursion in nested values is bounded by the nesting limit. Numbers are checked for syntax but
// not converted.
bool Reader::skip_value() {
  if (failed_) return false;
  skip_white_space();
  switch (peek_byte()) {
    case -1: return fail_peek(kEofValue);
    case 'n': ++pos_; return parse_ident("ull");
    case 't': ++pos_; return parse_ident("rue");
    case 'f': ++pos_; return parse_ident("alse");
    case '"': ++pos_; return parse_string_body(scratch_);
    case '[': {
      if (!enter_nested()) return false;
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) return true;
        if (!skip_value()) return false;
      }
    }
    case '{': {
      if (!enter_nested()) return false;
      std::string key;
      for (;;) {
        bool has = false;
        if (!next_key(has, key)) return false;
        if (!has) return true;
        if (!skip_value()) return false;
      }
    }
    default: {
      const int c = peek_byte();
      if (c != '-' && !is_digit(c)) return fail_peek(kExpectedValue);
      Number n;
      return parse_number(n, false);
    }
  }
}

// Copies the exact text of one value, inner white space included, starting at its first byte.
bool Reader::read_raw(std::string& out) {
  if (failed_) return false;
  skip_white_space();
  const std::size_t start = pos_;
  if (!skip_value()) return false;
  out.assign(text_.substr(start, pos_ - start));
  return true;
}

// Takes either a bare string "Name" or an object {"Name": ...}. The object form counts a nesting
// level, which end_variant gives back.
bool Reader::begin_variant(std::string& name, bool& object_form) {
  object_form = false;
  if (failed_) return false;
  skip_white_space();
  switch (peek_byte()) {
    case -1: return fail_peek(kEofValue);
    case '"': ++pos_; return parse_string_body(name);
    case '{':
      if (!enter_nested()) return false;
      object_form = true;
      skip_white_space();
      if (peek_byte() < 0) return fail_peek(kEofValue);
      if (peek_byte() != '"') return fail_invalid_type("variant identifier");
      ++pos_;
      return parse_string_body(name);
    default: return fail_peek(kExpectedValue);
  }
}

// In the object form only null is accepted as the payload, and it must be followed by "}".
bool Reader::end_variant(bool object_form) {
  if (failed_) return false;
  if (!object_form) return true;
  if (!member_colon()) return false;
  skip_white_space();
  const int c = peek_byte();
  if (c < 0) return fail_peek(kEofValue);
  if (c != 'n') return fail_invalid_type("unit");
  ++pos_;
  if (!parse_ident("ull")) return false;
  skip_white_space();
  switch (peek_byte()) {
    case '}':
      ++pos_;
      --depth_;
      return true;
    case -1: return fail_here(kEofObject);
    default: return fail_here(kExpectedValue);
  }
}

// Only white space may follow the last value.
bool Reader::finish() {
  if (failed_) return false;
  skip_white_space();
  return pos_ >= text_.size() || fail_peek(kTrailingCharacters);
}

}  // namespace zorvanel::json
