/*
 * Turns a version file's "libraries" list into LibraryEntry records for one system and fetches the
 * missing ones below the libraries folder. resolve_libraries drops entries whose rules refuse the
 * system. It takes an artifact's own path, URL, SHA-1 and size, or else derives the path through
 * maven_path and builds the URL from the library's "url" or the library host. Each URL goes
 * through the mirror rewrite. download_libraries walks the result in order, skipping files already
 * present.
 */
#include "game_files/libraries.hpp"

#include <system_error>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/progress_steps.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "game_files/detail/download.hpp"
#include "mirror/mirror.hpp"
#include "platform/game_runtime.hpp"

namespace zorvanel::game_files {
namespace {

using Json = nlohmann::json;

const log::Logger kLog{"launch"};

// Lets a base URL and a relative path be joined with exactly one "/" however many slashes the base
// ended with.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string maven_path(std::string_view coordinate) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = coordinate.find(':', start);
    // When no colon is left, npos as the count takes the rest of the text, and the loop always
    // pushes before it breaks, so pieces[0] exists even for an empty coordinate.
    pieces.push_back(coordinate.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const std::string_view artifact = pieces.size() > 1 ? pieces[1] : std::string_view{};
  const std::string_view version = pieces.size() > 2 ? pieces[2] : std::string_view{};
  std::string group(pieces[0]);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  // Example: "a.b:c:1.0" gives pieces a.b, c, 1.0, so group "a/b" and file "c-1.0.jar", giving
  // "a/b/c/1.0/c-1.0.jar".
  std::string file = std::string(artifact) + "-" + std::string(version);
  if (pieces.size() > 3) file += "-" + std::string(pieces[3]);
  file += ".jar";
  return group + "/" + std::string(artifact) + "/" + std::string(version) + "/" + file;
}

std::vector<LibraryEntry> resolve_libraries(const BuildSettings& settings, const VersionDocument& version,
                                            std::string_view os_name) {
  std::vector<LibraryEntry> out;
  const Json* libraries = json_member(version, "libraries");
  if (!libraries || !libraries->is_array()) return out;
  for (const Json& library : *libraries) {
    if (const Json* rules = json_member(library, "rules");
        rules && rules->is_array() && !rules_allow(*rules, false, os_name)) {
      continue;
    }
    const std::optional<std::string> name = json_text(library, "name");
    LibraryEntry entry;
    entry.name = name.value_or("");

    const Json* downloads = json_member(library, "downloads");
    const Json* artifact = downloads ? json_member(*downloads, "artifact") : nullptr;
    if (artifact) {
      std::optional<std::string> path = json_text(*artifact, "path");
      // With an artifact present, a missing or empty path drops the library; there is no fallback
      // to the maven coordinate.
      if (!path || path->empty()) continue;
      entry.path = std::move(*path);
      if (auto url = json_text(*artifact, "url")) entry.url = mirror::mirror_url(settings, *url);
      entry.sha1 = json_text(*artifact, "sha1");
      if (const Json* size = json_member(*artifact, "size"); size && size->is_number_unsigned()) {
        entry.size = size->get<std::uint64_t>();
      }
    } else {
      if (!name) continue;
      entry.path = maven_path(*name);
      std::string base = json_text(library, "url").value_or("https://" + settings.mirrored_hosts.libraries + "/");
      base = without_trailing_slashes(std::move(base)) + "/";
      base = without_trailing_slashes(mirror::mirror_url(settings, base));
      entry.url = base + "/" + entry.path;
    }
    // Checked after both branches, so derived maven paths are filtered too.
    if (!safe_relative_path(entry.path)) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<LibraryEntry> resolve_libraries(const BuildSettings& settings, const VersionDocument& version) {
  return resolve_libraries(settings, version, platform::game_runtime_form().os_name);
}

asio::awaitable<Status> download_libraries(const Context& ctx, std::filesystem::path libraries_dir,
                                           std::vector<LibraryEntry> entries, std::string label) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LibraryEntry& entry = entries[i];
    const std::filesystem::path target = libraries_dir / path_from_text(entry.path).make_preferred();
    // Presence alone counts; an existing file is not checked against its SHA-1 or size.
    if (fs::is_present(target)) continue;
    std::error_code ec;
    // The folder is made before the URL check, so a library without URL still gets its folder, and
    // a failure here ends the whole call.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) co_return Status(fail(fs::error_text(ec)));
    if (!entry.url || entry.url->empty()) {
      kLog.warn("no url, skipping", {{"lib", entry.name}});
      continue;
    }
    emit_progress(ctx.shell, steps::kLibrary.at(i, entries.size()), label, entry.name);
    auto done_op = download_to_part(ctx, *entry.url, target, sha1_check(entry.sha1), {}, entry.size);
    auto done = co_await std::move(done_op);
    // A failed download is only logged; the loop goes on to the next library.
    if (!done) kLog.warn("lib download failed", {{"lib", entry.name}, {"url", *entry.url}, {"e", done.error()}});
  }
  co_return Status{};
}

}  // namespace zorvanel::game_files
