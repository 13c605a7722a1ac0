/*
 * Pulls the player's JEI bookmark archive from the server before a game and pushes the local
 * folder back after it, logging failures instead of returning them. The pull signs a GET for the
 * channel's store path, sends it on the blocking pool with a reply cap, turns the status into a
 * PullOutcome and unpacks a 2xx body into the bookmark folder. Given that outcome, the push loads
 * the device key on the blocking pool, has push_request pack the folder and sign a PUT, and sends
 * it. The pull's outcome must be handed to the push, since a Failed pull cancels it.
 */
#include "jei_sync/jei_sync.hpp"

#include <utility>
#include <vector>

#include "api_client/account_steps.hpp"
#include "api_client/api_client.hpp"
#include "api_client/api_error.hpp"
#include "api_client/signatures.hpp"
#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::jei_sync {

namespace {

const log::Logger kLog{"jei_sync"};

log::Field error_field(const api_client::ApiError& e) { return log::Field::debug("e", e.debug()); }

// The GET of the pull, sent with the API client on the blocking pool. The body stays as
// bytes: it is an archive, not text, of at most what a push sends.
asio::awaitable<Result<api_client::ApiAnswer, api_client::ApiError>> fetch(const Context& ctx,
                                                                           api_client::ApiRequest request) {
  // The reply cap equals the push limit, so any archive a push could have stored can be read back.
  request.reply_cap = kPushCapBytes;
  // The request is moved into the lambda that the blocking pool runs; ctx is captured by
  // reference.
  auto send = [&ctx, request = std::move(request)] { return api_client::send_api_request(ctx, request); };
  co_return co_await ctx.runtime.blocking(std::move(send));
}

// The PUT of the push: the bookmark folder packed and signed. Nothing when there is no
// folder (silently) or it cannot be pushed (logged).
std::optional<api_client::ApiRequest> push_request(const Context& ctx, const keystore::DeviceKey& key,
                                                   const Paths& paths, const std::string& username);

}  // namespace

std::filesystem::path jei_world_dir(const std::filesystem::path& game_dir) {
  return game_dir / "config" / "jei" / "world";
}

std::string bookmark_store_path(Channel channel) {
  return "/api/jei-bookmarks/" + std::string(channel_as_str(channel));
}

Result<std::uint64_t, archive::Error> unpack_tar_gz(archive::ByteView bytes, const std::filesystem::path& folder) {
  return TRY(archive::extract_memory(bytes, folder, archive::Compression::Gzip)).extracted;
}

asio::awaitable<PullOutcome> pull_jei_bookmarks(const Context& ctx, const Paths& paths, std::string_view username,
                                                const keystore::DeviceKey& key) {
  const std::string path = bookmark_store_path(paths.channel);
  // The signature covers the method, path and timestamp, with an empty body for a GET. A signing
  // failure is logged as a crypto error and counts as Failed.
  auto headers =
      api_client::user_signature_headers(key, username, "GET", path, api_client::request_timestamp(ctx.clock), {});
  if (!headers) {
    kLog.warn("jei pull failed", {error_field(api_client::ApiError::crypto(std::move(headers).error()))});
    co_return PullOutcome::Failed;
  }
  api_client::ApiRequest request;
  request.method = "GET";
  request.path = path;
  request.headers = std::move(*headers);
  auto response = co_await fetch(ctx, std::move(request));
  if (!response) {
    kLog.warn("jei pull failed", {error_field(response.error())});
    co_return PullOutcome::Failed;
  }

  const long status = response->status;
  // 404 is tested before the 2xx range, so a missing copy becomes NoneYet rather than a server
  // error.
  if (status == 404) {
    kLog.info("no remote jei bookmarks yet");
    co_return PullOutcome::NoneYet;
  }
  if (status < 200 || status > 299) {
    // Any other status outside 200–299, such as 403 or 500, is logged with the body decoded as
    // lossy UTF-8 and answers Failed.
    const auto e = api_client::ApiError::server(static_cast<std::uint16_t>(status), utf8_lossy(response->body));
    kLog.warn("jei pull failed", {error_field(e)});
    co_return PullOutcome::Failed;
  }

  // The archive is read straight from the response bytes into game_dir/config/jei/world.
  auto unpacked = unpack_tar_gz(crypto::bytes_of(response->body), jei_world_dir(paths.game_dir));
  if (!unpacked) {
    const archive::Error& e = unpacked.error();
    kLog.warn("jei extract failed", {{"e", e.text}});
    // The copy arrived whole (the answer's body ended as announced) and is still no archive:
    // it can only be replaced. A folder that cannot be written is this computer's fault.
    if (e.phase != archive::ErrorPhase::Read) co_return PullOutcome::Failed;
    (void)emit_log_line(ctx.shell, "[launcher] JEI закладки: копия на сервере не читается (" + e.text +
                                       ") — после игры её заменят локальные");
    co_return PullOutcome::Unreadable;
  }
  // *unpacked is the number of accepted entries, which the log-panel line below also shows.
  kLog.info("jei bookmarks pulled", {{"files", *unpacked}});
  (void)emit_log_line(ctx.shell, "[launcher] JEI закладки синканы (" + std::to_string(*unpacked) + ")");
  co_return PullOutcome::Pulled;
}

