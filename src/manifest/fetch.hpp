// The signed manifest of a release channel, fetched afresh at every Play from the launcher
// server. Its detached signature (the manifest URL + ".sig", standard base64 of 64 bytes,
// white space around it allowed) is an Ed25519 signature of the SHA-256 digest of the body
// exactly as received; it is checked before the body is read. The key is the build setting
// signing_public_key.
//
// Without a usable key the manifest is refused ("manifest signing key not configured"):
// the manifest names code that is downloaded and run. Only a build made with the
// development option dev_allow_unsigned_manifest accepts it unsigned, with a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/build_settings.hpp"
#include "core/channel.hpp"
#include "base/crypto.hpp"
#include "result/result.hpp"
#include "manifest/manifest.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::manifest {

// What the manifest and its signature may bring into memory; a larger announced length is
// refused before the body is read, and reading stops at the cap. A manifest lists a few
// hundred entries in some hundred kilobytes, a signature file is 88 characters.
inline constexpr std::uint64_t kManifestSizeCap = 8 * 1024 * 1024;
inline constexpr std::uint64_t kSignatureSizeCap = 4 * 1024;

inline constexpr std::string_view kSignatureFailedText = "manifest signature verification failed";
inline constexpr std::string_view kNoSigningKeyText = "manifest signing key not configured";

// "/modpacks/create/latest/manifest.json", "/modpacks/create-beta/latest/manifest.json" or
// "/modpacks/create-v2/latest/manifest.json".
std::string_view manifest_path(Channel channel);
// launcher_base_url + the channel's path; its signature is this + ".sig".
std::string manifest_url(const BuildSettings& settings, Channel channel);

// The signing key, or nothing when the setting does not decode as base64, is not 32 bytes,
// is 32 zero bytes, or is not a valid Ed25519 public key.
std::optional<crypto::Ed25519PublicKey> manifest_signing_key(const BuildSettings& settings);

// Whether the signature text (trimmed of white space) is the base64 form of a 64-byte
// signature of SHA-256(body) under `key`. Never fails.
bool verify_manifest_signature(const crypto::Ed25519PublicKey& key, std::string_view body,
                               std::string_view signature_text);

// GETs the channel's manifest and its signature with the download client, checks the
// signature and reads the manifest. Errors: the HTTP client's text, kSignatureFailedText,
// kNoSigningKeyText, or the reader's text. Blocking work runs on ctx.runtime.
asio::awaitable<Result<Manifest>> fetch_manifest(const Context& ctx, Channel channel);

}  // namespace zorvanel::manifest
