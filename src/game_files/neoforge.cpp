#include "game_files/neoforge.hpp"

#include <set>
#include <system_error>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/progress_steps.hpp"
#include "base/archive.hpp"
#include "base/crypto.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "game_files/version_file.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::game_files {
namespace {

const log::Logger kLog{"launch"};

// The whole bundle body in memory with its SHA-256, the status refused before any of it
// is read. The failure is the launch's text.
Result<download::Done> fetch_bundle(const http::Client& client, const std::string& url) {
  download::Request request;
  request.url = url;
  request.sink = download::ToMemory{};
  request.checks.digest = download::DigestCheck{crypto::DigestKind::Sha256, std::nullopt};
  request.checks.cap = download::SizeCap{kBundleSizeCap, true};
  auto done = download::fetch(client, std::move(request));
  if (done) return std::move(done).value();
  const download::DownloadFailure& f = done.error();
  if (f.kind == download::FailureKind::Status) return fail("NeoForge bundle GET status (" + url + "): " + f.text);
  if (f.kind == download::FailureKind::TooLarge || f.kind == download::FailureKind::OverCap) {
    return fail("NeoForge bundle download failed: " + f.display());
  }
  if (f.phase == http::Phase::Body) return fail("NeoForge bundle download failed: " + f.text);
  return fail("NeoForge bundle GET failed (" + url + "): " + f.text);
}

// Moves what was unpacked into `staging` to the same places under `dest`, merging with
// the folders there and replacing files of the same name; `held_back` (relative) stays
// behind for the caller to move last. Nothing is moved through a symbolic link in `dest`:
// what lies below one is left out, as the unpack leaves out what would pass through one.
// Blocking.
Status move_staged(const std::filesystem::path& staging, const std::filesystem::path& dest,
                   const std::filesystem::path& held_back) {
  namespace stdfs = std::filesystem;
  struct Item {
    stdfs::path rel;
    bool folder;
  };
  // Listed first, moved after: the folders are not changed while they are read.
  std::vector<Item> items;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(staging, ec);
  if (ec) return fail(fs::error_text(ec));
  for (const stdfs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fs::error_text(ec));
    const bool folder = it->symlink_status(ec).type() == stdfs::file_type::directory;
    if (ec) return fail(fs::error_text(ec));
    items.push_back({it->path().lexically_relative(staging), folder});
  }
  if (ec) return fail(fs::error_text(ec));

  std::set<stdfs::path> left_out;  // folders whose place in `dest` is a link
  for (const Item& item : items) {
    const stdfs::path to = dest / item.rel;
    if (left_out.contains(item.rel.parent_path())) {
      if (item.folder) left_out.insert(item.rel);
      continue;
    }
    if (item.rel == held_back) continue;
    const stdfs::file_type there = stdfs::symlink_status(to, ec).type();
    if (item.folder) {
      if (there == stdfs::file_type::directory) continue;
      if (there == stdfs::file_type::symlink) {
        left_out.insert(item.rel);
        continue;
      }
      // A file in the way goes, as it would when unpacking over it.
      if (there != stdfs::file_type::not_found) stdfs::remove(to, ec);
      if (stdfs::create_directory(to, ec); ec) return fail(fs::error_text(ec));
      continue;
    }
    TRY(fs::replace_file(staging / item.rel, to));
  }
  return {};
}

// Moves the file `rel` from `staging` to `dest`, when every folder on its way in `dest` is
// a plain folder (no link). Blocking.
Status move_held_back(const std::filesystem::path& staging, const std::filesystem::path& dest,
                      const std::filesystem::path& rel) {
  if (!fs::is_present(staging / rel)) return {};
  std::filesystem::path folder = dest;
  for (const std::filesystem::path& part : rel.parent_path()) {
    folder /= part;
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::symlink_status(folder, ec).type();
    if (type != std::filesystem::file_type::directory) return {};
  }
  return fs::replace_file(staging / rel, dest / rel);
}

// The side file's text; nothing when it cannot be fetched, is larger than its cap or is
// not text.
std::optional<std::string> fetch_side_file(const http::Client& client, const std::string& url) {
  download::Request request{url, download::ToMemory{}, {}};
  request.checks.cap = download::SizeCap{kSideFileSizeCap, true};
  auto reply = download::fetch(client, std::move(request));
  if (!reply || !is_valid_utf8(reply->body)) return std::nullopt;
  return std::move(reply->body);
}

}  // namespace

Status ensure_launcher_profiles(const std::filesystem::path& game_dir) {
  const std::filesystem::path file = game_dir / "launcher_profiles.json";
  if (fs::is_present(file)) return {};
  return fs::write_file_atomic(file, kLauncherProfilesJson);
}

std::string loader_id(std::string_view loader_version) { return "neoforge-" + std::string(loader_version); }

std::filesystem::path loader_version_file(const std::filesystem::path& game_dir, std::string_view loader_version) {
  const std::string id = loader_id(loader_version);
  return game_dir / "versions" / path_from_text(id) / path_from_text(id + ".json");
}

std::string neoforge_bundle_url(std::string_view launcher_base_url, std::string_view loader_version) {
  return std::string(launcher_base_url) + "/mirror/prebaked/neoforge-" + std::string(loader_version) +
         "-prebaked.tar.xz";
}

std::optional<std::string> side_file_digest(std::string_view text) {
  const std::vector<std::string_view> words = split_white_space(text);
  if (words.empty() || words.front().size() != 64) return std::nullopt;
  return std::string(words.front());
}

