#include "sync/sync.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/progress_steps.hpp"
#include "base/bounded_jobs.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"
#include "sync/detail/digest.hpp"
#include "sync/detail/verified_download.hpp"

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

// Whether each client mod's file is in place, hashed at most `jobs` at a time: the answers
// up to the first failure in manifest order (then the last one), with every file before a
// failing one still checked, so the outcome is that of one check after another.
asio::awaitable<std::vector<Result<bool>>> check_mods(Runtime& runtime, const stdfs::path& mods_dir,
                                                      const std::vector<const ModEntry*>& mods, unsigned jobs) {
  auto check = [&mods_dir, &mods](std::size_t i, const std::stop_token&) {
    return file_matches(mods_dir / path_from_text(mods[i]->filename), mods[i]->hash, mods[i]->hash_format);
  };
  co_return co_await run_jobs<bool>(runtime, mods.size(), {jobs}, OnFailure::StopAtFirst, check);
}

std::string bundle_progress_text(std::uint64_t downloaded, std::uint64_t size) {
  return fmt::format("{:.1f} / {:.1f} MB", static_cast<float>(downloaded) / 1'000'000.0f,
                     static_cast<float>(size) / 1'000'000.0f);
}

// The bundle's failure texts: a body over the manifest's size named so, else those of the
// verified downloads.
std::string bundle_failure_text(const download::DownloadFailure& failure, const Bundle& bundle,
                                const stdfs::path& cache_file) {
  switch (failure.kind) {
    case download::FailureKind::TooLarge:
      return "download too large for " + path_to_text(cache_file) + ": " + std::to_string(failure.announced) +
             " bytes announced, the manifest's size is " + std::to_string(bundle.size);
    case download::FailureKind::OverCap:
      return "download exceeded the manifest's size of " + std::to_string(bundle.size) + " bytes for " +
             path_to_text(cache_file);
    default: break;
  }
  return download_failure_text(failure, cache_file, bundle.hash, bundle.hash_format);
}

// Downloads the bundle into the cache, streamed to its part file and hashed on the way,
// with its progress (bundle_download_progress). The body holds no more than the
// manifest's size: a longer announced length is refused before anything is written, and
// reading stops at the size (the part file then goes).
Status download_bundle_blocking(EventSink& app, const http::Client& client, const Bundle& bundle,
                                const stdfs::path& cache_file) {
  download::Request request = verified_request(bundle.url, cache_file, bundle.hash, bundle.hash_format);
  request.checks.cap = download::SizeCap{bundle.size, true};
  request.checks.progress = bundle_download_progress(app, bundle.size);
  auto done = download::fetch(client, std::move(request));
  if (!done) return fail(bundle_failure_text(done.error(), bundle, cache_file));
  return {};
}

// A part file holding more than the bundle can be (left by a download that read on past
// the size) goes before anything else. Every download starts its part file afresh, so
// one within the size waits to be overwritten.
void remove_part_over_size(const stdfs::path& part, std::uint64_t size) {
  std::error_code ec;
  const std::uint64_t held = stdfs::file_size(part, ec);
  if (!ec && held > size) stdfs::remove(part, ec);
}

asio::awaitable<Status> run_bundle_path(const Context& ctx, EventSink& app, const Bundle& bundle,
                                        const stdfs::path& mods_dir, const stdfs::path& cache_dir) {
  Runtime& runtime = ctx.runtime;
  emit_progress(app, steps::kBundle, bundle.size / 1'000'000, bundle.compression);
  const stdfs::path cache_file = cache_dir / kBundleCacheName;
  remove_part_over_size(mirror::part_file_path(cache_file), bundle.size);
  CO_AWAIT_TRY_INTO(const bool cached, local_file_matches(runtime, cache_file, bundle.hash, bundle.hash_format));
  if (cached) {
    emit_progress(app, steps::kBundleCached);
  } else {
    emit_progress(app, steps::kBundleDownload);
    CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));
    std::function<Status()> work = [&app, client = std::move(client), &bundle, cache_file] {
      return download_bundle_blocking(app, client, bundle, cache_file);
    };
    CO_AWAIT_TRY(runtime.try_blocking(std::move(work)));
  }

  emit_progress(app, steps::kBundleUnpack);
  report_task_progress(app, 0.0f, "Распаковка bundle…");
  const stdfs::path dest = mods_dir.parent_path();
  if (dest.empty()) co_return fail("mods_dir has no parent");
  std::function<Status()> unpack = [cache_file, dest] { return unpack_bundle(cache_file, dest); };
  CO_AWAIT_TRY(runtime.try_blocking(std::move(unpack)));
  clear_task_progress(app);
  emit_progress(app, steps::kBundleUnpacked);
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
  std::vector<bool> matches;  // per client mod: whether its file matched at the count
  float ratio = 0;
};

