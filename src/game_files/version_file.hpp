// The vendor's version files: the loader's (NeoForge) and the vanilla one it inherits
// from. They are the vendor's JSON, not records of ours: they are read as a document and
// only looked up by key, and a missing or mistyped key only contributes nothing. Their
// argument lists and libraries are filtered by rule lists evaluated for this system
// (os name "windows" on Windows, "linux" here).
//
// Names taken from these files become paths in the game folder; safe_relative_path() and
// safe_folder_name() tell the ones that cannot leave it.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace zorvanel {
class Runtime;
}

namespace zorvanel::game_files {

using VersionDocument = nlohmann::json;

// Reads a version file's text as JSON. The error is the JSON reader's text with its
// position ("expected value at line 1 column 1").
Result<VersionDocument> parse_version_file(std::string_view text);

// Reads and parses a file on the run time's blocking pool. A file that cannot be read, or
// is not UTF-8, fails with the I/O error's text; a parse failure with the reader's.
asio::awaitable<Result<VersionDocument>> read_version_file(Runtime& runtime, std::filesystem::path path);

// A rule list's verdict: each rule that applies sets the verdict to its action ("allow",
// also when the action is missing or not a text; anything else forbids); an empty list
// forbids. A rule with a text "os"."name" applies only when it equals `os_name`. With
// `with_features` (argument entries), a rule carrying a "features" key never applies.
bool rules_allow(const nlohmann::json& rules, bool with_features, std::string_view os_name);
bool rules_allow(const nlohmann::json& rules, bool with_features);  // for this system

// The argument texts of "arguments"."jvm" or "arguments"."game" (key "jvm" or "game") in
// file order, templates such as "${classpath}" left in place; without such a list, the
// words of "minecraftArguments" for either key.
std::vector<std::string> collect_version_arguments(const VersionDocument& version, std::string_view key,
                                                   std::string_view os_name);
std::vector<std::string> collect_version_arguments(const VersionDocument& version, std::string_view key);
// Appends an argument entry's "value": a text, or each text of a list.
void push_argument_value(const nlohmann::json& value, std::vector<std::string>& out);

// Lookups by key that answer nothing for a missing key or a value that is not an object.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);
// The member's text, when it is a JSON string.
std::optional<std::string> json_text(const nlohmann::json& object, std::string_view key);

// A relative path below a folder: not empty, no root, no drive, no ".." part, no ":" and
// no NUL anywhere; "/" and "\" both separate.
bool safe_relative_path(std::string_view path);
// One folder or file name: not empty, not "." or "..", no separator, ":" or NUL.
bool safe_folder_name(std::string_view name);

}  // namespace zorvanel::game_files
