#include "sync/sync.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "base/async_lock.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"
#include "sync/digest.hpp"
#include "sync/verified_download.hpp"

namespace zorvanel::sync {

namespace stdfs = std::filesystem;
using manifest::Bundle;
using manifest::ExtraEntry;
using manifest::Manifest;
using manifest::ModEntry;
using manifest::Side;

namespace {

const log::Logger& logger() {
  static const log::Logger kLog{"sync"};
  return kLog;
}

Status create_folder(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(fs::error_text(ec));
  return {};
}

// The freshness of each client mod, checked in order; the first failure in order ends the
// count. With more than one job the files are hashed side by side, and every file before a
// failing one is still checked, so the outcome is the same as one after another.
std::vector<std::optional<Result<bool>>> check_mods(const stdfs::path& mods_dir,
                                                    const std::vector<const ModEntry*>& mods, unsigned jobs) {
  const std::size_t n = mods.size();
  std::vector<std::optional<Result<bool>>> results(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (;;) {
      if (failed.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      results[i].emplace(file_matches(mods_dir / path_from_text(mods[i]->filename), mods[i]->hash, mods[i]->hash_format));
      if (!*results[i]) failed.store(true);
    }
  };
  const unsigned extra = static_cast<unsigned>(std::min<std::size_t>(jobs > 0 ? jobs - 1 : 0, n > 0 ? n - 1 : 0));
  std::vector<std::thread> helpers;
  helpers.reserve(extra);
  for (unsigned t = 0; t < extra; ++t) helpers.emplace_back(worker);
  worker();
  for (auto& h : helpers) h.join();
  return results;
}

std::string bundle_progress_text(std::uint64_t downloaded, std::uint64_t size) {
  return fmt::format("{:.1f} / {:.1f} MB", static_cast<float>(downloaded) / 1'000'000.0f,
                     static_cast<float>(size) / 1'000'000.0f);
}

// Downloads the bundle into the cache, streamed to its part file and hashed on the way,
// with its progress (bundle_download_progress).
Status download_bundle_blocking(EventSink& app, const http::Client& client, const Bundle& bundle,
                                const stdfs::path& cache_file) {
  download::Request request = verified_request(bundle.url, cache_file, bundle.hash, bundle.hash_format);
  request.checks.progress = bundle_download_progress(app, bundle.size);
  auto done = download::fetch(client, std::move(request));
  if (!done) return fail(download_failure_text(done.error(), cache_file, bundle.hash, bundle.hash_format));
  return {};
}

asio::awaitable<Status> run_bundle_path(const Context& ctx, EventSink& app, const Bundle& bundle,
                                        const stdfs::path& mods_dir, const stdfs::path& cache_dir) {
  Runtime& runtime = ctx.runtime;
  emit_progress(app, "bundle", 0.0f,
                fmt::format("Bulk download {} MB ({})", bundle.size / 1'000'000, bundle.compression));
  const stdfs::path cache_file = cache_dir / kBundleCacheName;
  auto cached = co_await local_file_matches(runtime, cache_file, bundle.hash, bundle.hash_format);
  if (!cached) co_return fail(std::move(cached).error());
  if (*cached) {
    emit_progress(app, "bundle", 30.0f, "Bundle уже в кеше");
  } else {
    emit_progress(app, "bundle", 5.0f, "Качаю bundle…");
    auto client = mirror::mirror_http_client(ctx);
    if (!client) co_return fail(std::move(client).error());
    std::function<Status()> work = [&app, client = std::move(client).value(), &bundle, cache_file] {
      return download_bundle_blocking(app, client, bundle, cache_file);
    };
    Status downloaded = co_await runtime.try_blocking(std::move(work));
    if (!downloaded) co_return downloaded;
  }

  emit_progress(app, "bundle", 60.0f, "Распаковываю bundle…");
  report_task_progress(app, 0.0f, "Распаковка bundle…");
  const stdfs::path dest = mods_dir.parent_path();
  if (dest.empty()) co_return fail("mods_dir has no parent");
  std::function<Status()> unpack = [cache_file, dest] { return unpack_bundle(cache_file, dest); };
  Status unpacked = co_await runtime.try_blocking(std::move(unpack));
  if (!unpacked) co_return unpacked;
  clear_task_progress(app);
  emit_progress(app, "bundle", 90.0f, "Bundle распакован");
  co_return Status{};
}

// Deletes the ".jar" files of the mods folder that are not client mods of the manifest.
// A file counts as a client mod's when the system takes its name for the mod's, so on
// Windows "foo.jar" is the file of a mod now named "Foo.jar" (and was counted in place as
// such), while on Linux it is another file.
Status remove_stale_mods(const stdfs::path& mods_dir, const std::vector<const ModEntry*>& mods) {
  std::set<std::string, std::less<>> wanted;
  for (const ModEntry* m : mods) wanted.insert(fs::path_key(path_from_text(m->filename)));
  std::error_code ec;
  stdfs::directory_iterator it(mods_dir, ec);
  if (ec) return fail(fs::error_text(ec));
  std::vector<stdfs::path> stale;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fs::error_text(ec));
    const stdfs::path p = it->path();
    const std::string name = path_to_text(p.filename());
    if (path_from_text(name) != p.filename()) continue;  // a name that is not text
    if (name.size() < 4 || !name.ends_with(".jar") || wanted.contains(fs::path_key(p.filename()))) continue;
    stale.push_back(p);
  }
  if (ec) return fail(fs::error_text(ec));
  for (const stdfs::path& p : stale) {
    logger().info("removing stale mod", {{"p", path_to_text(p)}});
    // Only files go: a folder that happens to end in ".jar" stays, like any failed removal.
    std::error_code kind_ec;
    if (stdfs::is_directory(stdfs::symlink_status(p, kind_ec))) continue;
    std::error_code ignored;
    stdfs::remove(p, ignored);
  }
  return {};
}

// The files one sync installs, by the key under which the system tells paths apart
// (letter case folded on Windows, as there, and told apart on Linux), the one the stale
// mods are told by too.
class Targets {
 public:
  static std::string key(const stdfs::path& p) { return fs::path_key(p); }
  void add(const stdfs::path& target) { keys_.insert(key(target)); }
  bool contains(const stdfs::path& p) const { return keys_.contains(key(p)); }

