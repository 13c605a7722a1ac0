#include "sync/verified_download.hpp"

#include <cerrno>
#include <fstream>
#include <utility>

#include "core/context.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"
#include "sync/digest.hpp"
#include "sync/io_error.hpp"

namespace zorvanel::sync {

namespace {

bool refused_status(long status) { return status >= 400 && status <= 599; }

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

}  // namespace

Result<bool> file_matches(const std::filesystem::path& path, std::string_view expected, HashFormat format) {
  if (!fs::is_present(path)) return false;
  auto digest = file_digest_hex(path, format);
  if (!digest) return fail(std::move(digest).error());
  return digest_equals(*digest, expected);
}

asio::awaitable<Result<bool>> local_file_matches(Runtime& runtime, std::filesystem::path path,
                                                 std::string expected, HashFormat format) {
  auto work = [path = std::move(path), expected = std::move(expected), format] {
    return file_matches(path, expected, format);
  };
  co_return co_await runtime.try_blocking(std::move(work));
}

Result<PartFileDownload, PartFileError> download_to_part_file(const http::Client& client, std::string_view url,
                                                              const std::filesystem::path& part,
                                                              HashFormat format, const PartFileOptions& options) {
  http::Request request;
  request.url = std::string(url);
  std::ofstream out;
  bool created = false;
  std::optional<PartFileError> own_error;  // why a callback stopped the transfer
  DigestStream digest(format);
  std::uint64_t total = 0;

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    if (refused_status(head.status)) {
      own_error = PartFileError{PartFileError::Http, http::status_error(head).display()};
      return false;
    }
    errno = 0;
    out.open(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      own_error = PartFileError{PartFileError::Os, stream_error_text()};
      return false;
    }
    created = true;
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    total += chunk.size();
    if (options.cap && total > *options.cap) {
      own_error = PartFileError{PartFileError::Cap, {}};
      return false;
    }
    digest.update(chunk);
    errno = 0;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      own_error = PartFileError{PartFileError::Os, stream_error_text()};
      return false;
    }
    if (options.on_progress) options.on_progress(total);
    return true;
  };

  auto streamed = client.stream(request, handlers);
  if (own_error || !streamed) {
    if (out.is_open()) out.close();
    if (own_error && own_error->kind == PartFileError::Cap) remove_quietly(part);
    if (own_error) return fail(std::move(*own_error));
    return fail(PartFileError{PartFileError::Http, streamed.error().display()});
  }
  if (!created) {  // no head reached us: nothing to write to
    return fail(PartFileError{PartFileError::Http, "no response head"});
  }
  errno = 0;
  out.flush();
  out.close();
  if (out.fail()) return fail(PartFileError{PartFileError::Os, stream_error_text()});
  return PartFileDownload{digest.finish_hex(), total};
}

namespace {

Status download_verified_blocking(const http::Client& client, const std::string& url,
                                  const std::filesystem::path& target, const std::string& expected,
                                  HashFormat format, const std::filesystem::path& part) {
  PartFileOptions options;
  options.cap = kDownloadCapBytes;
  auto got = download_to_part_file(client, url, part, format, options);
  if (!got) {
    if (got.error().kind == PartFileError::Cap) {
      return fail("download exceeded " + std::to_string(kDownloadCapMib) + " MiB cap for " +
                  path_to_text(target));
    }
    return fail(std::move(got.error().text));
  }
  if (!digest_equals(got->digest_hex, expected)) {
    remove_quietly(part);
    return fail("hash mismatch for " + path_to_text(target) + ": expected " + expected + " (" +
                std::string(manifest::hash_format_name(format)) + "), got " + got->digest_hex);
  }
  return fs::replace_file(part, target);
}

}  // namespace

asio::awaitable<Status> download_verified_file(const Context& ctx, std::string url, std::filesystem::path target,
                                               std::string expected, HashFormat format,
                                               std::optional<std::filesystem::path> part) {
  auto client = mirror::mirror_http_client(ctx);
  if (!client) co_return fail(std::move(client).error());
  std::filesystem::path part_file = part ? std::move(*part) : mirror::part_file_path(target);
  auto work = [client = std::move(client).value(), url = std::move(url), target = std::move(target),
               expected = std::move(expected), format, part_file = std::move(part_file)] {
    return download_verified_blocking(client, url, target, expected, format, part_file);
  };
  co_return co_await ctx.runtime.try_blocking(std::move(work));
}

}  // namespace zorvanel::sync
