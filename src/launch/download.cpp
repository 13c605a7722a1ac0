/*
 * Implements the single-file download used by the game preparation. The blocking form creates the
 * target's folder and hands a part-file request, with an optional digest check, to the download
 * engine. It gives a digest mismatch its own text. The awaitable form builds the mirror's HTTP
 * client and runs the blocking form on the run time's blocking pool.
 */
#include "launch/download.hpp"

#include <system_error>

#include "core/context.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::launch {

// An absent sha1 means no digest check, so completeness alone decides. When present, the label
// stays empty, which gives the default mismatch text, and a file already at the target is kept on
// a mismatch.
std::optional<DigestCheck> sha1_check(const std::optional<std::string>& sha1) {
  if (!sha1) return std::nullopt;
  return DigestCheck{crypto::DigestKind::Sha1, *sha1, {}};
}

Status download_to_part_blocking(const http::Client& client, const std::string& url,
                                 const std::filesystem::path& target, const std::optional<DigestCheck>& check) {
  // A bare file name has no parent path, so no folder is created for it.
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(fs::error_text(ec));
  }
  download::Request request;
  request.url = url;
  request.sink = download::ToPartFile{target, {}, download::PartFileRule::Remove};
  if (check) request.checks.digest = download::DigestCheck{check->kind, check->expected};
  auto done = download::fetch(client, std::move(request));
  if (done) return {};
  const download::Failure& failure = done.error();
  // Every failure other than a digest mismatch keeps the engine's own text.
  if (failure.kind != download::FailureKind::DigestMismatch) return fail(failure.display());
  if (check->drop_target_on_mismatch) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  // With target libs/a.jar, expected ab12 and a body hashing to cd34, and no label, the text is
  // "hash mismatch for libs/a.jar: expected ab12, got cd34".
  const std::string label =
      check->mismatch_label.empty() ? "hash mismatch for " + path_to_text(target) : check->mismatch_label;
  return fail(label + ": expected " + check->expected + ", got " + failure.digest_hex);
}

asio::awaitable<Status> download_to_part(const Context& ctx, std::string url, std::filesystem::path target,
                                         std::optional<DigestCheck> check) {
  // A client that cannot be built fails before any work is queued.
  auto client = mirror::mirror_http_client(ctx);
  if (!client) co_return Status(fail(std::move(client).error()));
  // The work captures everything by value, so it holds all its inputs itself while it runs on the
  // blocking pool.
  auto work = [client = *client, url = std::move(url), target = std::move(target), check = std::move(check)] {
    return download_to_part_blocking(client, url, target, check);
  };
  auto pending = ctx.runtime.try_blocking(std::move(work));
  co_return co_await std::move(pending);
}

}  // namespace zorvanel::launch
