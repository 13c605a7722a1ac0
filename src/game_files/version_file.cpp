/*
 * Reads the vendor's version files into generic JSON documents and answers lookups on them.
 * parse_version_file drives the launcher's strict json::Reader through read_document, which
 * rebuilds each value recursively. read_version_file runs file reading, a UTF-8 check and parsing
 * on the blocking pool. rules_allow and collect_version_arguments evaluate the files' rule lists
 * and argument entries, and their short overloads take the os name from the platform's game
 * runtime form. json_member and json_text are lookups that answer nothing for a wrong type, and
 * vanilla.cpp uses them as well.
 */
#include "game_files/version_file.hpp"

#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "platform/game_runtime.hpp"

namespace zorvanel::game_files {

using Json = nlohmann::json;

namespace {

// Builds the next value of `r` as a document. A repeated key takes its later value; the
// reader's nesting limit bounds the recursion.
bool read_document(json::Reader& r, Json& out) {
  using Kind = json::Reader::Kind;
  // Each case consumes exactly one value, so the caller's array or object loop resumes at the next
  // element or key.
  switch (r.peek()) {
    case Kind::Null: out = nullptr; return r.take_null();
    case Kind::Bool: {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = b;
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!r.read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::Number: {
      json::Reader::NumberValue n;
      if (!r.read_number_value(n)) return false;
      // Numbers keep the reader's own type (unsigned, signed or floating), so an unsigned integer
      // above the signed range is stored without conversion.
      switch (n.type) {
        case json::Reader::NumberValue::Type::U64: out = n.u; break;
        case json::Reader::NumberValue::Type::I64: out = n.i; break;
        case json::Reader::NumberValue::Type::F64: out = n.f; break;
      }
      return true;
    }
    case Kind::Array: {
      // The array is assigned before begin_array, so an empty array still ends as [] when
      // next_element reports no element at once.
      out = Json::array();
      if (!r.begin_array()) return false;
      for (;;) {
        bool has = false;
        if (!r.next_element(has)) return false;
        if (!has) return true;
        Json item;
        if (!read_document(r, item)) return false;
        out.push_back(std::move(item));
      }
    }
    case Kind::Object: {
      out = Json::object();
      if (!r.begin_object()) return false;
      std::string key;
      for (;;) {
        bool has = false;
        if (!r.next_key(has, key)) return false;
        if (!has) return true;
        Json value;
        if (!read_document(r, value)) return false;
        out[key] = std::move(value);
      }
    }
    default: return r.skip_value();  // fails, naming what is wrong
  }
}

}  // namespace

Result<VersionDocument> parse_version_file(std::string_view text) {
  // One strict reading builds the document, so its faults carry the launcher's usual texts
  // and the position where reading stopped.
  json::Reader reader(text);
  VersionDocument doc;
  // Both the value and reader.finish() must succeed; either failure reports the reader's error,
  // which carries the position.
  if (!read_document(reader, doc) || !reader.finish()) return fail(reader.error().display());
  return doc;
}

asio::awaitable<Result<VersionDocument>> read_version_file(Runtime& runtime, std::filesystem::path path) {
  auto work = [path]() -> Result<VersionDocument> {
    const std::string text = TRY(fs::read_text_file(path));
    // Encoding is checked between reading and parsing, so invalid bytes fail with this fixed text
    // rather than with a reader error.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return parse_version_file(text);
  };
  // The lambda holds its own copy of path; the Result of try_blocking is passed on unchanged.
  auto pending = runtime.try_blocking(std::move(work));
  co_return co_await std::move(pending);
}

bool rules_allow(const Json& rules, bool with_features, std::string_view os_name) {
  // Only the last rule that applies decides. Example:
  // [{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}] gives true for "linux",
  // where only the first rule applies, and false for "windows". A list in which no rule applies,
  // or a value that is not an array, gives false.
  bool allowed = false;
  if (!rules.is_array()) return false;
  for (const Json& rule : rules) {
    bool applies = true;
    if (rule.is_object()) {
      if (auto os = rule.find("os"); os != rule.end() && os->is_object()) {
        if (auto name = os->find("name"); name != os->end() && name->is_string()) {
          applies = name->get_ref<const std::string&>() == os_name;
        }
      }
      // This comes after the os test and overrides it, so a rule with "features" is skipped even
      // when its os matches.
      if (with_features && rule.contains("features")) applies = false;
    }
    if (!applies) continue;
    bool allow = true;
    if (rule.is_object()) {
      if (auto action = rule.find("action"); action != rule.end() && action->is_string()) {
        allow = action->get_ref<const std::string&>() == "allow";
      }
    }
    allowed = allow;
  }
  return allowed;
}

bool rules_allow(const Json& rules, bool with_features) {
  return rules_allow(rules, with_features, platform::game_runtime_form().os_name);
}

// Items of a list that are not text, and values that are neither text nor a list, add nothing.
void push_argument_value(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
}

std::vector<std::string> collect_version_arguments(const VersionDocument& version, std::string_view key,
                                                   std::string_view os_name) {
  std::vector<std::string> out;
  const Json* list = nullptr;
  // Only an "arguments"."<key>" array counts as the new form; when it exists, "minecraftArguments"
  // is ignored even if the array yields nothing.
  if (version.is_object()) {
    if (auto args = version.find("arguments"); args != version.end() && args->is_object()) {
      if (auto it = args->find(std::string(key)); it != args->end() && it->is_array()) list = &*it;
    }
  }
  if (list) {
    for (const Json& entry : *list) {
      if (entry.is_string()) {
        out.push_back(entry.get<std::string>());
      } else if (entry.is_object()) {
        auto rules = entry.find("rules");
        // Rules that are missing or not an array keep the entry. A rule with "features" never
        // applies here, so an entry guarded only by such a rule is dropped, because no rule
        // applied.
        if (rules != entry.end() && rules->is_array() && !rules_allow(*rules, true, os_name)) continue;
        if (auto value = entry.find("value"); value != entry.end()) push_argument_value(*value, out);
      }
    }
    return out;
  }
  if (version.is_object()) {
    if (auto legacy = version.find("minecraftArguments"); legacy != version.end() && legacy->is_string()) {
      // The legacy string has no split between jvm and game, so both keys get the same words, with
      // no rule filtering.
      for (std::string_view word : split_white_space(legacy->get_ref<const std::string&>())) out.emplace_back(word);
    }
  }
  return out;
}

std::vector<std::string> collect_version_arguments(const VersionDocument& version, std::string_view key) {
  return collect_version_arguments(version, key, platform::game_runtime_form().os_name);
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_text(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool safe_relative_path(std::string_view path) {
  // A leading "/" or "\" marks a root; a ":" anywhere rules out drive prefixes such as "C:".
  if (path.empty() || is_separator(path.front())) return false;
  if (path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Walks the parts between separators; start <= size lets the last part, which may be empty, be
  // checked too. Example: "a/../b" gives "a", "..", "b" and fails; "a/b/" gives "a", "b", "" and
  // passes, and start ends at size + 1.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// With every separator refused, an accepted name is always a single path component under its
// parent.
bool safe_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (is_separator(c) || c == ':' || c == '\0') return false;
  }
  return true;
}

}  // namespace zorvanel::game_files
