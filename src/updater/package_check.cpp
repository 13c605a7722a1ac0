#include "updater/package_check.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "base/encoding.hpp"
#include "base/text.hpp"

namespace zorvanel::updater {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct SchemeAndHost {
  std::string scheme;
  std::string host;
};

std::optional<SchemeAndHost> scheme_and_host(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&u](CURLUPart which) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return SchemeAndHost{ascii_lowercase(*scheme), ascii_lowercase(*host)};
}

}  // namespace

bool same_scheme_and_host(std::string_view url, std::string_view base_url) {
  const auto a = scheme_and_host(url);
  const auto b = scheme_and_host(base_url);
  return a && b && a->scheme == b->scheme && a->host == b->host;
}

Result<crypto::Ed25519PublicKey, SignedFetchError> release_signing_key(std::string_view setting) {
  auto bytes = encoding::base64_decode(setting);
  if (!bytes) return fail(SignedFetchError::parse("pubkey b64: " + bytes.error()));
  if (bytes->size() != 32 || std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) {
    return fail(SignedFetchError::pubkey_not_configured());
  }
  auto key = crypto::Ed25519PublicKey::from_bytes(*bytes);
  if (!key) return fail(SignedFetchError::parse(std::move(key).error()));
  return *key;
}

Result<crypto::Ed25519Signature, SignedFetchError> package_signature(std::string_view sig_b64) {
  auto bytes = encoding::base64_decode(sig_b64);
  if (!bytes) return fail(SignedFetchError::parse("sig b64: " + bytes.error()));
  if (bytes->size() != 64) return fail(SignedFetchError::parse("sig not 64 bytes"));
  crypto::Ed25519Signature sig{};
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  return sig;
}

Result<void, SignedFetchError> verify_package(const crypto::Ed25519PublicKey& key,
                                              const crypto::Ed25519Signature& signature,
                                              std::string_view package) {
  const auto digest = crypto::sha256(package);
  if (!key.verify(crypto::ByteView(digest), signature)) return fail(SignedFetchError::signature_mismatch());
  return {};
}

}  // namespace zorvanel::updater
