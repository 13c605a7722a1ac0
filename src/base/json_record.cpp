// The record layer over the reader: the failures of the record and enumeration rules, and
// documents split into their members or read with repeated keys collapsed.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_record.hpp"

namespace zorvanel::json {

bool Reader::fail_duplicate_field(std::string_view key) {
  return fail_here("duplicate field `" + std::string(key) + "`");
}

bool Reader::fail_missing_field(std::string_view key) { return fail_here("missing field `" + std::string(key) + "`"); }

// n is the position of the first missing required field: a three-field record given as [1,2] with
// its third field required reads "invalid length 2, expected struct Loader with 3 elements".
bool Reader::fail_invalid_length(std::size_t n, std::string_view record, std::size_t fields) {
  return fail_here("invalid length " + std::to_string(n) + ", expected " + std::string(record) + " with " +
                   std::to_string(fields) + " elements");
}

bool Reader::fail_unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  std::string message = "unknown variant `" + std::string(text) + "`, ";
  // The message depends on how many variants there are: none gives "there are no variants", one
  // "expected `a`", two "expected `a` or `b`", three or more "expected one of `a`, `b`, `c`".
  if (expected.empty()) {
    message += "there are no variants";
  } else if (expected.size() == 1) {
    message += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    message += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(expected[i]) + "`";
    }
  }
  return fail_here(std::move(message));
}

// Values are taken as raw text, so repeats nested inside a value stay as written; a top-level
// repeat is found by a linear search of the members gathered so far, and finish() rejects anything
// but white space after the object.
Result<std::vector<std::pair<std::string, std::string>>, Error> object_members(std::string_view text) {
  Reader r(text);
  std::vector<std::pair<std::string, std::string>> members;
  if (!r.begin_object("a map")) return fail(r.error());
  std::string key, value;
  for (;;) {
    bool has = false;
    if (!r.next_key(has, key)) return fail(r.error());
    if (!has) break;
    if (!r.read_raw(value)) return fail(r.error());
    bool replaced = false;
    for (auto& m : members) {
      if (m.first == key) {
        m.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) members.emplace_back(key, value);
  }
  if (!r.finish()) return fail(r.error());
  return members;
}

namespace {

// Writes the next value of `r` to `out` with each object's repeated keys collapsed onto
// their first place; `collapsed` tells whether any was. The reader's nesting limit bounds
// the recursion.
bool write_collapsed(Reader& r, std::string& out, bool& collapsed) {
  switch (r.peek()) {
    case Reader::Kind::Array: {
      if (!r.begin_array()) return false;
      out += '[';
      for (bool first = true;; first = false) {
        bool has = false;
        if (!r.next_element(has)) return false;
        if (!has) break;
        if (!first) out += ',';
        if (!write_collapsed(r, out, collapsed)) return false;
      }
      out += ']';
      return true;
    }
    case Reader::Kind::Object: {
      if (!r.begin_object()) return false;
      std::vector<std::pair<std::string, std::string>> members;
      std::unordered_map<std::string, std::size_t> place;
      std::string key;
      for (;;) {
        bool has = false;
        if (!r.next_key(has, key)) return false;
        if (!has) break;
        // Each value is written to its own string first, so that a later repeat of its key can
        // replace it whole.
        std::string value;
        if (!write_collapsed(r, value, collapsed)) return false;
        // try_emplace keeps the index of a key's first place; for {"a":1,"b":2,"a":3} the second
        // "a" overwrites slot 0, giving {"a":3,"b":2} and setting collapsed.
        auto [it, fresh] = place.try_emplace(key, members.size());
        if (fresh) {
          members.emplace_back(key, std::move(value));
        } else {
          members[it->second].second = std::move(value);
          collapsed = true;
        }
      }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        // Keys are quoted again from their decoded form, so this output may spell escapes
        // differently from the input.
        out += quote(members[i].first);
        out += ':';
        out += members[i].second;
      }
      out += '}';
      return true;
    }
    default: {
      std::string raw;
      if (!r.read_raw(raw)) return false;
      out += raw;
      return true;
    }
  }
}

}  // namespace

Result<std::string, Error> collapse_repeated_keys(std::string_view text) {
  Reader r(text);
  std::string out;
  bool collapsed = false;
  if (!write_collapsed(r, out, collapsed) || !r.finish()) return fail(r.error());
  // Without a repeat the input is handed back as received, keeping its white space and escapes;
  // out, which is compact, is used only when something collapsed.
  if (!collapsed) return std::string(text);
  return out;
}

}  // namespace zorvanel::json
