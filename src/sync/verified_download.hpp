// Checking files already on disk against their expected digest, and downloads that replace
// their target only when verified.
//
// download_verified_file streams the body into the target's part file (mirror::
// part_file_path) while hashing it, and moves the part file over the target only when the
// whole body has arrived, stayed within 300 MiB, and matched the expected digest. What
// stays behind when it fails:
//   request not sent, time-out, status 400-599   the HTTP client's text   nothing written
//   part file cannot be created                   the system's text        target unchanged
//   a body chunk fails                            the HTTP client's text   partial part file
//   writing or flushing fails                     the system's text        partial part file
//   body over 314,572,800 bytes                   "download exceeded 300 MiB cap for {target}"
//                                                                          part file removed
//   digest differs                                "hash mismatch for {target}: expected {} ({}), got {}"
//                                                                          part file removed
//   final move fails                              the system's text        verified part file left
// The target's folder must exist; the caller creates it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/http.hpp"
#include "result/result.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
struct Context;
class Runtime;
}  // namespace zorvanel

namespace zorvanel::sync {

using manifest::HashFormat;

inline constexpr std::uint64_t kDownloadCapBytes = 314'572'800;  // 300 MiB
inline constexpr std::uint64_t kDownloadCapMib = 300;

// Whether the file's digest equals `expected`. A path whose metadata cannot be read counts
// as not matching, without an error; a file that cannot be read fails with the system's
// text. Blocking.
Result<bool> file_matches(const std::filesystem::path& path, std::string_view expected, HashFormat format);

// file_matches on the run time's blocking pool ("background task failed" when the job itself
// fails).
asio::awaitable<Result<bool>> local_file_matches(Runtime& runtime, std::filesystem::path path,
                                                 std::string expected, HashFormat format);

// Downloads `url`, requested unchanged with the download client, to `target` (see above).
// `part`, when given, is the part file to use instead of the target's usual one (the sync
// gives one when the usual name is itself a file it installs).
asio::awaitable<Status> download_verified_file(const Context& ctx, std::string url,
                                               std::filesystem::path target, std::string expected,
                                               HashFormat format,
                                               std::optional<std::filesystem::path> part = std::nullopt);

// ---- The streaming piece both the verified downloads and the bundle use ----------------

struct PartFileDownload {
  std::string digest_hex;     // of every body byte
  std::uint64_t bytes = 0;
};

struct PartFileError {
  enum Kind { Http, Os, Cap } kind = Http;
  std::string text;  // Http: the client's text; Os: the system's text; Cap: empty
};

struct PartFileOptions {
  std::optional<std::uint64_t> cap;  // more body bytes than this fail with Kind::Cap
  // Called after each body chunk has been written, with the bytes written so far.
  std::function<void(std::uint64_t)> on_progress;
};

// GETs `url` and streams its body into `part` (created, or truncated, only once the answer's
// status is known to be below 400 or above 599), hashing it as it goes. On Cap the part file
// is removed; on Http and Os failures after it was created it is left as it is. Blocking.
Result<PartFileDownload, PartFileError> download_to_part_file(const http::Client& client, std::string_view url,
                                                              const std::filesystem::path& part,
                                                              HashFormat format, const PartFileOptions& options);

}  // namespace zorvanel::sync