// Step 1: which client mods are already in place, and the "pre-sync state" record.
asio::awaitable<Result<Freshness>> count_fresh(Runtime& runtime, const stdfs::path& mods_dir,
                                               const std::vector<const ModEntry*>& mods, unsigned jobs) {
  std::vector<Result<bool>> checks = co_await check_mods(runtime, mods_dir, mods, jobs);
  const std::size_t n = mods.size();
  Freshness out;
  std::size_t fresh = 0;
  for (Result<bool>& r : checks) {
    CO_TRY_INTO(const bool matches, std::move(r));
    out.matches.push_back(matches);
    if (matches) ++fresh;
  }
  out.ratio = static_cast<float>(fresh) / static_cast<float>(std::max<std::size_t>(n, 1));
  logger().info("pre-sync state", {{"fresh", fresh}, {"total", n}, {"ratio", out.ratio}});
  co_return out;
}

// How many verified downloads of the repair pass may wait for their turn: one slow mod does
// not hold the others up, and kModsAtOnce of them are transferred at a time.
constexpr std::size_t kModsAhead = 2 * kModsAtOnce;

// One mod's download in the repair pass, into its part file.
struct ModDownload {
  std::string url, hash;
  HashFormat format = HashFormat::Sha256;
  stdfs::path target, part;
};

// What a download left: its outcome and whether it wrote the part file.
struct Fetched {
  Status outcome = fail(std::string(kBackgroundTaskFailed));
  bool part_written = false;
  stdfs::path part;
};

// Downloads into the part file and verifies it; the move over the target waits for the
// mod's turn. Blocking; a stop request aborts the transfer.
Fetched download_mod(const Result<http::Client>& client, const ModDownload& mod, const std::stop_token& stop) {
  Fetched out;
  out.part = mod.part;
  if (!client) {
    out.outcome = fail(client.error());
    return out;
  }
  download::Request request = verified_request(mod.url, mod.target, mod.hash, mod.format, mod.part);
  std::get<download::ToPartFile>(request.sink).move_later = true;
  request.checks.cap = download::SizeCap{kDownloadCapBytes};
  request.checks.progress.report = [&out](const download::Progress& p) {
    if (p.point == download::Progress::Point::Start) out.part_written = true;
  };
  http::AbortSignal abort;
  const std::stop_callback on_stop(stop, [&abort] { abort.abort(); });
  auto done = download::fetch(*client, std::move(request), &abort);
  out.outcome = done ? Status{} : Status(fail(download_failure_text(done.error(), mod.target, mod.hash, mod.format)));
  return out;
}

void discard_download(Fetched& fetched) {
  if (!fetched.part_written) return;
  std::error_code ignored;
  stdfs::remove(fetched.part, ignored);
}

// The repair pass's plan: which mods are downloaded ahead of their turn (job_of: their
// download job), and which are checked again at their turn because a mod before them may
// write the same target or part file.
struct RepairPlan {
  std::vector<ModDownload> mods;  // per mod, what its download needs
  std::vector<std::size_t> job_of;
  std::vector<bool> check_at_turn;
  std::shared_ptr<std::vector<ModDownload>> ahead = std::make_shared<std::vector<ModDownload>>();
};

RepairPlan plan_repair(const stdfs::path& mods_dir, const std::vector<const ModEntry*>& mods,
                       const std::vector<bool>& matches, const Targets& targets) {
  constexpr std::size_t kNoJob = static_cast<std::size_t>(-1);
  const std::size_t n = matches.size();
  RepairPlan plan;
  plan.job_of.assign(n, kNoJob);
  plan.check_at_turn.assign(n, false);
  std::set<std::string, std::less<>> written;  // target and part keys of the mods that may download
  for (std::size_t i = 0; i < n; ++i) {
    const ModEntry& mod = *mods[i];
    ModDownload d{mod.url, mod.hash, mod.hash_format, mods_dir / path_from_text(mod.filename), {}};
    d.part = part_file_for(d.target, targets);
    const std::string target_key = Targets::key(d.target);
    const std::string part_key = Targets::key(d.part);
    const bool shared = written.contains(target_key) || written.contains(part_key);
    plan.check_at_turn[i] = shared;
    if (!shared && !matches[i] && !mod.url.empty()) {
      plan.job_of[i] = plan.ahead->size();
      plan.ahead->push_back(d);
    }
    if (shared || !matches[i]) {
      written.insert(target_key);
      written.insert(part_key);
    }
    plan.mods.push_back(std::move(d));
  }
  return plan;
}

// The turns of the repair pass, one mod after another in manifest order: the progress
// steps, the first failure and what is installed are those of one mod after another.
asio::awaitable<Status> take_turns(const Context& ctx, EventSink& app, const std::vector<const ModEntry*>& mods,
                                   const std::vector<bool>& matches, const RepairPlan& plan,
                                   const Result<http::Client>& client, OrderedJobs<Fetched>& downloads) {
  const std::size_t n = matches.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ModEntry& mod = *mods[i];
    const ModDownload& d = plan.mods[i];
    bool in_place = matches[i];
    if (plan.check_at_turn[i]) {
      CO_AWAIT_TRY_INTO(in_place, local_file_matches(ctx.runtime, d.target, d.hash, d.format));
    }
    if (in_place) continue;
    if (mod.url.empty()) co_return fail("empty url for " + mod.filename + " — manifest broken");
    emit_progress(app, steps::kMod.at(i, n), mod.filename);
    Fetched got;
    if (plan.check_at_turn[i]) {
      auto work = [&client, &d] { return download_mod(client, d, std::stop_token()); };
      got = co_await ctx.runtime.blocking(std::move(work));
    } else if (std::optional<Fetched> taken = co_await downloads.next()) {
      got = std::move(*taken);
    }
    CO_TRY(std::move(got.outcome));
    CO_TRY(fs::replace_file(d.part, d.target));
  }
  co_return Status{};
}