 private:
  std::set<std::string, std::less<>> keys_;
};

// The part file of a download: the target's usual one, unless that is itself a file of
// this sync (a target "x.part", or "a.part" beside "a.toml"), which the download would
// overwrite or, when the digest fails, delete. Then ".part" is added until the name is
// none of them.
stdfs::path part_file_for(const stdfs::path& target, const Targets& targets) {
  stdfs::path part = mirror::part_file_path(target);
  while (targets.contains(part)) part += ".part";
  return part;
}

struct Freshness {
  // Per client mod: whether its file matched at the count; nothing: not known, check it.
  std::vector<std::optional<bool>> matches;
  float ratio = 0;
};

// Step 1: which client mods are already in place, and the "pre-sync state" record.
asio::awaitable<Result<Freshness>> count_fresh(Runtime& runtime, const stdfs::path& mods_dir,
                                               const std::vector<const ModEntry*>& mods, unsigned jobs) {
  using Checks = std::vector<std::optional<Result<bool>>>;
  auto count = [mods_dir, &mods, jobs]() -> Result<Checks> { return check_mods(mods_dir, mods, jobs); };
  Result<Checks> checks = co_await runtime.try_blocking(std::move(count));
  if (!checks) co_return fail(std::move(checks).error());
  const std::size_t n = mods.size();
  Freshness out;
  out.matches.resize(n);
  std::size_t fresh = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Result<bool>& r = *(*checks)[i];
    if (!r) co_return fail(std::move(r).error());
    out.matches[i] = *r;
    if (*r) ++fresh;
  }
  out.ratio = static_cast<float>(fresh) / static_cast<float>(std::max<std::size_t>(n, 1));
  logger().info("pre-sync state", {{"fresh", fresh}, {"total", n}, {"ratio", out.ratio}});
  co_return out;
}

// One client mod of the repair pass. A task of its own checks the file (unless the count
// already knows it matches) and, when it does not match, downloads it into its part file;
// the move over the target waits for the mod's turn in manifest order.
// How many mods from the one whose turn it is on may be checked and downloaded already
// (of them, kModsAtOnce transfers run at a time), so that one slow mod does not hold the
// others up; their verified part files wait for their turns. Each holds a thread of the
// blocking pool (16) while it runs or waits for its transfer.
constexpr std::size_t kModsAhead = 2 * kModsAtOnce;

// The transfers of one repair pass, kModsAtOnce at a time; a job waits for its place on
// its blocking thread, which costs no hand-over between threads.
struct TransferPlaces {
  std::counting_semaphore<kModsAtOnce> places{kModsAtOnce};
};

