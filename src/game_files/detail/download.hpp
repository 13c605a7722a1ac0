// The one way the game preparation fetches a single file (version files, the client jar,
// the Java runtime archive, libraries, the asset index and objects): the download engine
// (base/download) through the shared download client, the body streamed into the
// target's part file (x.jar -> x.part), and the part file moved over the target only when
// the body is complete and, where a digest is known, matches it. A failed or refused
// download never touches the target and leaves no part file behind.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/download.hpp"
#include "base/http.hpp"
#include "result/result.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::game_files {

// What a download does when the body's digest differs from the expected one (the
// comparison ignores ASCII letter case and trims nothing, so an empty or malformed
// expectation never matches).
struct OnMismatch {
  // Start of the mismatch text, which goes on ": expected {}, got {}".
  // Empty: "hash mismatch for {target}".
  std::string label;
  // Also remove a file already at the target.
  bool drop_target = false;
};

// A SHA-1 check from a version file's "sha1" value, when it is a text.
std::optional<download::DigestCheck> sha1_check(const std::optional<std::string>& sha1);

// Blocking form. Creates the target's folder with its missing parents. Fails with the
// HTTP client's text (a status from 400 to 599 with its status error), the file system's
// text, or the mismatch text. `abort` stops the transfer from another thread. With a
// `size` known, the body may hold no more: a longer announced length is refused before
// anything is written, and reading stops at it (the engine's texts "download too large:
// ..." and "download exceeded the cap of ...").
Status download_to_part_blocking(const http::Client& client, const std::string& url,
                                 const std::filesystem::path& target, const std::optional<download::DigestCheck>& check,
                                 const OnMismatch& on_mismatch = {}, const http::AbortSignal* abort = nullptr,
                                 std::optional<std::uint64_t> size = std::nullopt);

// The outcome of the download of `target` as download_to_part_blocking words it: the
// engine's text, or the mismatch text (after removing the target when asked).
Status part_download_status(const Result<download::Done, download::DownloadFailure>& done,
                            const std::filesystem::path& target, const std::optional<download::DigestCheck>& check,
                            const OnMismatch& on_mismatch = {});

// The same on the run time's blocking pool, through the context's download client.
asio::awaitable<Status> download_to_part(const Context& ctx, std::string url, std::filesystem::path target,
                                         std::optional<download::DigestCheck> check = std::nullopt,
                                         OnMismatch on_mismatch = {}, std::optional<std::uint64_t> size = std::nullopt);

}  // namespace zorvanel::game_files
