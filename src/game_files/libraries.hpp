// The libraries of a version file, resolved for this system, and their download into the
// game folder's "libraries" folder. The same lists later form the class path.
//
// A library comes either with "downloads"."artifact" (its "path", its "url" through the
// mirror, its "sha1" and "size"), or as a maven coordinate group:artifact:version[:classifier] whose
// file is looked for under its own "url" or the vendor's library host, through the mirror.
// A library whose rules do not allow this system, or whose path could leave the
// "libraries" folder, is dropped.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_settings.hpp"
#include "result/result.hpp"
#include "game_files/version_file.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::game_files {

struct LibraryEntry {
  std::string name;                 // the library's "name", empty when it has none
  std::string path;                 // relative, "/"-separated, below "libraries"
  std::optional<std::string> url;   // the download URL after the mirror rewrite
  std::optional<std::string> sha1;  // "downloads"."artifact"."sha1", checked on download
  // "downloads"."artifact"."size": the most its download may bring.
  std::optional<std::uint64_t> size = std::nullopt;
  bool operator==(const LibraryEntry&) const = default;
};

// The libraries of a version file in file order; never fails. `os_name` as in rules_allow.
std::vector<LibraryEntry> resolve_libraries(const BuildSettings& settings, const VersionDocument& version,
                                            std::string_view os_name);
std::vector<LibraryEntry> resolve_libraries(const BuildSettings& settings, const VersionDocument& version);

// The relative path of a maven coordinate: a.b:c:1.0 -> a/b/c/1.0/c-1.0.jar,
// a.b:c:2:natives-windows -> a/b/c/2/c-2-natives-windows.jar (pieces beyond four ignored,
// missing ones empty).
std::string maven_path(std::string_view coordinate);

// Downloads, one after another, each library that is not present under `libraries_dir`,
// reporting stage "libs" at 96 + i/n with "[{label}] {name}". A library without URL, or
// whose download fails, is only a warning; the call fails only when a library's folder
// cannot be created (the I/O error's text).
asio::awaitable<Status> download_libraries(const Context& ctx, std::filesystem::path libraries_dir,
                                           std::vector<LibraryEntry> entries, std::string label);

}  // namespace zorvanel::game_files
