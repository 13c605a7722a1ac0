/*
 * Fetches one file through a part file. download_to_part_blocking builds a download::Request whose
 * sink removes the part file on failure, runs it with download::fetch and words the outcome
 * through part_download_status. download_to_part runs the same on the runtime's blocking pool with
 * the mirror client.
 */
#include "game_files/detail/download.hpp"

#include <system_error>

#include "core/context.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::game_files {

// An absent value gives no check. A present text of any form becomes the expected SHA-1 as it
// stands.
std::optional<download::DigestCheck> sha1_check(const std::optional<std::string>& sha1) {
  if (!sha1) return std::nullopt;
  return download::DigestCheck{crypto::DigestKind::Sha1, *sha1};
}

Status download_to_part_blocking(const http::Client& client, const std::string& url,
                                 const std::filesystem::path& target, const std::optional<download::DigestCheck>& check,
                                 const OnMismatch& on_mismatch, const http::AbortSignal* abort,
                                 std::optional<std::uint64_t> size) {
  // A bare file name has no parent, so create_directories is never given an empty path.
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(fs::error_text(ec));
  }
  download::Request request;
  request.url = url;
  request.sink = download::ToPartFile{target, {}, download::PartFileRule::Remove};
  if (check) request.checks.digest = check;
  if (size) request.checks.cap = download::SizeCap{*size, true};
  return part_download_status(download::fetch(client, std::move(request), abort), target, check, on_mismatch);
}

Status part_download_status(const Result<download::Done, download::DownloadFailure>& done,
                            const std::filesystem::path& target, const std::optional<download::DigestCheck>& check,
                            const OnMismatch& on_mismatch) {
  if (done) return {};
  const download::DownloadFailure& failure = done.error();
  // Only a digest mismatch gets the mismatch wording; every other failure keeps the engine's
  // display text.
  if (failure.kind != download::FailureKind::DigestMismatch) return fail(failure.display());
  if (on_mismatch.drop_target) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  // With label "JRE hash mismatch" the result reads "JRE hash mismatch: expected {expected}, got
  // {body's digest}". Without a label it reads "hash mismatch for {target}: …".
  const std::string label = on_mismatch.label.empty() ? "hash mismatch for " + path_to_text(target) : on_mismatch.label;
  return fail(label + ": expected " + check->expected.value_or("") + ", got " + failure.digest_hex);
}

asio::awaitable<Status> download_to_part(const Context& ctx, std::string url, std::filesystem::path target,
                                         std::optional<download::DigestCheck> check, OnMismatch on_mismatch,
                                         std::optional<std::uint64_t> size) {
  CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));
  // The work owns copies of everything it uses on the pool's thread. It gets no abort signal, so
  // this form cannot be stopped mid-transfer.
  auto work = [client, url = std::move(url), target = std::move(target), check = std::move(check),
               on_mismatch = std::move(on_mismatch),
               size] { return download_to_part_blocking(client, url, target, check, on_mismatch, nullptr, size); };
  auto pending = ctx.runtime.try_blocking(std::move(work));
  co_return co_await std::move(pending);
}

}  // namespace zorvanel::game_files
