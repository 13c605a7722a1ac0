// Strict JSON records. Every document the launcher reads (settings, profile, session, API
// replies, manifest, update feed, command arguments) follows one rule set:
//  - keys are compared byte for byte; keys a record does not name are skipped (their value
//    must still be well-formed JSON);
//  - a key met twice in one object fails with "duplicate field `{key}`" at the second one;
//  - after the object ends, the first missing required key in declared order fails with
//    "missing field `{key}`"; other missing keys take their default;
//  - a record may also come as an array of its values in declared order; a short array
//    fails with "invalid length {n}, expected {length text}" (n: position of the first
//    required field not given), a long one with "trailing characters";
//  - numbers are typed strictly: no fraction or exponent for integers, ranges checked
//    ("invalid value: integer `-1`, expected u64"), nothing is converted from strings;
//  - an enumeration is a string naming a variant, or an object holding one member whose key
//    names it and whose value is null: "unknown variant `x`, expected one of `a`, `b`, `c`";
//  - no byte-order mark, only white space (space, tab, line feed, carriage return) after the
//    document;
//  - messages read like "invalid type: string \"x\", expected u32" and carry the position
//    where reading stopped: "... at line {} column {}" (line from 1, column in bytes since
//    the last line feed).
// Records are described once by a field table that both the object and the array form use;
// json_record_impl.hpp shows one. Writers keep the order in which the caller writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::json {

struct Error {
  std::string message;  // without the position
  std::size_t line = 0;
  std::size_t column = 0;
  bool has_position = false;

  // message + " at line {line} column {column}" when positioned.
  std::string display() const;
};

class Reader;

// One field of a record: its key, how to read its value into the record, and what a
// missing field becomes (nullptr: the field is required; keep_default: the default record's
// value). read_member<&Rec::member> reads a member by its type.
template <class Rec>
struct Field {
  std::string_view key;
  bool (*read)(Reader&, Rec&);
  void (*when_missing)(Rec&) = nullptr;
};

template <class Rec>
struct RecordSpec {
  // e.g. "struct Manifest"; a short array form fails with "{expecting} with {N} elements",
  // N the number of fields.
  std::string_view expecting;
  std::span<const Field<Rec>> fields;
};

// An enumeration read from its text, or from an object {"text": null}.
template <class E>
struct EnumSpec {
  std::span<const std::pair<std::string_view, E>> variants;  // in table order
};

// A pull reader over one JSON text. Every read_* consumes one value (after white space)
// and answers false with error() set on failure; after a failure the reader is spent: every
// further call answers false and keeps the first error. The text must outlive the reader.
//
// Expectation texts of the primitives (in "invalid type: {found}, expected {expectation}"):
// "a string", "a boolean", "u8", "u16", "u32", "u64", "i64", "f64"; lists "a sequence",
// maps "a map", records their own text ("struct Manifest"), enumerations "variant identifier".
// Nesting deeper than 127 arrays/objects fails with "recursion limit exceeded".
class Reader {
 public:
  explicit Reader(std::string_view text);
  explicit Reader(const char* text) : Reader(std::string_view(text)) {}
  // The reader keeps a view of the text: a temporary string would leave it dangling.
  explicit Reader(std::string&&) = delete;

