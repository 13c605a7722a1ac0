// What makes a downloaded package trusted: it is served by the launcher server (the same
// scheme and host as launcher_base_url), its Ed25519 signature over the SHA-256 digest of
// its bytes verifies with the build's signing key, and the version it carries in its own
// file is the feed's and ranks above the running launcher's. The signature covers the bytes
// only, not the feed's version: an older release, validly signed once, under a feed naming
// a newer version would otherwise roll the launcher back.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/crypto.hpp"
#include "base/http_url.hpp"
#include "result/result.hpp"
#include "updater/signed_fetch_error.hpp"

namespace zorvanel::updater {

// True when `url` parses as a URL whose scheme and host equal those of `base_url`
// (hosts compared without regard to ASCII case; ports and paths may differ).
using http::same_scheme_and_host;

// The build's signing key from its base64 setting. Parse "pubkey b64: {}" when it is not
// base64; PubkeyNotConfigured when it is not 32 bytes or all zero; Parse with the key
// check's text when it is no valid curve point.
Result<crypto::Ed25519PublicKey, SignedFetchError> release_signing_key(std::string_view setting);

// The package signature from its base64 text: Parse "sig b64: {}" or "sig not 64 bytes".
Result<crypto::Ed25519Signature, SignedFetchError> package_signature(std::string_view sig_b64);

// SignatureMismatch unless `signature` verifies over the SHA-256 digest of `package`.
Result<void, SignedFetchError> verify_package(const crypto::Ed25519PublicKey& key,
                                              const crypto::Ed25519Signature& signature, std::string_view package);

// The version of the verified package written to `file`, read from the file
// (platform::executable_version), against the feed's and the running launcher's versions
// by the version order: Parse "update package has no version: {}" with the reason when it
// cannot be read; Server "update package is version {0}, not the feed's {1}" unless it
// compares Equal to the feed's; Server "update package {0} is not newer than the running
// {1}" unless it ranks above the running launcher's.
Result<void, SignedFetchError> check_package_version(const std::filesystem::path& file, std::string_view feed_version,
                                                     std::string_view running_version);

}  // namespace zorvanel::updater
