// A launcher context for module tests: the game-server API and the launcher server faked
// as HTTPS servers on 127.0.0.1, trusted through the test CA in extra_ca_pem, and a
// signing key pair made at test time whose public key is the signing_public_key setting.
// shell and runtime stay null: a test that needs them sets its own.
//
//   test::TestEnvironment env;
//   env.api.route("POST", "/api/auth/challenge", test::Reply{200, {}, R"({"challenge":"c"})"});
//   auto client = http_client(env.context, HttpRole::Api);
#pragma once

#include <chrono>

#include "core/context.hpp"
#include "base/crypto.hpp"
#include "support/fake_server.hpp"

namespace zorvanel::test {

struct TestEnvironment {
  TestEnvironment();

  FakeServer api;       // api_base_url
  FakeServer launcher;  // launcher_base_url (manifests, mirror, update feed and packages)
  crypto::Ed25519KeyPair signing_key;
  Context context;

  // Makes every role's client that has a whole-request time-out use `timeout` instead
  // (call before the clients are first used).
  void shorten_timeouts(std::chrono::milliseconds timeout);
};

// The launcher HMAC key of test contexts: the bytes 1, 2, ..., 32.
std::array<std::uint8_t, 32> test_hmac_key();

}  // namespace zorvanel::test
