#include "updater/install.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/events.hpp"
#include "core/http_clients.hpp"
#include "core/log.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "updater/detail/package_check.hpp"
#include "updater/detail/running_executable.hpp"
#include "updater/update_check.hpp"
#include "updater/detail/version_order.hpp"

namespace zorvanel::updater {
namespace {

const log::Logger kLog{"updater"};

void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::uint64_t in_mib(std::uint64_t bytes) { return bytes / (1024 * 1024); }

SignedFetchError package_failure(const download::DownloadFailure& f) {
  switch (f.kind) {
    case download::FailureKind::HeadRefused: return SignedFetchError::server(f.text);
    case download::FailureKind::TooLarge:
      return SignedFetchError::server("update too large: " + std::to_string(f.announced) + " bytes (cap " +
                                      std::to_string(in_mib(f.cap)) + " MiB)");
    case download::FailureKind::OverCap:
      return SignedFetchError::server("update exceeded " + std::to_string(in_mib(f.cap)) + " MiB cap mid-stream");
    default: break;
  }
  return SignedFetchError::http(f.display());
}

// The package from the feed's URL into memory, under the cap, with progress events: {0,
// total} at the start, one each time at least 256 KiB more arrived, {downloaded,
// max(total, downloaded)} at the end. The answer must come from the launcher server also
// after redirects.
Result<std::string, SignedFetchError> download_package(const Context& ctx, const std::string& url, std::uint64_t cap) {
  auto client = http_client(ctx, HttpRole::UpdateDownload);
  if (!client) return fail(SignedFetchError::http(std::move(client).error()));

  download::Request request;
  request.url = url;
  request.sink = download::ToMemory{kMinimumBuffer};
  request.checks.cap = download::SizeCap{cap, true};
  request.checks.accept_head = [&ctx](const http::ResponseHead& head) -> std::optional<std::string> {
    if (same_scheme_and_host(head.url, ctx.settings.launcher_base_url)) return std::nullopt;
    return "update URL host not trusted: " + head.url;
  };
  request.checks.progress.step = kProgressStep;
  request.checks.progress.report = [&ctx](const download::Progress& p) {
    const std::uint64_t total =
        p.point == download::Progress::Point::End ? std::max(p.announced, p.received) : p.announced;
    ctx.shell.emit_all(kUpdateProgressEvent, write_update_progress(UpdateProgress{p.received, total}));
  };
  auto done = download::fetch(*client, std::move(request));
  if (!done) return fail(package_failure(done.error()));
  return std::move(done->body);
}

// Writes the verified package as the staged file. It goes first to its part file beside it
// ("pending-launcher.part"), whose own version is read and checked against the feed's and
// the running launcher's, and only then is moved over "pending-launcher.exe". On any
// failure the part file is removed, and an earlier staged file stays as it was.
Result<std::filesystem::path, SignedFetchError> stage_package(const std::filesystem::path& folder,
                                                              std::string_view package, std::string_view feed_version,
                                                              std::string_view running_version) {
  const std::filesystem::path staged = folder / path_from_text(kStagedFileName);
  const std::filesystem::path part = fs::part_file_path(staged);
  auto staging = [&]() -> Result<void, SignedFetchError> {
    if (auto written = fs::write_file_atomic(part, package); !written) {
      return fail(SignedFetchError::io(std::move(written).error()));
    }
    TRY(check_package_version(part, feed_version, running_version));
    if (auto moved = fs::replace_file(part, staged); !moved) {
      return fail(SignedFetchError::io(std::move(moved).error()));
    }
    return {};
  }();
  if (!staging) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return fail(std::move(staging).error());
  }
  return staged;
}

}  // namespace

bool dir_is_writable(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / kWriteProbeName;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
  }
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return true;
}

std::string manual_update_text(std::string_view version, std::string_view base) {
  const std::string v(version), b(base);
  return "Доступна версия " + v + ". Лаунчер установлен из пакета и не обновляется сам — обнови его вручную:\n" +
         "• Fedora / openSUSE (rpm):  sudo dnf install " + b + "/download/zorvanel-launcher-" + v + "-1.x86_64.rpm\n" +
         "• Debian / Ubuntu (deb):  sudo apt install " + b + "/download/zorvanel-launcher-" + v + "_amd64.deb";
}

