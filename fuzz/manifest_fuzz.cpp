// Fuzz target for the modpack manifest and its detached signature. The input is the
// manifest body as the server sends it. Its first line, if any, is also tried as a
// signature of the rest; a signature made here of the whole body must verify (with white
// space around it) and must not verify for any other body.
#include <string>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fuzz_check.hpp"
#include "manifest/fetch.hpp"
#include "manifest/manifest.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;

const crypto::Ed25519KeyPair& signing_key() {
  static const crypto::Ed25519KeyPair key = [] {
    crypto::Ed25519Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return *crypto::Ed25519KeyPair::from_seed(seed);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text_of(data, size);
  const crypto::Ed25519PublicKey& key = signing_key().public_key();

  auto parsed = manifest::parse_manifest(body);
  if (!parsed) check(!parsed.error().empty(), "a refused manifest says why");

  if (const auto lf = body.find('\n'); lf != std::string_view::npos) {
    // Whatever the first line holds, the check answers.
    (void)manifest::verify_manifest_signature(key, body.substr(lf + 1), body.substr(0, lf));
  }
  // The server signs the SHA-256 digest of the body.
  const auto digest = crypto::sha256(body);
  const auto signature = signing_key().sign(crypto::ByteView(digest));
  check(signature.ok(), "signing works");
  const std::string text = encoding::base64_encode(*signature);
  check(manifest::verify_manifest_signature(key, body, " \r\n" + text + "\n"), "a good signature verifies");
  if (!body.empty()) {
    check(!manifest::verify_manifest_signature(key, body.substr(1), text), "a signature covers the whole body");
  }
  return 0;
}
