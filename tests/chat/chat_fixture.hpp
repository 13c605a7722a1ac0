// A signed-in player against a fake game server: the test environment's API server, a
// data folder with "profile.json" and a device key, a run time and a recording shell.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api_client/profile.hpp"
#include "api_client/signatures.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/runtime.hpp"
#include "keystore/keystore.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/test_context.hpp"

namespace zorvanel::test {

class ChatFixture : public ::testing::Test {
 protected:
  ChatFixture() : box(env.context) {}

  Context& ctx() { return env.context; }
  RecordingShell& shell() { return box.shell(); }
  std::filesystem::path profile_file() const { return box.data_dir() / "profile.json"; }

  // Stores a profile for `username` and gives the device key the chat will sign with.
  keystore::DeviceKey sign_in(const std::string& username = "Steve") {
    api_client::Profile p{username, "0f4c1b0e-0000-4000-8000-000000000001", "", "game.test", 1700000000};
    EXPECT_TRUE(api_client::save_profile(ctx(), profile_file(), p).ok());
    auto key = keystore::load_or_create_signing_key(ctx(), box.data_dir());
    EXPECT_TRUE(key.ok());
    return *key;
  }

  void write_profile_text(const std::string& text) {
    std::filesystem::create_directories(profile_file().parent_path());
    std::ofstream(profile_file(), std::ios::binary) << text;
  }

  // Whether the request carries a valid user signature by `key` over what it sent.
  static bool signed_by(const RecordedRequest& r, const keystore::DeviceKey& key) {
    auto ts = r.header("X-TS");
    auto sig = r.header("X-Sig");
    if (!ts || !sig) return false;
    auto sig_bytes = encoding::base64_decode(*sig);
    auto pub = crypto::Ed25519PublicKey::from_bytes(key.public_key());
    if (!sig_bytes || !pub) return false;
    const std::string text =
        api_client::canonical_request_text(r.method, r.path, std::stoull(std::string(*ts)), crypto::bytes_of(r.body));
    return pub->verify(text, *sig_bytes);
  }

  // The names of the headers the launcher set itself, in order (the client's own are
  // left out).
  static std::vector<std::string> own_headers(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers)
      if (h.name == "Content-Type" || h.name.rfind("X-", 0) == 0) names.push_back(h.name);
    return names;
  }

  TestEnvironment env;
  LauncherSandbox box;
  Runtime& runtime = env.runtime;
};

}  // namespace zorvanel::test