Result<std::uint64_t> unpack_tar_xz(fs::ByteView bytes, const std::filesystem::path& destination) {
  auto done = archive::extract_memory(bytes, destination, archive::Compression::Xz);
  if (done) return done->extracted + done->skipped;
  const archive::Error& e = done.error();
  switch (e.phase) {
    case archive::ErrorPhase::Open: return fail("tar entries: " + e.text);
    case archive::ErrorPhase::Read: return fail("tar entry: " + e.text);
    case archive::ErrorPhase::Write: break;
  }
  return fail("tar unpack_in: " + e.text);
}

namespace {

// The bundle through the mirror's client, checked against the SHA-256 of its side file
// when that can be read and names one.
asio::awaitable<Result<download::Done>> download_bundle(const Context& ctx, const std::string& url) {
  EventSink& events = ctx.shell;
  CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));
  // The job's own failure is named apart from the download's.
  auto get_bundle = [client, url] { return fetch_bundle(client, url); };
  CO_AWAIT_TRY_INTO(download::Done bundle,
                    ctx.runtime.try_blocking(std::move(get_bundle), "NeoForge bundle GET failed (" + url + ")"));
  kLog.info("neoforge prebaked bundle downloaded", {{"size", bundle.bytes}, {"url", url}});
  emit_log_line(events, "[neoforge] bundle " + std::to_string(bundle.bytes) + " bytes");

  auto get_side = [client, side_url = url + ".sha256"]() -> Result<std::optional<std::string>> {
    return fetch_side_file(client, side_url);
  };
  auto side_op = ctx.runtime.try_blocking(std::move(get_side));
  auto side = co_await std::move(side_op);
  if (side && *side) {
    if (std::optional<std::string> expected = side_file_digest(**side)) {
      // Compared byte for byte: a side file in upper-case hex does not match.
      if (bundle.digest_hex != *expected) {
        co_return fail("NeoForge bundle sha256 mismatch (expected " + *expected + ", got " + bundle.digest_hex + ")");
      }
      kLog.info("neoforge bundle sha256 verified", {{"sha256", *expected}});
    }
  }
  co_return std::move(bundle);
}

// The version file is the only mark of an installed loader, so it must appear only once
// everything else is in place: the bundle is unpacked into a staging folder, moved into
// the game folder, and its version file moved last. A launch that fails or is cut short
// before that leaves no version file, and the next one fetches the bundle again.
asio::awaitable<Status> install_bundle(const Context& ctx, const Paths& paths, std::string body,
                                       const std::filesystem::path& version_file) {
  EventSink& events = ctx.shell;
  emit_progress(events, steps::kLoaderUnpack);
  const std::filesystem::path staging = paths.game_dir / kLoaderStagingName;
  const std::filesystem::path held_back = version_file.lexically_relative(paths.game_dir);
  auto discard_staging = [staging] {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  };
  auto unpack = [bundle = std::move(body), staging]() -> Result<std::uint64_t> {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);  // what an interrupted launch left
    if (ec) return fail(fs::error_text(ec));
    return unpack_tar_xz(crypto::bytes_of(bundle), staging);
  };
  auto unpacked_op = ctx.runtime.try_blocking(std::move(unpack), "extract join error");
  auto unpacked = co_await std::move(unpacked_op);
  if (!unpacked) {
    discard_staging();
    co_return Status(fail(std::move(unpacked).error()));
  }
  const std::uint64_t entries = *unpacked;
  emit_log_line(events, "[neoforge] extracted " + std::to_string(entries) + " entries");
  kLog.info("neoforge bundle extracted", {{"entries", entries}});

  auto move = [staging, dest = paths.game_dir, held_back] { return move_staged(staging, dest, held_back); };
  auto moved_op = ctx.runtime.try_blocking(std::move(move));
  Status moved = co_await std::move(moved_op);
  if (moved) moved = ensure_launcher_profiles(paths.game_dir);
  if (moved) moved = move_held_back(staging, paths.game_dir, held_back);
  discard_staging();
  co_return moved;
}

}  // namespace

asio::awaitable<Status> ensure_neoforge(const Context& ctx, const Paths& paths, std::string loader_version) {
  const std::string id = loader_id(loader_version);
  if (!safe_folder_name(id)) co_return Status(fail("loader version " + loader_version + " cannot name a folder"));
  const std::filesystem::path version_file = loader_version_file(paths.game_dir, loader_version);
  if (fs::is_present(version_file)) co_return Status{};

  EventSink& events = ctx.shell;
  emit_progress(events, steps::kLoader);
  {
    std::error_code ec;
    std::filesystem::create_directories(paths.game_dir, ec);
    if (ec) co_return Status(fail(fs::error_text(ec)));
  }
  const std::string url = neoforge_bundle_url(ctx.settings.launcher_base_url, loader_version);
  emit_progress(events, steps::kLoaderDownload);
  CO_AWAIT_TRY_INTO(download::Done bundle, download_bundle(ctx, url));
  CO_AWAIT_TRY(install_bundle(ctx, paths, std::move(bundle.body), version_file));
  if (!fs::is_present(version_file)) {
    co_return Status(fail("NeoForge bundle распакован, но " +
                          path_to_text(std::filesystem::path(version_file).make_preferred()) + " не появился"));
  }
  co_return Status{};
}

}  // namespace zorvanel::game_files