struct ModFetch {
  std::string filename, url, hash;
  HashFormat format = HashFormat::Sha256;
  stdfs::path target, part;
  std::string target_key, part_key;
  std::shared_ptr<TransferPlaces> transfers;
  std::optional<bool> known;  // the count's answer, when it still holds
  bool with_task = false;     // false: known to match, nothing to do

  // Each held by the task until it is through that stage.
  AsyncSemaphore checked{1};
  AsyncSemaphore finished{1};
  Result<bool> matches = fail(std::string(kBackgroundTaskFailed));  // the check's answer or error
  Status downloaded;                  // the download's outcome, when one ran
  std::atomic<bool> part_written{false};
  http::AbortSignal abort;

  // A pass that ended without waiting for this mod (its task was cancelled) abandons it:
  // whichever of the two comes last, the pass or the task, removes the part file, so a
  // cancelled sync leaves no verified file waiting for a move that never comes.
  std::mutex mu;
  bool task_done = false;
  bool abandoned = false;

  void remove_part() {
    if (!part_written) return;
    std::error_code ignored;
    stdfs::remove(part, ignored);
  }
  void task_ends() {
    const std::lock_guard lock(mu);
    task_done = true;
    if (abandoned) remove_part();
  }
  void abandon() {
    const std::lock_guard lock(mu);
    abandoned = true;
    abort.abort();
    if (task_done) remove_part();
  }
};

// The check and the download run as one job on the blocking pool, which signals the pass
// itself at each stage: a mod costs no hand-over between threads besides its job.
asio::awaitable<void> fetch_mod(const Context& ctx, std::shared_ptr<ModFetch> m, AsyncSemaphore::Permit checked,
                                AsyncSemaphore::Permit finished) {
  download::Request request = verified_request(m->url, m->target, m->hash, m->format, m->part);
  std::get<download::ToPartFile>(request.sink).move_later = true;
  request.checks.cap = download::SizeCap{kDownloadCapBytes};
  request.checks.progress.report = [m](const download::Progress& p) {
    if (p.point == download::Progress::Point::Start) m->part_written = true;
  };
  // A job that never runs (the run time stops) releases both permits as it goes, and the
  // pass finds the check's answer "background task failed".
  auto work = [&ctx, m, request = std::move(request), checked = std::move(checked),
               finished = std::move(finished)]() mutable -> Status {
    m->matches = m->known ? Result<bool>(*m->known) : file_matches(m->target, m->hash, m->format);
    const bool download = m->matches && !*m->matches && !m->url.empty();
    checked.release();
    if (download) {
      m->transfers->places.acquire();
      auto client = mirror::mirror_http_client(ctx);
      if (!client) {
        m->downloaded = fail(std::move(client).error());
      } else if (auto done = download::fetch(*client, std::move(request), &m->abort); !done) {
        m->downloaded = fail(download_failure_text(done.error(), m->target, m->hash, m->format));
      }
      m->transfers->places.release();
    }
    m->task_ends();
    finished.release();
    return {};
  };
  (void)co_await ctx.runtime.try_blocking(std::move(work));
}

// The end of the repair pass: after the first failure (at `failed`), the later mods in
// flight are stopped and leave no part file; every task started has ended on return.
asio::awaitable<void> settle(std::vector<std::shared_ptr<ModFetch>>& fetches, std::size_t failed,
                             std::size_t started) {
  for (std::size_t j = failed + 1; j < started; ++j) fetches[j]->abort.abort();
  for (std::size_t j = 0; j < started; ++j) {
    if (fetches[j]->with_task) (void)co_await fetches[j]->finished.acquire();
  }
  for (std::size_t j = failed + 1; j < started; ++j) {
    if (!fetches[j]->part_written) continue;
    std::error_code ignored;
    stdfs::remove(fetches[j]->part, ignored);
  }
}