namespace {

std::optional<api_client::ApiRequest> push_request(const Context& ctx, const keystore::DeviceKey& key,
                                                   const Paths& paths, const std::string& username) {
  const std::filesystem::path folder = jei_world_dir(paths.game_dir);
  // A missing folder ends the push silently, unlike the failures below, which are logged.
  if (!fs::is_present(folder)) return std::nullopt;  // JEI never wrote any bookmarks here

  auto packed = archive::pack_dir_tar_gz(folder);
  if (!packed) {
    kLog.warn("jei tar failed", {{"e", packed.error()}});
    return std::nullopt;
  }
  // The cap applies to the packed archive, so the folder is packed first and dropped when its gzip
  // tar exceeds kPushCapBytes; for example, 3 MiB against 2 MiB is never sent.
  if (packed->size() > kPushCapBytes) {
    kLog.warn("jei blob over cap, skipping push", {{"len", packed->size()}});
    return std::nullopt;
  }

  api_client::ApiRequest request;
  request.method = "PUT";
  request.path = bookmark_store_path(paths.channel);
  request.content_type = "application/gzip";
  // The body is set before signing because the signature is computed over these exact bytes;
  // changing the body later would leave headers for different bytes.
  request.body.assign(packed->begin(), packed->end());
  auto headers =
      api_client::user_signature_headers(key, username, request.method, request.path,
                                         api_client::request_timestamp(ctx.clock), crypto::bytes_of(request.body));
  if (!headers) {
    kLog.warn("jei push failed", {error_field(api_client::ApiError::crypto(std::move(headers).error()))});
    return std::nullopt;
  }
  request.headers = std::move(*headers);
  return request;
}

}  // namespace

asio::awaitable<void> push_jei_bookmarks(const Context& ctx, const Paths& paths, std::string username,
                                         PullOutcome pulled) {
  // Only Failed stops here; Pulled, NoneYet and Unreadable all go on to a push.
  if (pulled == PullOutcome::Failed) {
    kLog.warn("jei push skipped: bookmarks were not pulled before the game");
    (void)emit_log_line(ctx.shell,
                        "[launcher] JEI закладки не отправлены: перед игрой их не удалось получить с сервера");
    co_return;
  }
  // The key is loaded on the blocking pool; a missing key ends the push with nothing logged here.
  auto load = [&ctx, root = paths.root] { return api_client::device_key(ctx, root); };
  auto key = co_await ctx.runtime.blocking(std::move(load));
  if (!key) co_return;
  auto request = push_request(ctx, *key, paths, username);
  if (!request) co_return;

  auto send = [&ctx, request = std::move(*request)] {
    return api_client::exchange(ctx, request, api_client::BanCheck::No);
  };
  auto reply = co_await ctx.runtime.blocking(std::move(send));
  // A failed exchange is only logged, so the caller always sees a normal return.
  if (!reply) {
    kLog.warn("jei push failed", {error_field(reply.error())});
    co_return;
  }
  kLog.info("jei bookmarks pushed");
}

}  // namespace zorvanel::jei_sync
