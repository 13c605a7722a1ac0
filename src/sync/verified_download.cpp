/*
 * Checks files on disk against an expected digest, and downloads files that replace their target
 * only once verified. The hashing and fetching block, so they run on the run time's blocking pool
 * and the calling coroutine is not held. A download streams into a part file under a digest check
 * and a size cap. A failed fetch becomes text that names the target, with its own wording for the
 * cap and digest cases.
 */
#include "sync/detail/verified_download.hpp"

#include <utility>

#include "core/context.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"
#include "sync/detail/digest.hpp"

namespace zorvanel::sync {

Result<bool> file_matches(const std::filesystem::path& path, std::string_view expected, HashFormat format) {
  // A missing file counts as not matching rather than as an error, so callers treat it like a
  // stale file that needs replacing.
  if (!fs::is_present(path)) return false;
  const std::string digest = TRY(file_digest_hex(path, format));
  return digest_equals(digest, expected);
}

asio::awaitable<Result<bool>> local_file_matches(Runtime& runtime, std::filesystem::path path, std::string expected,
                                                 HashFormat format) {
  // The path and digest are moved into the job so that it owns its arguments while it runs on the
  // blocking pool.
  auto work = [path = std::move(path), expected = std::move(expected), format] {
    return file_matches(path, expected, format);
  };
  co_return co_await runtime.try_blocking(std::move(work));
}

download::Request verified_request(std::string url, std::filesystem::path target, std::string expected,
                                   HashFormat format, std::filesystem::path part) {
  download::Request request;
  request.url = std::move(url);
  request.sink = download::ToPartFile{std::move(target), std::move(part), download::PartFileRule::KeepWhenCutShort};
  request.checks.digest = download::DigestCheck{manifest::digest_kind(format), std::move(expected)};
  return request;
}

std::string download_failure_text(const download::DownloadFailure& failure, const std::filesystem::path& target,
                                  std::string_view expected, HashFormat format) {
  switch (failure.kind) {
    case download::FailureKind::OverCap:
      return "download exceeded " + std::to_string(kDownloadCapMib) + " MiB cap for " + path_to_text(target);
    case download::FailureKind::DigestMismatch:
      return "hash mismatch for " + path_to_text(target) + ": expected " + std::string(expected) + " (" +
             std::string(manifest::hash_format_name(format)) + "), got " + failure.digest_hex;
    // Other failure kinds keep the failure's own text, such as the HTTP client's or the system's.
    default: break;
  }
  return failure.display();
}

asio::awaitable<Status> download_verified_file(const Context& ctx, std::string url, std::filesystem::path target,
                                               std::string expected, HashFormat format,
                                               std::optional<std::filesystem::path> part) {
  CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));
  download::Request request =
      verified_request(std::move(url), target, expected, format, part ? std::move(*part) : std::filesystem::path());
  // The cap is set here, not in verified_request, so a request built by verified_request alone
  // carries no size limit.
  request.checks.cap = download::SizeCap{kDownloadCapBytes};
  auto work = [client = std::move(client), request = std::move(request), target = std::move(target),
               expected = std::move(expected), format]() mutable -> Status {
    auto done = download::fetch(client, std::move(request));
    if (!done) return fail(download_failure_text(done.error(), target, expected, format));
    return {};
  };
  co_return co_await ctx.runtime.try_blocking(std::move(work));
}

}  // namespace zorvanel::sync
