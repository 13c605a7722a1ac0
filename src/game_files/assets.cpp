/*
 * Fetches a game folder's asset index and the objects it lists that are not on disk yet.
 * download_assets makes assets/indexes and assets/objects, follows the vanilla version file's
 * assetIndex reference, downloads the index only when its file is absent, and turns it through
 * asset_index_hashes into unique hashes. Each hash whose object file is absent becomes a
 * MissingAsset. Those go out in one batch job, each checked against its own hash as SHA-1, and
 * every outcome passes through `note`, which logs failures and counts finished objects. Only
 * errors before the batch fail the step.
 */
#include "game_files/assets.hpp"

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
#include "game_files/detail/download.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::game_files {
namespace {

using Json = nlohmann::json;

const log::Logger kLog{"launch"};

struct MissingAsset {
  std::string hash;
  std::filesystem::path target;
};

// Accepts only a JSON string of two or more ASCII letters and digits. The first two characters
// name the object's folder, and with no separators or dots the hash stays one path component and
// one URL segment. "ab12" passes; "a", "ab/cd" and a number fail.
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

// Rejects an id holding a slash, backslash, colon or NUL, so that id + ".json" is read as one file
// name in assets/indexes rather than a path with folders or a drive.
bool usable_index_id(const std::string& id) {
  return id.find_first_of("/\\:") == std::string::npos && id.find('\0') == std::string::npos;
}

// Each object's folder once, before the downloads; a failure is seen by the download.
void make_object_folders(const std::vector<MissingAsset>& missing) {
  // A set, so each folder is created once however many objects share its two-character prefix.
  std::set<std::filesystem::path> folders;
  for (const MissingAsset& asset : missing) folders.insert(asset.target.parent_path());
  for (const std::filesystem::path& folder : folders) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
}

}  // namespace

// Built from the hash alone: hash "ab12cd" gives "{mirror base}/{assets host}/ab/ab12cd".
std::string asset_object_url(const BuildSettings& settings, std::string_view hash) {
  return mirror::mirror_base(settings) + "/" + settings.mirrored_hosts.assets + "/" + std::string(hash.substr(0, 2)) +
         "/" + std::string(hash);
}

Result<std::vector<std::string>> asset_index_hashes(const VersionDocument& index) {
  std::vector<std::string> hashes;
  const Json* listed = json_member(index, "objects");
  if (!listed || !listed->is_object()) return hashes;
  // The index's map is ordered by name, in byte order. Two names may share one object:
  // it is listed once.
  std::set<std::string, std::less<>> taken;
  for (const auto& [name, object] : listed->items()) {
    const Json* hash = json_member(object, "hash");
    // One unusable hash fails the whole list, even when the other objects are fine.
    if (!usable_hash(hash)) return fail("asset hash missing");
    const std::string& text = hash->get_ref<const std::string&>();
    // insert answers true only for a hash not yet seen, so the first name carrying it fixes its
    // place: names "a" and "b" with one hash X give a single X at a's place.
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
    if (ec) co_return Status(fail(fs::error_text(ec)));
  }

  const Json* reference = json_member(vanilla, "assetIndex");
  if (!reference) co_return Status(fail("no assetIndex in vanilla meta"));
  const std::optional<std::string> id = json_text(*reference, "id");
  if (!id || !usable_index_id(*id)) co_return Status(fail("assetIndex.id missing"));
  const std::optional<std::string> index_url = json_text(*reference, "url");
  if (!index_url) co_return Status(fail("assetIndex.url missing"));

  const std::filesystem::path index_file = indexes / path_from_text(*id + ".json");
  // Only presence is checked, and an index file already there is read as it is. A download is
  // checked against "sha1" only when the reference holds it as text.
  if (!fs::is_present(index_file)) {
    CO_AWAIT_TRY(download_to_part(ctx, mirror::mirror_url(ctx.settings, *index_url), index_file,
                                  sha1_check(json_text(*reference, "sha1"))));
  }
  CO_AWAIT_TRY_INTO(VersionDocument index, read_version_file(ctx.runtime, index_file));
  const Json* listed = json_member(index, "objects");
  // No objects map means success without the cached event that an empty missing list gets below.
  if (!listed || !listed->is_object()) co_return Status{};
  CO_TRY_INTO(std::vector<std::string> hashes, asset_index_hashes(index));
  std::vector<MissingAsset> missing;
  for (std::string& hash : hashes) {
    std::filesystem::path target = objects / path_from_text(hash.substr(0, 2)) / path_from_text(hash);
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
  // One missing object's outcome, on the thread that fetched it: a failure is only logged.
  auto note = [&](std::size_t i, const Status& status) {
    if (!status) kLog.warn("asset failed", {{"asset", missing[i].hash}, {"error", status.error()}});
    // fetch_add answers the count before this call, so +1 gives each call its own number from 1 to
    // total. With 60 missing objects, events go out at n = 1, 25 and 50.
    const std::uint64_t n = finished.fetch_add(1) + 1;
    if (n == 1 || n % 25 == 0) {
      (void)emit_bare_sync_progress(ctx.shell, progress_of(steps::kAssetObjects.at(n, total), n, total));
    }
  };
  // Without a client, every object is logged as failed with the client's error, and the step still
  // succeeds, as for any failed object.
  if (!client) {
    for (std::size_t i = 0; i < missing.size(); ++i) note(i, Status(fail(client.error())));
    co_return Status{};
  }
  // Words each batch outcome as download_to_part_blocking would. With the default OnMismatch, a
  // bad digest reads "hash mismatch for {target}: expected …, got …".
  auto on_done = [&](std::size_t i, const Result<download::Done, download::DownloadFailure>& done) {
    const MissingAsset& asset = missing[i];
    note(i, part_download_status(done, asset.target, download::DigestCheck{crypto::DigestKind::Sha1, asset.hash}));
  };
  // Every object is tried, and the step waits for all: a few threads each running several
  // downloads at once, each body through its part file and checked against the object's
  // SHA-1. One job, so that cancelling the step aborts the batch and waits for its end.
  auto batch = [&](std::size_t, const std::stop_token& stop) -> Status {
    http::AbortSignal abort;
    // Ties the job's stop token to the abort signal, so cancelling the step aborts transfers under
    // way; the callback ends with this scope.
    const std::stop_callback on_stop(stop, [&abort] { abort.abort(); });
    std::vector<download::Request> requests;
    requests.reserve(missing.size());
    for (const MissingAsset& asset : missing) {
      download::Request& request = requests.emplace_back();
      request.url = asset_object_url(ctx.settings, asset.hash);
      request.sink = download::ToPartFile{asset.target, {}, download::PartFileRule::Remove};
      request.checks.digest = download::DigestCheck{crypto::DigestKind::Sha1, asset.hash};
    }
    (void)download::fetch_batch(*client, std::move(requests), kAssetBatch, &abort, on_done);
    return {};
  };
  (void)co_await run_jobs<void>(ctx.runtime, 1, {1}, OnFailure::RunAll, batch);
  co_return Status{};
}

}  // namespace zorvanel::game_files