  // A JSON string, escapes decoded (surrogate pairs included), checked to be UTF-8.
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  // Integers: no fraction, no exponent; out of range fails with "invalid value".
  bool read_u8(std::uint8_t& out);
  bool read_u16(std::uint16_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  // Any JSON number.
  bool read_f64(double& out);
  // Any JSON number as what its text is: a whole number that fits u64 (not negative) or
  // i64 (negative) as that, anything else ("-0", fractions, exponents, larger whole
  // numbers) as f64. Beyond the range of f64 fails with "number out of range".
  struct NumberValue {
    enum class Type { U64, I64, F64 } type = Type::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  bool read_number_value(NumberValue& out);

  // Consumes a JSON null when one comes next and answers true; otherwise consumes nothing
  // and answers false (also when the null is misspelt: then failed() is set).
  bool take_null();
  // Skips one well-formed value of any kind.
  bool skip_value();
  // Reads one well-formed value and gives its exact text (for values passed on as received).
  bool read_raw(std::string& out);

  // A JSON array; each element is read by read_element(Reader&, T&) into a fresh T{}.
  // `out` is replaced.
  template <class T, class ReadElement>
  bool read_list(std::vector<T>& out, ReadElement&& read_element);

  // A JSON object with any keys (a map); on_member(Reader&, std::string&& key) reads each
  // value. A repeated key is handed over again; what that means is the caller's choice.
  template <class OnMember>
  bool read_map(OnMember&& on_member);

  // A record by its field table, from an object or from an array of its values. `out`
  // should start as a default record: missing fields are left to their when_missing.
  template <class Rec>
  bool read_record(Rec& out, const RecordSpec<Rec>& spec);

  // An enumeration: a string naming a variant, or an object {"variant": null}.
  template <class E>
  bool read_enum(E& out, const EnumSpec<E>& spec);

  // Only white space may remain; anything else fails with "trailing characters".
  bool finish();

  const Error& error() const { return error_; }
  bool failed() const { return failed_; }

  // ---- Low-level pieces the templates above are built from, for readers of their own.
  enum class Kind { End, Null, Bool, Number, String, Array, Object, Invalid };
  Kind peek();  // kind of the next value after white space; consumes only white space

  // Consumes "[" (or "{"); another kind of value fails with "invalid type: ..., expected
  // {expected}". Entering counts one level against the nesting limit.
  bool begin_array(std::string_view expected = "a sequence");
  // After "[" or an element: answers has_element=false when "]" closes the array (and
  // consumes it), true when an element follows (after "," if not the first).
  bool next_element(bool& has_element);
  // After the last element a record wants: "]" must follow (consumed), else
  // "trailing characters" ("trailing comma" for ",]").
  bool end_array();
  bool begin_object(std::string_view expected = "a map");
  // After "{" or a member's value: "}" (consumed, has_key=false) or the next key and ":".
  bool next_key(bool& has_key, std::string& key);
  // The same in two steps: the key alone, then the ":" after it.
  bool next_member_name(bool& has_key, std::string& key);
  bool member_colon();

  // Failing: each sets error() (first failure wins) and answers false.
  bool fail_invalid_type(std::string_view expected);  // describes (and consumes) the next value
  bool fail_message(std::string message);             // positioned where reading stands
  bool fail_duplicate_field(std::string_view key);    // "duplicate field `{key}`"
  bool fail_missing_field(std::string_view key);      // "missing field `{key}`"
  // "invalid length {n}, expected {record} with {fields} elements"
  bool fail_invalid_length(std::size_t n, std::string_view record, std::size_t fields);
  bool fail_unknown_variant(std::string_view text, std::span<const std::string_view> expected);

  // Pieces of read_enum: the variant's name (from "..." or from {"...": ), then the rest
  // (": null }" in the object form).
  bool begin_variant(std::string& name, bool& object_form);
  bool end_variant(bool object_form);

 private:
  struct Number;
  struct NumberSyntax;
  int peek_byte() const;
  void skip_white_space();
  char previous_token_byte() const;
  bool fail_at(std::string message, std::size_t index);
  bool fail_here(std::string message);
  bool fail_peek(std::string message);
  bool parse_ident(std::string_view rest);
  bool parse_string_body(std::string& out);
  bool parse_escape(std::string& out);
  bool decode_hex4(std::uint32_t& value);
  bool parse_number(Number& n, bool convert);
  bool scan_integer_part(NumberSyntax& s);
  bool scan_fraction(NumberSyntax& s);
  bool scan_exponent(NumberSyntax& s);
  static void convert_integer(const NumberSyntax& s, Number& n);
  bool convert_float(const NumberSyntax& s, Number& n);
  bool read_number(Number& n, std::string_view expected);
  template <class U>
  bool read_unsigned(U& out, std::string_view expected);
  bool enter_nested();
  bool callback_failed();  // a reading callback answered false: keep its error or name one

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

// Reads a whole document as one record (white space allowed around it).
template <class Rec>
Result<Rec, Error> parse_record(std::string_view text, const RecordSpec<Rec>& spec);

// Reads a whole document as one value of type T by read_value (see json_record_impl.hpp).
template <class T>
Result<T, Error> parse_document(std::string_view text);

// Splits a JSON object into its members as exact value texts, in document order, for
// readers that look values up by key (command arguments). A repeated key keeps its first
// place and takes the later value, as an already parsed object would hold it.
Result<std::vector<std::pair<std::string, std::string>>, Error> object_members(std::string_view text);

// One JSON value written so that each object holds each key once: a repeated key keeps
// its first place and takes its later value, as an already parsed object would hold it.
// The text comes back unchanged when no object repeats a key, so that a reader's positions
// still point into it.
Result<std::string, Error> collapse_repeated_keys(std::string_view text);

// Shortest text that reads back as the same number, always with a fraction or an exponent
// ("5.0", "91.3", "1e20", "1e-7"); not finite: "null".
std::string format_f32(float v);
std::string format_f64(double v);

// ---- Writers ---------------------------------------------------------------------------

// Writes JSON in the order the caller gives: compact, or pretty with two-space indent
// ("key": value, one member per line, no line break after the last brace).
class Writer {
 public:
  explicit Writer(bool pretty = false);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& i64(std::int64_t v);
  Writer& u64(std::uint64_t v);
  // Shortest text that reads back as the same 32-bit float, always with a fraction or
  // exponent ("5.0", "91.3", "-1.0"); not finite: null.
  Writer& f32(float v);
  Writer& f64(double v);
  // A complete JSON value, inserted as it is.
  Writer& raw(std::string_view json_value);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  bool pretty_;
  std::string out_;
  struct Level {
    bool object;
    std::size_t count;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// A JSON string literal with the usual escapes (quotes included): \" \\ \b \f \n \r \t,
// other control characters as \u00xx; everything else as it is, "/" and non-ASCII included.
// Ill-formed UTF-8 is written as U+FFFD, so that what is written always reads back.
std::string quote(std::string_view s);

}  // namespace zorvanel::json

#include "base/json_record_impl.hpp"
