// Fuzz target for the strict JSON reader and the text helpers: no input may crash them, and
// what they accept must hold together (values re-read from their own texts, written strings
// read back unchanged, lossy text always valid UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace json = zorvanel::json;

namespace {

// A three-value enum read by its names through the enum spec, with a read_json overload so that
// Outer's "kind" member reaches the reader's enum path.
enum class Kind { A, B, C };
constexpr std::pair<std::string_view, Kind> kKinds[] = {{"a", Kind::A}, {"b", Kind::B}, {"c", Kind::C}};
constexpr json::EnumSpec<Kind> kKindSpec{kKinds};
bool read_json(json::Reader& r, Kind& v) { return r.read_enum(v, kKindSpec); }

struct Inner {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
};
// Only "note" is marked keep_default; "name" and "port" are not, so Inner has both kinds of field,
// and "port" is a 16-bit number.
constexpr json::Field<Inner> kInnerFields[] = {
    {"name", json::read_member<&Inner::name>},
    {"port", json::read_member<&Inner::port>},
    {"note", json::read_member<&Inner::note>, json::keep_default},
};
constexpr json::RecordSpec<Inner> kInnerSpec{"struct Inner", kInnerFields};
bool read_json(json::Reader& r, Inner& v) { return r.read_record(v, kInnerSpec); }

struct Outer {
  std::uint32_t schema = 0;
  std::int64_t at = 0;
  double ratio = 0;
  bool flag = false;
  Kind kind = Kind::A;
  std::vector<Inner> items;
  std::optional<Inner> extra;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
};
// Every field but "schema" is keep_default; the members span signed and unsigned widths, a double,
// a bool, the enum, a list and an optional of records, and a byte list.
constexpr json::Field<Outer> kOuterFields[] = {
    {"schema", json::read_member<&Outer::schema>},
    {"at", json::read_member<&Outer::at>, json::keep_default},
    {"ratio", json::read_member<&Outer::ratio>, json::keep_default},
    {"flag", json::read_member<&Outer::flag>, json::keep_default},
    {"kind", json::read_member<&Outer::kind>, json::keep_default},
    {"items", json::read_member<&Outer::items>, json::keep_default},
    {"extra", json::read_member<&Outer::extra>, json::keep_default},
    {"bytes", json::read_member<&Outer::bytes>, json::keep_default},
    {"size", json::read_member<&Outer::size>, json::keep_default},
};
constexpr json::RecordSpec<Outer> kOuterSpec{"struct Outer", kOuterFields};

// Aborts without a message, which libFuzzer treats as a crash, so it keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto outer = json::parse_record(text, kOuterSpec);
  // A refused record must say where and why.
  if (!outer) check(outer.error().has_position && !outer.error().message.empty());

  const auto members = json::object_members(text);
  if (members) {
    for (const auto& [key, value] : *members) {
      check(zorvanel::is_valid_utf8(key));
      json::Reader r(value);
      std::string again;
      // Each member's value, read raw, must give back exactly its own text, with nothing after it.
      check(r.read_raw(again) && again == value && r.finish());
      // The key written and read back is the same text.
      const std::string quoted = json::quote(key);
      json::Reader kr(quoted);
      std::string key_back;
      check(kr.read_string(key_back) && kr.finish() && key_back == key);
    }
  }

  {
    json::Reader r(text);
    std::string raw;
    // There is no finish() call here: the reader may stop after a leading value, so only the size
    // is bounded.
    if (r.read_raw(raw)) check(raw.size() <= text.size());
  }

  const std::string lossy = zorvanel::utf8_lossy(text);
  check(zorvanel::is_valid_utf8(lossy));
  // The lossy form equals the input exactly when the input is already valid UTF-8.
  check(zorvanel::is_valid_utf8(text) == (lossy == text));
  const std::string_view trimmed = zorvanel::trim_white_space(text);
  check(zorvanel::trim_white_space(trimmed) == trimmed);
  for (const auto piece : zorvanel::split_white_space(text)) check(!piece.empty());

  if (const auto decoded = zorvanel::encoding::base64_decode(text)) {
    // Only canonical base64 may decode: any text that decodes must be what the encoder writes for
    // those bytes.
    check(zorvanel::encoding::base64_encode(*decoded) == text);
  }
  if (const auto decoded = zorvanel::encoding::hex_decode(text)) {
    // Hex may decode either letter case, but the encoder writes lowercase: "AB" decodes to one
    // byte that encodes as "ab".
    check(zorvanel::encoding::hex_encode(*decoded) == zorvanel::ascii_lowercase(text));
  }
  return 0;
}
