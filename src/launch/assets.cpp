#include "launch/assets.hpp"

#include <atomic>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/async_lock.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "launch/download.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::launch {
namespace {

using Json = nlohmann::json;

const log::Logger kLog{"launch"};

struct MissingAsset {
  std::string hash;
  std::filesystem::path target;
};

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

bool usable_index_id(const std::string& id) {
  return id.find_first_of("/\\:") == std::string::npos && id.find('\0') == std::string::npos;
}

struct JobShare {
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 0;
};

asio::awaitable<void> download_asset_job(const Context& ctx, std::string url, MissingAsset asset,
                                         AsyncSemaphore::Permit permit, std::shared_ptr<JobShare> share) {
  {
    std::error_code ignored;  // the download tries again and reports
    std::filesystem::create_directories(asset.target.parent_path(), ignored);
  }
  auto done_op = download_to_part(ctx, url, asset.target, DigestCheck{crypto::DigestKind::Sha1, asset.hash, {}});
  auto done = co_await std::move(done_op);
  if (!done) kLog.warn("asset failed", {{"asset", asset.hash}, {"error", done.error()}});
  const std::uint64_t n = share->done.fetch_add(1) + 1;
  if (n == 1 || n % 25 == 0) {
    const float percent = static_cast<float>(n) / static_cast<float>(share->total) * 2.0f + 97.0f;
    (void)ctx.shell.emit_all(kSyncProgressEvent, asset_progress_json(percent, "Ассеты " + std::to_string(n) + "/" +
                                                                                   std::to_string(share->total)));
  }
  permit.release();
}

}  // namespace

std::string asset_progress_json(float percent, std::string_view message) {
  json::Writer w;
  w.begin_object().key("message").string(message).key("percent").f32(percent).key("stage").string("assets");
  w.end_object();
  return w.take();
}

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
    if (!usable_hash(hash)) return fail("asset hash missing");
    const std::string& text = hash->get_ref<const std::string&>();
    if (taken.insert(text).second) hashes.push_back(text);
  }
  return hashes;
}

asio::awaitable<Status> download_assets(const Context& ctx, std::filesystem::path game_dir,
                                        const VersionDocument& vanilla) {
  emit_progress(ctx.shell, "assets", 97.0f, "Проверка ассетов…");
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
  if (!fs::is_present(index_file)) {
    auto saved_op = download_to_part(ctx, mirror::mirror_url(ctx.settings, *index_url), index_file,
                                     sha1_check(json_text(*reference, "sha1")));
    auto saved = co_await std::move(saved_op);
    if (!saved) co_return saved;
  }
  auto index_op = read_version_file(ctx.runtime, index_file);
  auto index = co_await std::move(index_op);
  if (!index) co_return Status(fail(std::move(index).error()));
  const Json* listed = json_member(*index, "objects");
  if (!listed || !listed->is_object()) co_return Status{};
  auto hashes = asset_index_hashes(*index);
  if (!hashes) co_return Status(fail(std::move(hashes).error()));
  std::vector<MissingAsset> missing;
  for (std::string& hash : *hashes) {
    std::filesystem::path target = objects / path_from_text(hash.substr(0, 2)) / path_from_text(hash);
    if (fs::is_present(target)) continue;
    missing.push_back({std::move(hash), std::move(target)});
  }
  if (missing.empty()) {
    emit_progress(ctx.shell, "assets", 99.0f, "Ассеты уже в кеше");
    co_return Status{};
  }

  AsyncSemaphore permits(kAssetDownloadsAtOnce);
  auto share = std::make_shared<JobShare>();
  share->total = missing.size();
  for (MissingAsset& asset : missing) {
    AsyncSemaphore::Permit permit = co_await permits.acquire();
    std::string url = asset_object_url(ctx.settings, asset.hash);
    ctx.runtime.spawn(download_asset_job(ctx, std::move(url), std::move(asset), std::move(permit), share));
  }
  // Every job holds a permit until it ends: once all of them are back, every job has ended.
  std::vector<AsyncSemaphore::Permit> all;
  for (std::size_t i = 0; i < kAssetDownloadsAtOnce; ++i) all.push_back(co_await permits.acquire());
  co_return Status{};
}

}  // namespace zorvanel::launch