// Step 3: every client mod that does not match is downloaded, up to kModsAtOnce at a
// time and up to kModsAhead ahead, and installed in manifest order: the progress steps, the first failure and what
// is installed are those of one mod after another. A file already checked is not read
// again unless a download of the same name may have changed it meanwhile; two mods with
// one target or one part file are never in flight together.
asio::awaitable<Status> repair_mods(const Context& ctx, EventSink& app, const stdfs::path& mods_dir,
                                    const std::vector<const ModEntry*>& mods,
                                    const std::vector<std::optional<bool>>& known, const Targets& targets) {
  const std::size_t n = mods.size();
  std::vector<std::shared_ptr<ModFetch>> fetches(n);
  std::set<std::string, std::less<>> downloaded;  // the target keys installed by this pass
  std::size_t started = 0;
  std::size_t head = 0;  // the mod whose turn it is
  const auto transfers = std::make_shared<TransferPlaces>();

  const auto collides = [&](const ModFetch& m) {
    for (std::size_t j = head; j < started; ++j) {
      const ModFetch& other = *fetches[j];
      if (other.with_task && (other.target_key == m.target_key || other.part_key == m.part_key)) return true;
    }
    return false;
  };
  // Starts the mods after those in flight while they fit in the window and touch no file
  // of a mod still in flight.
  const auto start_more = [&] {
    while (started < n && started < head + kModsAhead) {
      const ModEntry& mod = *mods[started];
      auto m = std::make_shared<ModFetch>();
      m->filename = mod.filename;
      m->url = mod.url;
      m->hash = mod.hash;
      m->format = mod.hash_format;
      m->target = mods_dir / path_from_text(mod.filename);
      m->part = part_file_for(m->target, targets);
      m->target_key = Targets::key(m->target);
      m->part_key = Targets::key(m->part);
      m->transfers = transfers;
      if (collides(*m)) return;
      if (!downloaded.contains(m->target_key)) m->known = known[started];
      m->with_task = !(m->known && *m->known);
      if (!m->with_task) m->matches = true;
      if (m->with_task) {
        auto checked = m->checked.try_acquire();
        auto finished = m->finished.try_acquire();
        ctx.runtime.spawn(fetch_mod(ctx, m, std::move(*checked), std::move(*finished)));
      }
      fetches[started++] = std::move(m);
    }
  };
  // The mod at `head`'s turn: nothing (go on) or the failure that ends the pass.
  const auto take_turn = [&]() -> asio::awaitable<std::optional<Status>> {
    ModFetch& m = *fetches[head];
    (void)co_await m.checked.acquire();
    if (!m.matches) co_return fail(std::move(m.matches).error());
    if (*m.matches) co_return std::nullopt;
    if (m.url.empty()) co_return fail("empty url for " + m.filename + " — manifest broken");
    const float percent =
        5.0f + 85.0f * static_cast<float>(head) / static_cast<float>(std::max<std::size_t>(n, 1));
    emit_progress(app, "mods", percent, "Качаю " + m.filename);
    (void)co_await m.finished.acquire();
    if (!m.downloaded) co_return std::move(m.downloaded);
    if (Status moved = fs::replace_file(m.part, m.target); !moved) co_return moved;
    downloaded.insert(m.target_key);
    co_return std::nullopt;
  };
  Status outcome;
  try {
    for (; head < n; ++head) {
      start_more();
      if (std::optional<Status> failed = co_await take_turn()) {
        outcome = std::move(*failed);
        break;
      }
    }
  } catch (...) {
    // Cancelled: no later wait of this task would end, so the mods in flight are left to
    // stop and clean up by themselves.
    for (std::size_t j = head; j < started; ++j) fetches[j]->abandon();
    throw;
  }
  co_await settle(fetches, head, started);
  co_return outcome;
}

// Step 5: the extra files, each at its place in the game folder.
asio::awaitable<Status> install_extras(const Context& ctx, EventSink& app, const stdfs::path& game_dir,
                                       const std::vector<ExtraEntry>& extras, const Targets& targets) {
  if (extras.empty()) co_return Status{};
  emit_progress(app, "extras", 89.0f, fmt::format("Доп. файлы ({} шт.)", extras.size()));
  for (const ExtraEntry& extra : extras) {
    if (is_unsafe_extra_path(extra.path)) co_return fail("extras: refusing unsafe path '" + extra.path + "'");
    const stdfs::path target = game_dir / path_from_text(extra.path);
    auto matches = co_await local_file_matches(ctx.runtime, target, extra.hash, extra.hash_format);
    if (!matches) co_return fail(std::move(matches).error());
    if (*matches) continue;
    if (Status s = create_folder(target.parent_path()); !s) co_return s;
    if (extra.url.empty()) co_return fail("extras: empty url for '" + extra.path + "'");
    const stdfs::path part = part_file_for(target, targets);
    Status s = co_await download_verified_file(ctx, extra.url, target, extra.hash, extra.hash_format, part);
    if (!s) co_return s;
    logger().info("extras: installed", {{"path", extra.path}});
  }
  co_return Status{};
}

}  // namespace

