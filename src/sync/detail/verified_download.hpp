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
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/download.hpp"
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
asio::awaitable<Result<bool>> local_file_matches(Runtime& runtime, std::filesystem::path path, std::string expected,
                                                 HashFormat format);

// Downloads `url`, requested unchanged with the download client, to `target` (see above).
// `part`, when given, is the part file to use instead of the target's usual one (the sync
// gives one when the usual name is itself a file it installs).
asio::awaitable<Status> download_verified_file(const Context& ctx, std::string url, std::filesystem::path target,
                                               std::string expected, HashFormat format,
                                               std::optional<std::filesystem::path> part = std::nullopt);

// ---- The request both the verified downloads and the bundle make -----------------------

// A GET of `url` into `part` (the target's usual part file when empty) with the digest of
// `format` expected and the sync's rule for what a failure leaves: a body over the cap or
// with another digest leaves no part file, a broken transfer, write or move leaves it.
download::Request verified_request(std::string url, std::filesystem::path target, std::string expected,
                                   HashFormat format, std::filesystem::path part = {});

// The sync's text for a failed download of `target`: the cap and mismatch texts above,
// else the HTTP client's or the system's text.
std::string download_failure_text(const download::DownloadFailure& failure, const std::filesystem::path& target,
                                  std::string_view expected, HashFormat format);

}  // namespace zorvanel::sync
