/*
 * Fetches updates.json and turns it into an UpdateInfo. fetch_update_info_now builds the request
 * with a status check and a size cap, and maps each download failure to a SignedFetchError kind.
 * It then parses the feed and hands it to update_info_from_feed with this host's package key.
 * fetch_update_info runs that on the run time's blocking pool, and check_for_update_command writes
 * the result as JSON for the page.
 */
#include "updater/update_check.hpp"

#include <optional>

#include "core/http_clients.hpp"
#include "base/download.hpp"
#include "base/runtime.hpp"
#include "platform/platform.hpp"
#include "updater/detail/status_reason.hpp"
#include "updater/detail/version_order.hpp"

namespace zorvanel::updater {

UpdateInfo update_info_from_feed(const UpdateManifest& feed, std::string_view own_version, std::string_view package_key,
                                 TopLevelPackage top_level) {
  UpdateInfo info;
  // Only a strictly greater feed version counts; an equal or older one leaves available false.
  info.available = compare_versions(feed.version, own_version) == std::weak_ordering::greater;
  info.current_version = std::string(own_version);
  info.latest_version = feed.version;
  info.notes = feed.notes;
  // The key must match exactly, and a platform entry wins over the top-level url and sig even when
  // the top level is Ours.
  if (const auto it = feed.platforms.find(std::string(package_key)); it != feed.platforms.end()) {
    info.url = it->second.url;
    info.sig = it->second.sig;
  } else if (top_level == TopLevelPackage::Ours) {
    info.url = feed.url;
    info.sig = feed.sig;
  } else {
    info.available = false;  // nothing this system could install
  }
  info.changelog = changelog(feed.releases, own_version);
  return info;
}

Result<UpdateInfo, SignedFetchError> fetch_update_info_now(const Context& ctx) {
  auto client = http_client(ctx, HttpRole::UpdateCheck);
  if (!client) return fail(SignedFetchError::http(std::move(client).error()));

  // Only a 2xx answer is read; the body of a refused one is not.
  download::Request request{ctx.settings.launcher_base_url + "/updates.json", download::ToMemory{}, {}};
  request.checks.accept_head = [](const http::ResponseHead& head) -> std::optional<std::string> {
    if (head.status >= 200 && head.status <= 299) return std::nullopt;
    return "updates.json " + std::to_string(head.status) + " " + std::string(standard_reason_phrase(head.status));
  };
  request.checks.cap = download::SizeCap{kFeedSizeCap, true};
  auto answer = download::fetch(*client, std::move(request));
  if (!answer) {
    const download::DownloadFailure& f = answer.error();
    // The refused-head, too-large and over-cap kinds are checked before the phase, so a cap
    // failure during the body stays Server rather than becoming Parse.
    if (f.kind == download::FailureKind::HeadRefused) return fail(SignedFetchError::server(f.text));
    const std::string cap_mib = std::to_string(kFeedSizeCap / (1024 * 1024));
    if (f.kind == download::FailureKind::TooLarge) {
      return fail(SignedFetchError::server("updates.json too large: " + std::to_string(f.announced) + " bytes (cap " +
                                           cap_mib + " MiB)"));
    }
    if (f.kind == download::FailureKind::OverCap) {
      return fail(SignedFetchError::server("updates.json exceeded " + cap_mib + " MiB cap mid-stream"));
    }
    // Remaining failures split on phase: during the body they are Parse, before it Http.
    if (f.phase == http::Phase::Body) return fail(SignedFetchError::parse(f.display()));
    return fail(SignedFetchError::http(f.display()));
  }
  const std::string& body = answer->body;

  auto feed = read_update_manifest(body);
  // The json::Error's own text is dropped, so every malformed feed gives this same message.
  if (!feed) return fail(SignedFetchError::parse("error decoding response body"));
  const platform::SelfUpdateHost host = platform::self_update_host();
  return update_info_from_feed(*feed, ctx.settings.version, host.package_key,
                               host.takes_top_level_package ? TopLevelPackage::Ours : TopLevelPackage::Foreign);
}

asio::awaitable<Result<UpdateInfo, SignedFetchError>> fetch_update_info(Context& ctx) {
  auto work = [&ctx] { return fetch_update_info_now(ctx); };
  co_return co_await ctx.runtime.blocking(std::move(work));
}

asio::awaitable<CommandOutcome> check_for_update_command(CommandCall& call) {
  CO_AWAIT_TRY_INTO(const UpdateInfo info, fetch_update_info(call.ctx));
  co_return write_update_info(info);
}

}  // namespace zorvanel::updater
