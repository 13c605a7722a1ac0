/*
 * Constructs the test contexts. Members are built in declaration order: fake servers, signing key,
 * shell, runtime, then the context over the shell and runtime. TestEnvironment then points the
 * context's settings at its two fake servers, the fixed HMAC key, its own key's public half and
 * the shared test CA.
 */
#include "support/test_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/encoding.hpp"

namespace zorvanel::test {
namespace {

// The key is needed while members are being initialised, where no gtest assertion can report, so
// any failure aborts the process.
crypto::Ed25519KeyPair make_signing_key() {
  crypto::Ed25519Seed seed{};
  auto key = crypto::random_bytes(seed).ok() ? crypto::Ed25519KeyPair::from_seed(seed)
                                             : Result<crypto::Ed25519KeyPair>(fail("no random bytes"));
  if (!key) {
    std::fprintf(stderr, "test signing key: %s\n", key.error().c_str());
    std::abort();
  }
  return *key;
}

}  // namespace

std::array<std::uint8_t, 32> test_hmac_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

BareContext::BareContext(unsigned workers, unsigned blocking_threads)
    : shell({"main"}), runtime(workers, blocking_threads), context(release_build_settings(), shell, runtime) {}

// The runtime is shut down in the destructor body, before the context, runtime and shell are
// destroyed in reverse order, so its threads have stopped before the context goes.
BareContext::~BareContext() { runtime.shutdown(); }

TestEnvironment::TestEnvironment(unsigned workers, unsigned blocking_threads)
    : signing_key(make_signing_key()),
      shell({"main"}),
      runtime(workers, blocking_threads),
      context(release_build_settings(), shell, runtime) {
  // `api` and `launcher` are declared before `context`, so they are already listening and their
  // URLs are known here.
  context.settings.api_base_url = api.base_url();
  context.settings.launcher_base_url = launcher.base_url();
  context.settings.launcher_hmac_key = test_hmac_key();
  context.settings.signing_public_key = encoding::base64_encode(signing_key.public_key().bytes());
  context.extra_ca_pem = TestPki::shared().ca_pem();
}

TestEnvironment::~TestEnvironment() { runtime.shutdown(); }

void TestEnvironment::shorten_timeouts(std::chrono::milliseconds timeout) {
  for (int i = 0; i < kHttpRoleCount; ++i) {
    const auto role = static_cast<HttpRole>(i);
    // Each role's configuration is rebuilt from the current settings, and only its time-out is
    // changed before it is preset.
    http::ClientConfig c = http_role_config(role, context.settings, context.extra_ca_pem, context.trusted_roots);
    if (c.timeout) c.timeout = timeout;  // the chat stream keeps having none
    context.http_clients.preset(role, c);
  }
}

}  // namespace zorvanel::test
