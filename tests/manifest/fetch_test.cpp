/*
 * Tests fetch_manifest against a fake launcher server. The channel's manifest and then its ".sig"
 * are requested, the signature is checked against the configured public key before the body is
 * read as a manifest, and refusals give fixed texts. HTTP failures and size caps give texts that
 * name the URL, and no later request follows. Development builds skip the check only when no key
 * is set, and log a warning when they do. fetch runs the coroutine to completion on the
 * environment's run time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/runtime.hpp"
#include "manifest/fetch.hpp"
#include "support/fake_launcher_server.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::manifest {
namespace {

using test::FakeLauncherServer;
using test::Reply;

class ManifestFetch : public ::testing::Test {
 protected:
  Result<Manifest> fetch(Channel channel = Channel::Stable) {
    return runtime.block_on(fetch_manifest(env.context, channel));
  }

  std::vector<std::string> paths_requested() const {
    std::vector<std::string> out;
    for (const auto& r : env.launcher.requests()) out.push_back(r.path);
    return out;
  }

  test::TestEnvironment env;
  Runtime& runtime = env.runtime;
  FakeLauncherServer server{env};
  std::string body = test::manifest_json({});
};

TEST_F(ManifestFetch, ChannelManifestAndItsSignatureAreFetchedInTurn) {
  // The signature is published with a trailing newline, which verification must accept.
  server.publish(Channel::Beta, body, server.sign(body) + "\n");
  auto m = fetch(Channel::Beta);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->modpack, "create");
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/modpacks/create-beta/latest/manifest.json",
                                                         "/modpacks/create-beta/latest/manifest.json.sig"}));
  const auto requests = env.launcher.requests();
  // Only the first request, the manifest, has its header checked.
  EXPECT_EQ(requests[0].header("User-Agent"), "ZorvanelLauncher/0.2.69");
}

TEST_F(ManifestFetch, ChannelPaths) {
  EXPECT_EQ(manifest_url(env.context.settings, Channel::Stable),
            env.launcher.url("/modpacks/create/latest/manifest.json"));
  // Stable maps to "create", Beta to "create-beta" and Dev to "create-v2".
  EXPECT_EQ(manifest_path(Channel::Dev), "/modpacks/create-v2/latest/manifest.json");
}

TEST_F(ManifestFetch, SignaturesThatDoNotFitTheBodyAreRefused) {
  const std::string good = server.sign(body);
  auto bytes = encoding::base64_decode(good).value();
  std::vector<std::uint8_t> flipped = bytes;
  // Flips the lowest bit of byte 10 of the signature.
  flipped[10] ^= 1;
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  // One byte longer and one byte shorter than the good signature, 65 and 63 bytes as the case
  // texts name them.
  std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
  };
  const Case cases[] = {
      {"one blank added to the body", body + " ", good},
      {"one bit of the signature flipped", body, encoding::base64_encode(flipped)},
      {"65 bytes", body, encoding::base64_encode(longer)},
      {"63 bytes", body, encoding::base64_encode(shorter)},
      {"not base64", body, "not a signature"},
      {"empty", body, ""},
      // The signature is checked before the body is read.
      {"a body that is no JSON", "<html>", good},
  };
  for (const Case& c : cases) {
    // Each case republishes the same channel; every mismatch must give the same single text.
    server.publish(Channel::Stable, c.body, c.signature);
    auto m = fetch();
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error(), "manifest signature verification failed") << c.what;
  }
}

TEST_F(ManifestFetch, SignatureFramedByWhiteSpaceVerifies) {
  server.publish(Channel::Stable, body, " \t" + server.sign(body) + "\r\n");
  EXPECT_TRUE(fetch());
}

TEST_F(ManifestFetch, FailedRequestsGiveTheHttpClientsText) {
  server.publish(Channel::Stable, body);
  server.reply("/modpacks/create/latest/manifest.json.sig", Reply{404, {}, "gone"});
  auto m = fetch();
  ASSERT_FALSE(m);
  // The manifest was served but the ".sig" got a 404, so the error names the signature URL.
  EXPECT_EQ(m.error(), "HTTP status client error (404 Not Found) for url (" +
                           env.launcher.url("/modpacks/create/latest/manifest.json.sig") + ")");

  server.reply("/modpacks/create/latest/manifest.json", Reply{500, {}, "down"});
  m = fetch();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                           env.launcher.url("/modpacks/create/latest/manifest.json") + ")");

  Reply cut{200, {}, body};
  // The reply stops after 10 bytes, so the error comes from reading the body, not from the status.
  cut.truncate_after = 10;
  server.reply("/modpacks/create/latest/manifest.json", cut);
  m = fetch();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("error reading the response body of url (")) << m.error();
}

TEST_F(ManifestFetch, BodiesAboveTheirCapsAreRefusedWithoutBeingReadWhole) {
  const std::string manifest = "/modpacks/create/latest/manifest.json";
  const std::string signature = manifest + ".sig";
  const std::string manifest_cap = std::to_string(kManifestSizeCap);
  const std::string signature_cap = std::to_string(kSignatureSizeCap);
  const struct {
    const char* what;
    std::string path;
    test::Handler answer;
    std::string text;
  } cases[] = {
      {"manifest announced one byte over", manifest, test::announcing_only(kManifestSizeCap + 1),
       "download too large: " + std::to_string(kManifestSizeCap + 1) + " bytes announced (cap " + manifest_cap +
           " bytes)"},
      {"manifest without a length, one byte over", manifest, test::chunked_body(kManifestSizeCap + 1),
       "download exceeded the cap of " + manifest_cap + " bytes"},
      {"signature announced one byte over", signature, test::announcing_only(kSignatureSizeCap + 1),
       "download too large: " + std::to_string(kSignatureSizeCap + 1) + " bytes announced (cap " + signature_cap +
           " bytes)"},
      {"signature without a length, one byte over", signature, test::chunked_body(kSignatureSizeCap + 1),
       "download exceeded the cap of " + signature_cap + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.publish(Channel::Stable, body);
    env.launcher.route("GET", c.path, c.answer);
    auto m = fetch();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.text + " for url (" + env.launcher.url(c.path) + ")");
    // When the manifest fails, its ".sig" is never requested.
    EXPECT_EQ(env.launcher.requests().back().path, c.path);  // nothing asked after it
  }

  // A body of exactly the cap is taken.
  const std::string padded = body + std::string(kManifestSizeCap - body.size(), ' ');
  server.publish(Channel::Stable, padded);
  auto m = fetch();
  EXPECT_TRUE(m) << m.error();
}

TEST_F(ManifestFetch, SignedBodyThatIsNoManifestGivesTheReadersText) {
  const std::string broken = R"({"schema":1})";
  server.publish(Channel::Stable, broken);
  auto m = fetch();
  ASSERT_FALSE(m);
  // The signature passes, so the error comes from reading the body; column 12 is the end of the
  // 12-character text.
  EXPECT_EQ(m.error(), "missing field `modpack` at line 1 column 12");
}

TEST_F(ManifestFetch, WithoutAUsableKeyTheManifestIsRefusedUnrequested) {
  const std::vector<std::uint8_t> zeros(32, 0);
  // y = 2^255 - 19 is no canonical point encoding.
  std::vector<std::uint8_t> off_curve(32, 0xff);
  off_curve[0] = 0xed;
  off_curve[31] = 0x7f;
  server.publish(Channel::Stable, body);
  for (const std::string& key :
       {std::string(), encoding::base64_encode(zeros), std::string("not base64 at all"),
        encoding::base64_encode(std::vector<std::uint8_t>(31, 7)), encoding::base64_encode(off_curve)}) {
    // Each key must be rejected by manifest_signing_key and stop fetch before any request.
    env.context.settings.signing_public_key = key;
    EXPECT_FALSE(manifest_signing_key(env.context.settings)) << key;
    auto m = fetch();
    ASSERT_FALSE(m) << key;
    EXPECT_EQ(m.error(), "manifest signing key not configured") << key;
  }
  // None of the five tries reached the server.
  EXPECT_TRUE(env.launcher.requests().empty());
}

TEST_F(ManifestFetch, DevelopmentBuildsMayTakeUnsignedManifestsWithAWarning) {
  env.context.settings.signing_public_key.clear();
  env.context.settings.dev_allow_unsigned_manifest = true;
  server.publish(Channel::Stable, body, "never asked for");
  test::LogCapture logs;
  auto m = fetch();
  ASSERT_TRUE(m) << m.error();
  // Only the manifest was requested; the published signature text is never fetched.
  EXPECT_EQ(paths_requested(), std::vector<std::string>{"/modpacks/create/latest/manifest.json"});
  auto warned = logs.starting(log::Level::Warn, "manifest signature check SKIPPED");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "zorvanel_launcher_lib::manifest");
  EXPECT_EQ(warned[0].message, "manifest signature check SKIPPED — no signing pubkey embedded (dev build)");
}

TEST_F(ManifestFetch, DevelopmentBuildsStillCheckAConfiguredKey) {
  env.context.settings.dev_allow_unsigned_manifest = true;
  // The body gains a blank after signing; with a key set, the development flag does not skip the
  // check.
  server.publish(Channel::Stable, body + " ", server.sign(body));
  auto m = fetch();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "manifest signature verification failed");
}

}  // namespace
}  // namespace zorvanel::manifest
