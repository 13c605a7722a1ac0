// The modpack sync: brings a channel's game folder in step with its verified manifest
// before every launch.
//
//  1. Creates "mods" in the game folder and the cache folder.
//  2. Counts the client mods (side both or client) already in place; when fewer than half
//     are, and the manifest has a bundle, fetches the bundle (kept as "bundle.tar.xz" in the
//     cache folder and reused while its digest matches; its body no longer than the
//     manifest's size) and unpacks it into the game folder.
//  3. Repairs every client mod that still does not match: four at a time, each installed
//     in manifest order, so that the progress steps, the first failure and what is in
//     place after it are those of one mod after another.
//  4. Removes the ".jar" files in "mods" that the manifest does not list as client mods.
//  5. Installs the extra files, refusing unsafe paths.
// Progress goes to the pages ("sync-progress" steps with the stages "bundle", "mods" and
// "extras", "task-progress" while the bundle downloads and unpacks); the first failure ends
// the sync with its text and nothing installed before it is rolled back.
//
// Each file is read once for the freshness count; the repair pass reads it again only when
// something may have changed it since (the bundle was unpacked, or a mod of the same name
// was just downloaded).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/shell_handle.hpp"
#include "base/download.hpp"
#include "result/result.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
struct Context;
struct Paths;
}  // namespace zorvanel

namespace zorvanel::sync {

inline constexpr std::string_view kBundleCacheName = "bundle.tar.xz";
inline constexpr float kBundleThreshold = 0.5f;
// The bundle download reports its progress each time more than this many new bytes have
// arrived.
inline constexpr std::uint64_t kBundleProgressStep = 262'144;
// How many mods the repair pass checks and downloads at once.
inline constexpr std::size_t kModsAtOnce = 4;

// The machine's cores, at most 8.
unsigned default_hash_jobs();

struct SyncOptions {
  // How many files the freshness count hashes at once. 1 checks them one after another;
  // any number gives the same count, records and first error.
  unsigned hash_jobs = default_hash_jobs();
};

// The Play pipeline's entry: the game folder and cache folder of `paths`, events to
// ctx.shell, blocking work on ctx.runtime, downloads with the download client.
asio::awaitable<Status> sync_modpack(const Context& ctx, const Paths& paths, const manifest::Manifest& manifest,
                                     SyncOptions options = {});

// The same with the folders and the event sink given.
asio::awaitable<Status> sync_modpack(const Context& ctx, EventSink& app, std::filesystem::path game_dir,
                                     std::filesystem::path cache_dir, const manifest::Manifest& manifest,
                                     SyncOptions options = {});

// The mods whose side is not server, in manifest order.
std::vector<const manifest::ModEntry*> collect_client_mods(const std::vector<manifest::ModEntry>& mods);

// Why a mod's filename is not a plain file name (empty, "." or "..", holding "/", "\", ":"
// or NUL), or nothing.
std::optional<std::string> check_mod_filename(std::string_view filename);

// Whether an extra file's path is refused: empty, holding ".." anywhere, ":" or NUL,
// starting with "/" or "\", or not a plain relative path.
bool is_unsafe_extra_path(std::string_view path);

// The progress of the bundle download to `app`: a "task-progress" event each time more
// than kBundleProgressStep new bytes have arrived since the last one, at downloaded /
// max(declared_size, 1) × 100 with "{:.1} / {:.1} MB", and the bar cleared once the body
// is complete.
download::ProgressReport bundle_download_progress(EventSink& app, std::uint64_t declared_size);

// Unpacks the cached bundle (an xz-compressed tar) into `dest`: files overwritten, their
// archive times kept, nothing written outside `dest`. Blocking.
Status unpack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& dest);

}  // namespace zorvanel::sync
