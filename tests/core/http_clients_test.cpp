/*
 * Tests http_client and http_role_config, which give each HttpRole its own user agent, timeout and
 * trusted roots. TestEnvironment supplies a context plus local launcher and api servers that
 * record what arrives, so the tests send real requests and inspect them. http_client caches per
 * role in the context: a second call shares the first one's connection pool, and a failed build is
 * returned again rather than retried.
 */
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/http_clients.hpp"
#include "support/test_context.hpp"

namespace zorvanel {
namespace {

using namespace std::chrono_literals;

TEST(HttpRoles, EachRoleSendsItsUserAgentOrNone) {
  test::TestEnvironment env;
  env.launcher.route("GET", "/ua", test::Reply{200, {}, "ok"});
  struct Case {
    HttpRole role;
    const char* user_agent;  // nullptr: none
  };
  // The two update roles send no User-Agent header at all, while every other role sends the same
  // launcher agent.
  const Case cases[] = {
      {HttpRole::Api, "ZorvanelLauncher/0.2.69"},
      {HttpRole::Chat, "ZorvanelLauncher/0.2.69"},
      {HttpRole::ChatStream, "ZorvanelLauncher/0.2.69"},
      {HttpRole::Download, "ZorvanelLauncher/0.2.69"},
      {HttpRole::UpdateCheck, nullptr},
      {HttpRole::UpdateDownload, nullptr},
  };
  for (const Case& c : cases) {
    auto client = http_client(env.context, c.role);
    ASSERT_TRUE(client.ok()) << client.error();
    http::Request r;
    r.url = env.launcher.url("/ua");
    auto res = client->send(r);
    ASSERT_TRUE(res.ok()) << res.error().display();
    const auto reqs = env.launcher.requests();
    // The last recorded request is the one sent in this iteration, so earlier roles' requests do
    // not interfere.
    const auto got = reqs.back().header("User-Agent");
    if (c.user_agent) {
      EXPECT_EQ(got, c.user_agent);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST(HttpRoles, TimeoutsFollowTheRoles) {
  const BuildSettings& s = release_build_settings();
  EXPECT_EQ(http_role_config(HttpRole::Api, s, "").timeout, 15s);
  EXPECT_EQ(http_role_config(HttpRole::Chat, s, "").timeout, 15s);
  // The streaming chat role has no overall timeout (nullopt), so a long streamed reply is not cut
  // off by a total deadline.
  EXPECT_EQ(http_role_config(HttpRole::ChatStream, s, "").timeout, std::nullopt);
  EXPECT_EQ(http_role_config(HttpRole::Download, s, "").timeout, 300s);
  EXPECT_EQ(http_role_config(HttpRole::UpdateCheck, s, "").timeout, 10s);
  EXPECT_EQ(http_role_config(HttpRole::UpdateDownload, s, "").timeout, 300s);
}

TEST(HttpRoles, ClientsTrustTheContextsRootsAndItsTestCa) {
  // Windows has no store that OpenSSL and libcurl read: there the built-in set is the default.
#if defined(_WIN32)
  EXPECT_EQ(tls::kPlatformRoots, tls::TrustedRoots::BuiltIn);
#else
  EXPECT_EQ(tls::kPlatformRoots, tls::TrustedRoots::System);
#endif
  test::BareContext bare;
  EXPECT_EQ(bare.context.trusted_roots, tls::kPlatformRoots);
  // The release settings for Download also default to the platform roots, matching the context's
  // default.
  EXPECT_EQ(http_role_config(HttpRole::Download, release_build_settings(), "").roots, tls::kPlatformRoots);

  test::TestEnvironment env;
  env.launcher.route("GET", "/r", test::Reply{200, {}, "ok"});
  struct Case {
    tls::TrustedRoots roots;
    bool with_test_ca;
  };
  const Case cases[] = {
      {tls::TrustedRoots::BuiltIn, true},
      {tls::TrustedRoots::BuiltIn, false},
      {tls::TrustedRoots::System, true},
      {tls::TrustedRoots::System, false},
  };
  // Only the test CA decides the outcome: without it neither the built-in nor the system roots
  // trust the local server's certificate, so the request fails with ErrorKind::Tls.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.roots == tls::TrustedRoots::BuiltIn ? "built-in" : "system")
                                    << (c.with_test_ca ? " with" : " without") << " the test CA");
    test::BareContext own;
    own.context.trusted_roots = c.roots;
    if (c.with_test_ca) own.context.extra_ca_pem = env.context.extra_ca_pem;
    auto client = http_client(own.context, HttpRole::Download);
    ASSERT_TRUE(client.ok()) << client.error();
    http::Request r;
    r.url = env.launcher.url("/r");
    auto res = client->send(r);
    if (c.with_test_ca) {
      ASSERT_TRUE(res.ok()) << res.error().display();
      EXPECT_EQ(res->body, "ok");
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().kind, http::ErrorKind::Tls) << res.error().display();
    }
  }
  // Only the two cases that had the test CA got past the handshake, so the server recorded exactly
  // 2 requests.
  EXPECT_EQ(env.launcher.requests().size(), 2u);
}

TEST(HttpRoles, OneClientPerRoleAndAFailedBuildIsKept) {
  test::TestEnvironment env;
  env.api.route("GET", "/n", test::Reply{200});
  auto a = http_client(env.context, HttpRole::Api);
  auto b = http_client(env.context, HttpRole::Api);
  ASSERT_TRUE(a.ok() && b.ok());
  http::Request r;
  r.url = env.api.url("/n");
  ASSERT_TRUE(a->send(r).ok());
  ASSERT_TRUE(b->send(r).ok());
  auto reqs = env.api.requests();
  // Both handles reusing one connection shows they come from a single cached client for the role.
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);  // one pool behind both handles

  test::BareContext bare;
  Context& broken = bare.context;
  broken.extra_ca_pem = "garbage";
  auto first = http_client(broken, HttpRole::Download);
  ASSERT_FALSE(first.ok());
  // The failed Download build is cached in the context, so fixing extra_ca_pem afterwards changes
  // nothing and the second call returns an identical error.
  broken.extra_ca_pem = test::TestPki::shared().ca_pem();  // too late: not rebuilt
  auto second = http_client(broken, HttpRole::Download);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), first.error());
}

TEST(HttpRoles, ShortenedTimeoutsApplyToTheTestContext) {
  test::TestEnvironment env;
  // The test context's role timeouts drop to 200 ms and the route holds its reply for 30 s, so the
  // Api request fails with Timeout instead of waiting its usual 15 s.
  env.shorten_timeouts(200ms);
  env.api.route("GET", "/slow", test::Reply{200, {}, "late", 30s});
  auto client = http_client(env.context, HttpRole::Api);
  ASSERT_TRUE(client.ok());
  http::Request r;
  r.url = env.api.url("/slow");
  auto res = client->send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, http::ErrorKind::Timeout);
}

}  // namespace
}  // namespace zorvanel
