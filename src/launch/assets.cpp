/*
 * Brings the game's assets up to date: it makes the index and object folders, downloads the asset
 * index named by the vanilla version file if absent, reads it, and collects each distinct object
 * hash. Objects already on disk are skipped, and the rest are fetched in parallel through the
 * mirror, at most kAssetDownloadsAtOnce at a time, with progress reported as jobs finish. Object
 * folders are made before any job starts, and a failed object is only logged, so the step succeeds
 * once every object has been tried.
 */
#include "launch/detail/assets.hpp"

#include <atomic>
#include <set>
#include <stop_token>
#include <system_error>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/progress_steps.hpp"
#include "base/bounded_jobs.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "launch/detail/download.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::launch {
namespace {

using Json = nlohmann::json;

const log::Logger kLog{"launch"};

struct MissingAsset {
  std::string hash;
  std::filesystem::path target;
};

// A hash qualifies only as a JSON string of at least two ASCII letters or digits, because its
// first two characters name the object's folder and its text becomes a file name, so no separator
// or dot can reach the path.
bool usable_hash(const Json* hash) {
  if (!hash || !hash->is_string()) return false;
  const std::string& text = hash->get_ref<const std::string&>();
  if (text.size() < 2) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The id becomes a file name, so a slash, backslash, colon or NUL is refused.
bool usable_index_id(const std::string& id) {
  return id.find_first_of("/\\:") == std::string::npos && id.find('\0') == std::string::npos;
}

// One missing object, on a thread of the blocking pool: its folder was made beforehand (a
// failure there is seen here), the body goes through its part file and must have the
// object's SHA-1. A failure is only logged.
Status fetch_object(const http::Client& client, const BuildSettings& settings, const MissingAsset& asset,
                    const std::stop_token& stop) {
  http::AbortSignal abort;
  // When the job's stop token is requested, the abort signal cancels the running download.
  const std::stop_callback on_stop(stop, [&abort] { abort.abort(); });
  Status done = download_to_part_blocking(client, asset_object_url(settings, asset.hash), asset.target,
                                          download::DigestCheck{crypto::DigestKind::Sha1, asset.hash}, {}, &abort);
  if (!done) kLog.warn("asset failed", {{"asset", asset.hash}, {"error", done.error()}});
  return done;
}

// Each object's folder once, before the downloads; a failure is seen by the download.
void make_object_folders(const std::vector<MissingAsset>& missing) {
  std::set<std::filesystem::path> folders;
  // Many objects share a two-character folder, and the set creates each folder once.
  for (const MissingAsset& asset : missing) folders.insert(asset.target.parent_path());
  for (const std::filesystem::path& folder : folders) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
}

}  // namespace

std::string asset_object_url(const BuildSettings& settings, std::string_view hash) {
  // For example, hash "ab12..." gives mirror base + "/" + assets host + "/ab/ab12...".
  return mirror::mirror_base(settings) + "/" + settings.mirrored_hosts.assets + "/" + std::string(hash.substr(0, 2)) +
         "/" + std::string(hash);
}

Result<std::vector<std::string>> asset_index_hashes(const VersionDocument& index) {
  std::vector<std::string> hashes;
  const Json* listed = json_member(index, "objects");
  // An index without an objects map yields an empty list, not an error.
  if (!listed || !listed->is_object()) return hashes;
  // The index's map is ordered by name, in byte order. Two names may share one object:
  // it is listed once.
  std::set<std::string, std::less<>> taken;
  for (const auto& [name, object] : listed->items()) {
    const Json* hash = json_member(object, "hash");
    // One unusable hash fails the whole list, before any download starts.
    if (!usable_hash(hash)) return fail("asset hash missing");
    const std::string& text = hash->get_ref<const std::string&>();
    // insert reports false for a hash already seen, so each hash keeps the place of its first
    // name.
    if (taken.insert(text).second) hashes.push_back(text);
  }
  return hashes;
}

asio::awaitable<Status> download_assets(const Context& ctx, std::filesystem::path game_dir,
                                        const VersionDocument& vanilla) {
  emit_progress(ctx.shell, steps::kAssets);
  const std::filesystem::path assets = game_dir / "assets";
  const std::filesystem::path indexes = assets / "indexes";
  const std::filesystem::path objects = assets / "objects";
  for (const std::filesystem::path& folder : {indexes, objects}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The first folder that cannot be made ends the step.
    if (ec) co_return Status(fail(fs::error_text(ec)));
  }

  const Json* reference = json_member(vanilla, "assetIndex");
  if (!reference) co_return Status(fail("no assetIndex in vanilla meta"));
  const std::optional<std::string> id = json_text(*reference, "id");
  if (!id || !usable_index_id(*id)) co_return Status(fail("assetIndex.id missing"));
  const std::optional<std::string> index_url = json_text(*reference, "url");
  if (!index_url) co_return Status(fail("assetIndex.url missing"));

  const std::filesystem::path index_file = indexes / path_from_text(*id + ".json");
  // An index file already present is reused as is; only a fresh download goes through the sha1
  // check of the reference.
  if (!fs::is_present(index_file)) {
    CO_AWAIT_TRY(download_to_part(ctx, mirror::mirror_url(ctx.settings, *index_url), index_file,
                                  sha1_check(json_text(*reference, "sha1"))));
  }
  CO_AWAIT_TRY_INTO(VersionDocument index, read_version_file(ctx.runtime, index_file));
  const Json* listed = json_member(index, "objects");
  // No objects map means nothing to fetch.
  if (!listed || !listed->is_object()) co_return Status{};
  CO_TRY_INTO(std::vector<std::string> hashes, asset_index_hashes(index));
  std::vector<MissingAsset> missing;
  for (std::string& hash : hashes) {
    // For example, hash "ab12..." lands at assets/objects/ab/ab12....
    std::filesystem::path target = objects / path_from_text(hash.substr(0, 2)) / path_from_text(hash);
    // A present object is kept without checking its digest again.
    if (fs::is_present(target)) continue;
    missing.push_back({std::move(hash), std::move(target)});
  }
  if (missing.empty()) {
    emit_progress(ctx.shell, steps::kAssetsCached);
    co_return Status{};
  }

  make_object_folders(missing);
  auto client = mirror::mirror_http_client(ctx);
  const std::uint64_t total = missing.size();
  std::atomic<std::uint64_t> finished{0};
  // The lambda captures locals by reference; they outlive it because run_jobs is awaited before
  // the coroutine returns.
  auto job = [&](std::size_t i, const std::stop_token& stop) -> Status {
    // If the mirror client could not be made, every job fails with that client's error, so each
    // object is still logged and counted.
    Status done = client ? fetch_object(*client, ctx.settings, missing[i], stop) : Status(fail(client.error()));
    // fetch_object logs its own failures, so this logs only the client failure.
    if (!client) kLog.warn("asset failed", {{"asset", missing[i].hash}, {"error", done.error()}});
    // fetch_add returns the previous count, so n runs from 1 to total; progress goes out at the
    // first and every 25th, e.g. 1, 25 and 50 for 60 objects.
    const std::uint64_t n = finished.fetch_add(1) + 1;
    if (n == 1 || n % 25 == 0) {
      (void)emit_bare_sync_progress(ctx.shell, progress_of(steps::kAssetObjects.at(n, total), n, total));
    }
    return done;
  };
  // A failed object is only logged: every object is tried, and the step waits for all.
  (void)co_await run_jobs<void>(ctx.runtime, missing.size(), {kAssetDownloadsAtOnce}, OnFailure::RunAll, job);
  // Success even when some objects failed, since failures were only logged.
  co_return Status{};
}

}  // namespace zorvanel::launch
