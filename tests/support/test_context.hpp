// A launcher context for module tests: the game-server API and the launcher server faked
// as HTTPS servers on 127.0.0.1, trusted through the test CA in extra_ca_pem, and a
// signing key pair made at test time whose public key is the signing_public_key setting.
// The context's shell is a recording shell with the window "main", its run time a small
// one of the environment's own (shut down first when the environment goes; a fixture whose
// later members the tasks use shuts it down in its own destructor).
//
//   test::TestEnvironment env;
//   env.api.route("POST", "/api/auth/challenge", test::Reply{200, {}, R"({"challenge":"c"})"});
//   auto client = http_client(env.context, HttpRole::Api);
#pragma once

#include <chrono>

#include "core/context.hpp"
#include "base/crypto.hpp"
#include "base/runtime.hpp"
#include "support/recording_shell.hpp"
#include "support/fake_server.hpp"

namespace zorvanel::test {

// A context with the release build settings over a recording shell (window "main") and a
// run time of its own: for tests that need a context but no servers.
struct BareContext {
  explicit BareContext(unsigned workers = 2, unsigned blocking_threads = 4);
  ~BareContext();
  BareContext(const BareContext&) = delete;
  BareContext& operator=(const BareContext&) = delete;

  RecordingShell shell;
  Runtime runtime;
  Context context;
};

struct TestEnvironment {
  explicit TestEnvironment(unsigned workers = 2, unsigned blocking_threads = 16);
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  FakeServer api;       // api_base_url
  FakeServer launcher;  // launcher_base_url (manifests, mirror, update feed and packages)
  crypto::Ed25519KeyPair signing_key;
  RecordingShell shell;
  Runtime runtime;
  Context context;

  // Makes every role's client that has a whole-request time-out use `timeout` instead
  // (call before the clients are first used).
  void shorten_timeouts(std::chrono::milliseconds timeout);
};

// The launcher HMAC key of test contexts: the bytes 1, 2, ..., 32.
std::array<std::uint8_t, 32> test_hmac_key();

}  // namespace zorvanel::test
