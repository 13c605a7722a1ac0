// The one way the game preparation fetches a single file (version files, the client jar,
// the Java runtime archive, libraries, the asset index and objects): the download engine
// (base/download) through the shared download client, the body streamed into the
// target's part file (x.jar -> x.part), and the part file moved over the target only when
// the body is complete and, where a digest is known, matches it. A failed or refused
// download never touches the target and leaves no part file behind.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "base/crypto.hpp"
#include "base/http.hpp"
#include "result/result.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::launch {

// The digest a download must have. The comparison ignores ASCII letter case and trims
// nothing, so an empty or malformed expectation never matches.
struct DigestCheck {
  crypto::DigestKind kind = crypto::DigestKind::Sha1;
  std::string expected;
  // Start of the mismatch text, which goes on ": expected {}, got {}".
  // Empty: "hash mismatch for {target}".
  std::string mismatch_label;
  // Also remove a file already at the target when the digest differs.
  bool drop_target_on_mismatch = false;
};

// A SHA-1 check from a version file's "sha1" value, when it is a text.
std::optional<DigestCheck> sha1_check(const std::optional<std::string>& sha1);

// Blocking form. Creates the target's folder with its missing parents. Fails with the
// HTTP client's text (a status from 400 to 599 with its status error), the file system's
// text, or the mismatch text.
Status download_to_part_blocking(const http::Client& client, const std::string& url,
                                 const std::filesystem::path& target, const std::optional<DigestCheck>& check);

// The same on the run time's blocking pool, through the context's download client.
asio::awaitable<Status> download_to_part(const Context& ctx, std::string url, std::filesystem::path target,
                                         std::optional<DigestCheck> check = std::nullopt);

}  // namespace zorvanel::launch