unsigned default_hash_jobs() {
  constexpr unsigned kMostJobs = 8;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostJobs);
}

download::ProgressReport bundle_download_progress(EventSink& app, std::uint64_t declared_size) {
  const std::uint64_t size = std::max<std::uint64_t>(declared_size, 1);
  download::ProgressReport progress;
  // The engine reports once at least `step` bytes arrived; more than 262,144 bytes are at
  // least 262,145, bytes being whole.
  progress.step = kBundleProgressStep + 1;
  progress.report = [&app, size](const download::Progress& p) {
    if (p.point == download::Progress::Point::End) {
      clear_task_progress(app);
    } else if (p.point == download::Progress::Point::Body) {
      const float percent = static_cast<float>(p.received) / static_cast<float>(size) * 100.0f;
      (void)emit_task_progress(app, TaskProgress{percent, bundle_progress_text(p.received, size)});
    }
  };
  return progress;
}

std::vector<const ModEntry*> collect_client_mods(const std::vector<ModEntry>& mods) {
  std::vector<const ModEntry*> out;
  for (const ModEntry& m : mods) {
    if (m.side != Side::Server) out.push_back(&m);
  }
  return out;
}

std::optional<std::string> check_mod_filename(std::string_view filename) {
  const bool bad = filename.empty() || filename == "." || filename == ".." ||
                   filename.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (!bad) return std::nullopt;
  return "refusing unsafe mod filename '" + std::string(filename) + "'";
}

bool is_unsafe_extra_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.find("..") != std::string_view::npos) return true;
  if (path.find(':') != std::string_view::npos) return true;
  if (path.find('\0') != std::string_view::npos) return true;
  if (path.front() == '/' || path.front() == '\\') return true;
  const stdfs::path p = path_from_text(path);
  return !p.is_relative() || p.has_root_name() || p.has_root_directory();
}

asio::awaitable<Status> sync_modpack(const Context& ctx, const Paths& paths, const Manifest& manifest,
                                     SyncOptions options) {
  co_return co_await sync_modpack(ctx, ctx.shell, paths.game_dir, paths.cache_dir, manifest, options);
}

asio::awaitable<Status> sync_modpack(const Context& ctx, EventSink& app, stdfs::path game_dir,
                                     stdfs::path cache_dir, const Manifest& manifest, SyncOptions options) {
  const stdfs::path mods_dir = game_dir / "mods";
  if (Status s = create_folder(mods_dir); !s) co_return s;
  if (Status s = create_folder(cache_dir); !s) co_return s;

  const std::vector<const ModEntry*> mods = collect_client_mods(manifest.mods);
  for (const ModEntry* m : mods) {
    if (auto why = check_mod_filename(m->filename)) co_return fail(std::move(*why));
  }

  Targets targets;
  for (const ModEntry* m : mods) targets.add(mods_dir / path_from_text(m->filename));
  for (const ExtraEntry& e : manifest.extras) {
    if (!is_unsafe_extra_path(e.path)) targets.add(game_dir / path_from_text(e.path));
  }

  auto fresh = co_await count_fresh(ctx.runtime, mods_dir, mods, options.hash_jobs);
  if (!fresh) co_return fail(std::move(fresh).error());

  bool bundle_unpacked = false;
  if (fresh->ratio < kBundleThreshold) {
    if (manifest.bundle) {
      Status s = co_await run_bundle_path(ctx, app, *manifest.bundle, mods_dir, cache_dir);
      if (!s) co_return s;
      bundle_unpacked = true;
    } else {
      logger().warn("no bundle in manifest; falling back to per-file");
    }
  }

  // After the bundle every file is checked again: the archive may have replaced it.
  if (bundle_unpacked) fresh->matches.assign(mods.size(), std::nullopt);
  if (Status s = co_await repair_mods(ctx, app, mods_dir, mods, fresh->matches, targets); !s) {
    co_return s;
  }

  std::function<Status()> stale = [mods_dir, &mods] { return remove_stale_mods(mods_dir, mods); };
  if (Status s = co_await ctx.runtime.try_blocking(std::move(stale)); !s) co_return s;

  co_return co_await install_extras(ctx, app, game_dir, manifest.extras, targets);
}

}  // namespace zorvanel::sync