Result<std::filesystem::path, SignedFetchError> download_and_stage_update_now(const Context& ctx,
                                                                              const UpdateInfo& page_info,
                                                                              const InstallOptions& options) {
  // The feed as read now is the only source of the package's URL and signature.
  const UpdateInfo feed = TRY(fetch_update_info_now(ctx));
  if (page_info.latest_version != feed.latest_version) {
    kLog.warn("update info from frontend (" + page_info.latest_version + ") != canonical (" + feed.latest_version +
              "); using canonical");
  }
  // A signature vouches for a package, not for its being the newest: an older release,
  // validly signed once, would roll the launcher back. Only a newer version is installed.
  if (compare_versions(feed.latest_version, ctx.settings.version) != std::weak_ordering::greater) {
    return fail(SignedFetchError::server("update " + feed.latest_version + " is not newer than the running " +
                                         ctx.settings.version));
  }
  if (feed.url.empty()) return fail(SignedFetchError::server("no signed update asset for this platform"));
  if (!same_scheme_and_host(feed.url, ctx.settings.launcher_base_url)) {
    return fail(SignedFetchError::server("update URL host not trusted: " + feed.url));
  }

  const std::filesystem::path executable = TRY(running_executable(ctx));
  if (const auto folder = executable.parent_path(); !folder.empty() && !dir_is_writable(folder)) {
    return fail(SignedFetchError::other(manual_update_text(feed.latest_version, ctx.settings.launcher_base_url)));
  }

  const crypto::Ed25519PublicKey key = TRY(release_signing_key(ctx.settings.signing_public_key));
  const crypto::Ed25519Signature signature = TRY(package_signature(feed.sig));
  const std::string package = TRY(download_package(ctx, feed.url, options.size_cap));
  TRY(verify_package(key, signature, package));

  // Verified: now, and only now, the package reaches the disk, and is staged only when it
  // is the release the feed names.
  const std::filesystem::path folder = TRY(running_executable(ctx)).parent_path();
  if (folder.empty()) return fail(SignedFetchError::parse("no parent dir for current_exe"));
  const std::filesystem::path staged = TRY(stage_package(folder, package, feed.latest_version, ctx.settings.version));
  kLog.info("downloaded and verified update payload",
            {{"version", feed.latest_version}, {"bytes", static_cast<std::uint64_t>(package.size())}});
  return staged;
}

asio::awaitable<Result<std::filesystem::path, SignedFetchError>> download_and_stage_update(
    Context& ctx, const UpdateInfo& page_info, const InstallOptions& options) {
  auto work = [&ctx, &page_info, &options] { return download_and_stage_update_now(ctx, page_info, options); };
  co_return co_await ctx.runtime.blocking(std::move(work));
}

namespace {

// The options are copied into the task's frame, so the body never refers to the
// callable that started it.
asio::awaitable<CommandOutcome> install_update_body(CommandCall& call, InstallOptions options) {
  auto info = read_update_info(call.args.json("info"));
  if (!info) co_return fail(info.error().message);
  CO_AWAIT_TRY_INTO(const std::filesystem::path staged, download_and_stage_update(call.ctx, *info, options));
  CO_TRY(start_swap_script(call.ctx, staged, options.swap));
  co_await call.ctx.runtime.sleep(options.exit_delay);
  if (options.exit_process) {
    options.exit_process(0);
  } else {
    end_process_now(0);
  }
  // Reached only when a test's exit step returns.
  co_return null_result();
}

}  // namespace

CommandBody make_install_update_command(InstallOptions options) {
  return [options = std::move(options)](CommandCall& call) { return install_update_body(call, options); };
}

asio::awaitable<CommandOutcome> install_update_command(CommandCall& call) {
  return install_update_body(call, InstallOptions{});
}

}  // namespace zorvanel::updater
