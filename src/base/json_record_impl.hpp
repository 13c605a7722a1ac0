// Template part of the strict JSON record reader (included by json_record.hpp).
//
// Besides the Reader templates this offers read_value, one overload per readable type, so
// that field tables stay short:
//   - std::string, bool, std::uint8_t/16/32/64, std::int64_t, double: the primitives;
//   - std::optional<T>: JSON null reads as absent, anything else as a T;
//   - std::vector<T>: a list of T;
//   - std::map<std::string, T>: an object with any keys; a repeated key keeps the later value;
//   - any other type: a function `bool read_json(json::Reader&, T&)` found next to the type
//     (argument-dependent lookup), which records and enumerations provide.
// read_member<&Rec::member> is a Field reader for one member, keep_default a when_missing
// that leaves the member as the default record has it:
//
//   constexpr json::Field<Loader> loader_fields[] = {
//       {"kind", json::read_member<&Loader::kind>},
//       {"version", json::read_member<&Loader::version>},
//       {"note", json::read_member<&Loader::note>, json::keep_default},
//   };
//   constexpr json::RecordSpec<Loader> loader_spec{"struct Loader", loader_fields};
//   bool read_json(json::Reader& r, Loader& v) { return r.read_record(v, loader_spec); }
#pragma once

#include <map>
#include <optional>
#include <type_traits>

namespace zorvanel::json {

inline bool read_value(Reader& r, std::string& v) { return r.read_string(v); }
inline bool read_value(Reader& r, bool& v) { return r.read_bool(v); }
inline bool read_value(Reader& r, std::uint8_t& v) { return r.read_u8(v); }
inline bool read_value(Reader& r, std::uint16_t& v) { return r.read_u16(v); }
inline bool read_value(Reader& r, std::uint32_t& v) { return r.read_u32(v); }
inline bool read_value(Reader& r, std::uint64_t& v) { return r.read_u64(v); }
inline bool read_value(Reader& r, std::int64_t& v) { return r.read_i64(v); }
inline bool read_value(Reader& r, double& v) { return r.read_f64(v); }

template <class T>
bool read_value(Reader& r, std::vector<T>& v);
template <class T>
bool read_value(Reader& r, std::map<std::string, T>& v);

template <class T>
bool read_value(Reader& r, std::optional<T>& v) {
  if (r.take_null()) {
    v.reset();
    return true;
  }
  if (r.failed()) return false;
  T value{};
  if (!read_value(r, value)) return false;
  v = std::move(value);
  return true;
}

template <class T>
bool read_value(Reader& r, std::vector<T>& v) {
  return r.read_list(v, [](Reader& rr, T& element) { return read_value(rr, element); });
}

template <class T>
bool read_value(Reader& r, std::map<std::string, T>& v) {
  v.clear();
  return r.read_map([&v](Reader& rr, std::string&& key) {
    T value{};
    if (!read_value(rr, value)) return false;
    v.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

// Types of the caller's own: records and enumerations.
template <class T>
auto read_value(Reader& r, T& v) -> decltype(read_json(r, v)) {
  return read_json(r, v);
}

namespace detail {
template <class M>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Record = C;
};
}  // namespace detail

// A Field reader that reads one member by read_value.
template <auto Member>
bool read_member(Reader& r, typename detail::MemberPointer<decltype(Member)>::Record& rec) {
  return read_value(r, rec.*Member);
}

// A when_missing that leaves the member as it is (the default record's value).
template <class Rec>
void keep_default(Rec&) {}

template <class T, class ReadElement>
bool Reader::read_list(std::vector<T>& out, ReadElement&& read_element) {
  if (!begin_array("a sequence")) return false;
  out.clear();
  for (;;) {
    bool has = false;
    if (!next_element(has)) return false;
    if (!has) return true;
    T element{};
    if (!read_element(*this, element) || failed_) return callback_failed();
    out.push_back(std::move(element));
  }
}

template <class OnMember>
bool Reader::read_map(OnMember&& on_member) {
  if (!begin_object("a map")) return false;
  std::string key;
  for (;;) {
    bool has = false;
    if (!next_key(has, key)) return false;
    if (!has) return true;
    if (!on_member(*this, std::move(key)) || failed_) return callback_failed();
  }
}

template <class Rec>
bool Reader::read_record(Rec& out, const RecordSpec<Rec>& spec) {
  const auto& fields = spec.fields;
  const std::size_t n = fields.size();
  const auto read_field = [&](std::size_t i) { return (fields[i].read(*this, out) && !failed_) || callback_failed(); };
  switch (peek()) {
    case Kind::Object: {
      if (!begin_object(spec.expecting)) return false;
      std::vector<bool> seen(n, false);
      std::string key;
      for (;;) {
        bool has = false;
        if (!next_member_name(has, key)) return false;
        if (!has) break;
        std::size_t i = 0;
        while (i < n && fields[i].key != key) ++i;
        if (i == n) {
          if (!member_colon() || !skip_value()) return false;
          continue;
        }
        if (seen[i]) return fail_duplicate_field(fields[i].key);
        seen[i] = true;
        if (!member_colon() || !read_field(i)) return false;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        if (!fields[i].when_missing) return fail_missing_field(fields[i].key);
        fields[i].when_missing(out);
      }
      return true;
    }
    case Kind::Array: {
      if (!begin_array(spec.expecting)) return false;
      std::size_t filled = 0;
      bool closed = false;
      while (filled < n) {
        if (!next_element(closed)) return false;
        closed = !closed;
        if (closed) break;
        if (!read_field(filled)) return false;
        ++filled;
      }
      for (std::size_t i = filled; i < n; ++i) {
        if (!fields[i].when_missing) return fail_invalid_length(i, spec.expecting, n);
        fields[i].when_missing(out);
      }
      return closed || end_array();
    }
    default: return fail_invalid_type(spec.expecting);
  }
}

template <class E>
bool Reader::read_enum(E& out, const EnumSpec<E>& spec) {
  std::string name;
  bool object_form = false;
  if (!begin_variant(name, object_form)) return false;
  const auto& variants = spec.variants;
  std::size_t i = 0;
  while (i < variants.size() && variants[i].first != name) ++i;
  if (i == variants.size()) {
    std::vector<std::string_view> names;
    names.reserve(variants.size());
    for (const auto& v : variants) names.push_back(v.first);
    return fail_unknown_variant(name, names);
  }
  if (!end_variant(object_form)) return false;
  out = variants[i].second;
  return true;
}

template <class Rec>
Result<Rec, Error> parse_record(std::string_view text, const RecordSpec<Rec>& spec) {
  Reader r(text);
  Rec rec{};
  if (!r.read_record(rec, spec) || !r.finish()) return fail(r.error());
  return rec;
}

template <class T>
Result<T, Error> parse_document(std::string_view text) {
  Reader r(text);
  T value{};
  if (!read_value(r, value) || !r.finish()) {
    if (!r.failed()) r.fail_message("invalid value");
    return fail(r.error());
  }
  return value;
}

}  // namespace zorvanel::json
