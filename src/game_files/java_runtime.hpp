// The Java runtime the game runs on: exactly the major version the manifest's "java"
// record asks for. A runtime counts only when running it with "-version" reports that
// major version; a file that merely exists is not enough. Looked for in this order:
//  1. the channel's managed runtime, game folder + jre/bin/<java executable>;
//  2. JAVA_HOME + bin/<java executable>;
//  3. each absolute PATH folder + <java executable> (empty and relative entries, which
//     would name the working folder or a folder below it, are passed over);
//  4. the system's runtime folders (see platform/game_runtime.hpp) whose entries are
//     named "-{M}" anywhere, or "jdk{M}", "jre{M}", "zulu{M}" at the start;
//  5. otherwise the manifest's runtime archive for this system (url_win on Windows,
//     url_linux here) is downloaded to cache/jre.tar.xz, checked against its SHA-256
//     before it is kept, unpacked into a staging folder in the game folder, its "jre"
//     moved into place once the unpack is complete, and probed as the managed runtime.
//     A runtime cut off part-way (a truncated archive, a full disk, a killed launch)
//     never stands at game folder + jre, so the next launch installs it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_files/step.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
class Runtime;
}

namespace zorvanel::game_files {

// folder + jre/bin/<java executable of this system>.
std::filesystem::path managed_java_path(const std::filesystem::path& folder);

// The major version in a "-version" output: the first line holding a quoted version whose
// first piece (up to "." or "_") is a number; 1.x gives x. Nothing when no line does.
std::optional<std::uint32_t> parse_java_major(std::string_view output);

// Runs `java` with "-version" and answers whether it reports `major`. A path that is not
// a file is refused without starting anything; a relative path is taken from the
// launcher's working folder. A candidate that has not answered (ended, its streams
// closed) within ctx.java_probe_deadline, or that writes more than 64 KiB, is killed
// with what it started and refused. Never fails.
asio::awaitable<bool> probe_java_version(const Context& ctx, std::filesystem::path java, std::uint32_t major);

// Whether a runtime folder's name matches the patterns for `major`.
bool java_folder_matches(std::string_view name, std::uint32_t major);

// Candidates below `install_folders` (entries in listing order) whose java executable
// exists; folders that cannot be listed are skipped.
std::vector<std::filesystem::path> find_system_java(std::uint32_t major,
                                                    const std::vector<std::filesystem::path>& install_folders);

// Where installed runtimes are looked for; java_lookup_from_environment() gives the
// system's own, tests their own.
struct JavaLookup {
  std::optional<std::string> java_home;
  std::optional<std::string> path;  // the PATH value as set
  std::vector<std::filesystem::path> install_folders;
};
JavaLookup java_lookup_from_environment();

// Unpacks the runtime archive (xz or gzip tar, told by its first bytes) into
// `destination`. A file of another kind fails with "JRE archive at {url} is neither xz
// nor gzip (magic=[..]); check manifest {field}". Blocking.
Status unpack_jre_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                          const std::string& url, std::string_view url_field);

// The staging folder of a runtime's unpack in the game folder (what an interrupted launch
// left there is removed before the next unpack), and where the runtime it replaces waits
// while the new one moves in.
inline constexpr std::string_view kJreStagingName = ".jre-unpack";
inline constexpr std::string_view kJreOldName = ".jre-old";

// Unpacks the runtime archive into the staging folder and, when that is complete and gave
// a "jre" folder, moves it to game_dir/jre in place of any runtime there. Nothing of a
// failed unpack stays. Errors as unpack_jre_archive's, or the system's for the moves.
// Blocking.
Status install_jre_archive(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                           const std::string& url, std::string_view url_field);

// Finds or installs the runtime and answers the java executable to run. Reports "java"
// 91.3 "Скачиваю JRE 21 (~30 MB)…" before a download (the driver reports 91.0).
asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(const Context& ctx, const Paths& paths,
                                                                   const manifest::Manifest& manifest);
asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(const Context& ctx, const Paths& paths,
                                                                   const manifest::Manifest& manifest,
                                                                   JavaLookup lookup);

}  // namespace zorvanel::game_files