// Step 3: every client mod that does not match is downloaded, up to kModsAtOnce at a time
// and up to kModsAhead ahead of its turn, and installed at its turn. After the first
// failure the downloads ahead are stopped and leave no part file. Mods that share a
// target or a part file are never in flight together.
asio::awaitable<Status> repair_mods(const Context& ctx, EventSink& app, const stdfs::path& mods_dir,
                                    const std::vector<const ModEntry*>& mods, const std::vector<bool>& matches,
                                    const Targets& targets) {
  const RepairPlan plan = plan_repair(mods_dir, mods, matches, targets);
  Result<http::Client> client = mirror::mirror_http_client(ctx);
  // The jobs own what they use: a cancelled pass leaves them to end by themselves.
  auto job = [client, ahead = plan.ahead](std::size_t j, const std::stop_token& stop) {
    return download_mod(client, (*ahead)[j], stop);
  };
  OrderedJobs<Fetched> downloads(ctx.runtime, plan.ahead->size(), {kModsAtOnce, kModsAhead}, job, discard_download);
  Status outcome = co_await take_turns(ctx, app, mods, matches, plan, client, downloads);
  co_await downloads.close();
  co_return outcome;
}

// Step 5: the extra files, each at its place in the game folder.
asio::awaitable<Status> install_extras(const Context& ctx, EventSink& app, const stdfs::path& game_dir,
                                       const std::vector<ExtraEntry>& extras, const Targets& targets) {
  if (extras.empty()) co_return Status{};
  emit_progress(app, steps::kExtras, extras.size());
  for (const ExtraEntry& extra : extras) {
    if (is_unsafe_extra_path(extra.path)) co_return fail("extras: refusing unsafe path '" + extra.path + "'");
    const stdfs::path target = game_dir / path_from_text(extra.path);
    CO_AWAIT_TRY_INTO(const bool matches, local_file_matches(ctx.runtime, target, extra.hash, extra.hash_format));
    if (matches) continue;
    CO_TRY(create_folder(target.parent_path()));
    if (extra.url.empty()) co_return fail("extras: empty url for '" + extra.path + "'");
    const stdfs::path part = part_file_for(target, targets);
    CO_AWAIT_TRY(download_verified_file(ctx, extra.url, target, extra.hash, extra.hash_format, part));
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

asio::awaitable<Status> sync_modpack(const Context& ctx, EventSink& app, stdfs::path game_dir, stdfs::path cache_dir,
                                     const Manifest& manifest, SyncOptions options) {
  const stdfs::path mods_dir = game_dir / "mods";
  CO_TRY(create_folder(mods_dir));
  CO_TRY(create_folder(cache_dir));

  const std::vector<const ModEntry*> mods = collect_client_mods(manifest.mods);
  for (const ModEntry* m : mods) {
    if (auto why = check_mod_filename(m->filename)) co_return fail(std::move(*why));
  }

  Targets targets;
  for (const ModEntry* m : mods) targets.add(mods_dir / path_from_text(m->filename));
  for (const ExtraEntry& e : manifest.extras) {
    if (!is_unsafe_extra_path(e.path)) targets.add(game_dir / path_from_text(e.path));
  }

  CO_AWAIT_TRY_INTO(Freshness fresh, count_fresh(ctx.runtime, mods_dir, mods, options.hash_jobs));

  std::vector<bool> matches = std::move(fresh.matches);
  Status check_failed;  // a check after the bundle: the mods before it are still repaired
  if (fresh.ratio < kBundleThreshold) {
    if (manifest.bundle) {
      CO_AWAIT_TRY(run_bundle_path(ctx, app, *manifest.bundle, mods_dir, cache_dir));
      // The archive may have replaced any file: each is checked again.
      std::vector<Result<bool>> checks = co_await check_mods(ctx.runtime, mods_dir, mods, options.hash_jobs);
      matches.clear();
      for (Result<bool>& r : checks) {
        if (!r) {
          check_failed = fail(std::move(r).error());
          break;
        }
        matches.push_back(*r);
      }
    } else {
      logger().warn("no bundle in manifest; falling back to per-file");
    }
  }

  CO_AWAIT_TRY(repair_mods(ctx, app, mods_dir, mods, matches, targets));
  CO_TRY(std::move(check_failed));

  std::function<Status()> stale = [mods_dir, &mods] { return remove_stale_mods(mods_dir, mods); };
  CO_AWAIT_TRY(ctx.runtime.try_blocking(std::move(stale)));

  co_return co_await install_extras(ctx, app, game_dir, manifest.extras, targets);
}

}  // namespace zorvanel::sync
