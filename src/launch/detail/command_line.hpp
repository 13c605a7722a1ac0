// The game's command line: the Java runtime (or the player's wrapper command in front of
// it), the JVM arguments of the two version files, the heap, the join ticket as the
// system properties "-Dzorv.ticket" and "-Dzorv.ticketFile", the manifest's and the
// player's extra JVM arguments, the main class, the game arguments and the server to join
// ("--quickPlayMultiplayer" host:port). The result is an argument vector: nothing of it
// ever goes through a shell, and the player's texts are split at white space only (quotes
// mean nothing).
//
// The command line holds the join ticket, a secret: never log it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/profile.hpp"
#include "core/paths.hpp"
#include "result/result.hpp"
#include "game_files/libraries.hpp"
#include "launch/detail/ticket_file.hpp"
#include "game_files/version_file.hpp"
#include "manifest/manifest.hpp"
#include "platform/process.hpp"

namespace zorvanel::launch {

using game_files::LibraryEntry;
using game_files::VersionDocument;

inline constexpr std::string_view kMainClassMissingText = "mainClass not found";

// The values of the argument templates ("${auth_player_name}", "${classpath}", ...).
struct PlaceholderValues {
  std::string player_name;
  std::string player_uuid;
  std::string version_name;  // the loader id, "neoforge-" + loader version
  std::string game_directory;
  std::string assets_root;
  std::string assets_index_name;
  std::string natives_directory;
  std::string classpath;
  std::string library_directory;
  std::string classpath_separator;
  std::string launcher_version;  // the running launcher's, a build setting
};

// Every template of the table replaced, one after another in the table's order, each
// over the text the previous one produced; any other text stays byte for byte.
std::string substitute_placeholders(std::string_view argument, const PlaceholderValues& values);

// The offline-mode UUID of a player name: the MD5 of "OfflinePlayer:" + name with the
// version-3 and RFC 4122 variant bits, as 8-4-4-4-12 lower-case hex digits.
std::string offline_player_uuid(std::string_view name);

// Appends `library` to `class_path` unless a path of the same text is already in it
// (`taken` holds those texts; exact comparison). The first occurrence keeps its place.
void add_classpath_entry(const std::filesystem::path& library, std::set<std::string>& taken,
                         std::vector<std::filesystem::path>& class_path);

// The merge of one argument kind of the two version files: the loader's list, or the
// vanilla list when the loader's is empty, followed by each vanilla text not yet in the
// result (texts compared raw, before substitution).
std::vector<std::string> merge_version_arguments(std::vector<std::string> loader,
                                                 const std::vector<std::string>& vanilla);

// The heap in MiB: the settings' fixed heap when it is at least 1024, else `automatic`.
std::uint64_t choose_heap_mb(std::optional<std::uint32_t> fixed_heap_mb, std::uint64_t automatic);

// What the game preparation has gathered for the command line.
struct LaunchInputs {
  const Paths& paths;
  const manifest::Manifest& manifest;
  const api_client::Session& session;  // nickname: the player; session_token: the join ticket
  std::filesystem::path java;
  std::string vanilla_id;
  const VersionDocument& loader_version;
  const VersionDocument& vanilla_version;
  const std::vector<LibraryEntry>& vanilla_libraries;
  const std::vector<LibraryEntry>& loader_libraries;
  std::optional<std::uint16_t> tunnel_port;  // present while the local TLS tunnel runs
  std::string launcher_version;              // the running launcher's, a build setting
};

// The game's process: program, arguments in order, the game folder as working folder,
// output piped. Reads "settings.json" (wrapper, extra JVM arguments, heap) and the memory
// status afresh, and writes the ticket file (a failed write is a warning). Fails with
// "mainClass not found", before any side effect, when neither version file names one.
Result<platform::ProcessSpec> build_launch_command(const LaunchInputs& inputs);

}  // namespace zorvanel::launch
