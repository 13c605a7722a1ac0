/*
 * Fetches and checks a channel's manifest. The signing key is taken from the build settings, and a
 * missing key refuses the fetch unless the development option allows unsigned manifests. The body
 * and its ".sig" file are downloaded through the mirror HTTP client in one blocking job on
 * ctx.runtime. The signature is checked there, before parse_manifest ever sees the body.
 */
#include "manifest/fetch.hpp"

#include <algorithm>
#include <utility>

#include "core/context.hpp"
#include "core/log.hpp"
#include "base/encoding.hpp"
#include "base/download.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::manifest {

namespace {

const log::Logger& logger() {
  // The logger is a function-local static, built on first use.
  static const log::Logger kLog{"manifest"};
  return kLog;
}

// The whole body of a GET, or the HTTP client's text for a failed request or a status
// from 400 to 599, or the cap's text for a body larger than `cap` (announced or not).
Result<std::string> get_body(const http::Client& client, const std::string& url, std::uint64_t cap) {
  download::Request request{url, download::ToMemory{}, {}};
  request.checks.cap = download::SizeCap{cap, true};
  download::Done response = TRY(download::fetch(client, std::move(request)));
  return std::move(response.body);
}

}  // namespace

std::string_view manifest_path(Channel channel) {
  switch (channel) {
    case Channel::Beta: return "/modpacks/create-beta/latest/manifest.json";
    case Channel::Dev: return "/modpacks/create-v2/latest/manifest.json";
    // Stable breaks out to the shared return below, which any value outside the listed cases also
    // reaches.
    case Channel::Stable: break;
  }
  return "/modpacks/create/latest/manifest.json";
}

std::string manifest_url(const BuildSettings& settings, Channel channel) {
  return settings.launcher_base_url + std::string(manifest_path(channel));
}

std::optional<crypto::Ed25519PublicKey> manifest_signing_key(const BuildSettings& settings) {
  auto bytes = encoding::base64_decode(settings.signing_public_key);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  auto key = crypto::Ed25519PublicKey::from_bytes(*bytes);
  if (!key) return std::nullopt;
  return *key;
}

bool verify_manifest_signature(const crypto::Ed25519PublicKey& key, std::string_view body,
                               std::string_view signature_text) {
  // The text is trimmed so that white space around the base64, such as a trailing newline, does
  // not spoil decoding.
  auto signature = encoding::base64_decode(trim_white_space(signature_text));
  if (!signature || signature->size() != 64) return false;
  // The key verifies the 32-byte SHA-256 digest of the body, not the body itself, so the signer
  // must sign that digest.
  const auto digest = crypto::sha256(body);
  return key.verify(crypto::ByteView(digest), *signature);
}

asio::awaitable<Result<Manifest>> fetch_manifest(const Context& ctx, Channel channel) {
  const std::optional<crypto::Ed25519PublicKey> key = manifest_signing_key(ctx.settings);
  if (!key && !ctx.settings.dev_allow_unsigned_manifest) co_return fail(std::string(kNoSigningKeyText));
  CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));

  // The client is moved into the job, the optional key is copied, and the URL is built once for
  // both requests.
  auto work = [client = std::move(client), key, url = manifest_url(ctx.settings, channel)]() -> Result<std::string> {
    std::string body = TRY(get_body(client, url, kManifestSizeCap));
    if (!key) {
      // This warning is logged on every fetch made without a key.
      logger().warn("manifest signature check SKIPPED — no signing pubkey embedded (dev build)");
      return body;
    }
    // The signature is requested only after the body arrived, under its own smaller cap. A failed
    // request returns its text, unprefixed.
    const std::string signature = TRY(get_body(client, url + ".sig", kSignatureSizeCap));
    if (!verify_manifest_signature(*key, body, signature)) return fail(std::string(kSignatureFailedText));
    return body;
  };
  // A failed job ends the coroutine with its text. Parsing then runs on the coroutine side of the
  // blocking job.
  CO_AWAIT_TRY_INTO(const std::string body, ctx.runtime.try_blocking(std::move(work)));
  co_return parse_manifest(body);
}

}  // namespace zorvanel::manifest
