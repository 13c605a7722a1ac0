/*
 * Tests the update check at two levels. update_info_from_feed turns a parsed manifest, the running
 * version, a platform key and a TopLevelPackage choice into an UpdateInfo. fetch_update_info_now
 * and the check_for_update command fetch /updates.json from the test launcher and report the
 * result. The pure tests build manifests from JSON text through feed_of, while the fixture tests
 * serve replies or handlers on env.launcher and then inspect the recorded requests, the returned
 * UpdateInfo or the error's display text. Errors are told apart by their prefix, "server: ",
 * "parse: " or "http: ", which names the layer that failed.
 */
#include <gtest/gtest.h>

#include "command_runner.hpp"
#include "platform/platform.hpp"
#include "support/windows_skips.hpp"
#include "support/test_context.hpp"
#include "support/update_feed.hpp"
#include "updater/update_check.hpp"

namespace zorvanel::updater {
namespace {

// Records a non-fatal failure, showing the offending JSON, when the text does not parse. It then
// returns a default UpdateManifest, so the case's own expectations still run and fail instead of
// the test dereferencing a failed result.
UpdateManifest feed_of(std::string_view text) {
  auto feed = read_update_manifest(text);
  EXPECT_TRUE(feed.ok()) << text;
  return feed.ok() ? *feed : UpdateManifest{};
}

// With Ours, an entry under the exact key windows-x86_64 wins over the top-level url and sig, even
// when its url is empty. A different key, including one that differs only in case, falls back to
// the top-level pair, and with neither both stay empty. Every case expects an update because "1"
// is above "0.2.69".
TEST(UpdateInfoFromFeed, ChoosesThePackageOfThePlatformKey) {
  struct Case {
    const char* feed;
    const char* url;
    const char* sig;
  };
  const Case cases[] = {
      {R"({"version":"1","url":"B","sig":"T","platforms":{"windows-x86_64":{"url":"A","sig":"S"}}})", "A", "S"},
      // An empty entry is used as it is.
      {R"({"version":"1","url":"B","sig":"T","platforms":{"windows-x86_64":{"url":"","sig":"S"}}})", "", "S"},
      {R"({"version":"1","url":"B","sig":"T","platforms":{"linux-x86_64":{"url":"A","sig":"S"}}})", "B", "T"},
      {R"({"version":"1","url":"B","sig":"T","platforms":{"Windows-x86_64":{"url":"A","sig":"S"}}})", "B", "T"},
      {R"({"version":"1","url":"B","sig":"T"})", "B", "T"},
      {R"({"version":"1"})", "", ""},
  };
  for (const Case& c : cases) {
    const UpdateInfo info = update_info_from_feed(feed_of(c.feed), "0.2.69", "windows-x86_64", TopLevelPackage::Ours);
    EXPECT_TRUE(info.available) << c.feed;
    EXPECT_EQ(info.url, c.url) << c.feed;
    EXPECT_EQ(info.sig, c.sig) << c.feed;
  }
}

// With Foreign the top-level url and sig are never offered: only an exact linux-x86_64 entry makes
// an update available. Otherwise available is false and url and sig are empty, yet latest_version
// still reports the feed's "1".
TEST(UpdateInfoFromFeed, AForeignTopLevelPackageIsNeverTaken) {
  struct Case {
    const char* feed;
    bool available;
    const char* url;
    const char* sig;
  };
  const Case cases[] = {
      {R"({"version":"1","url":"B","sig":"T","platforms":{"linux-x86_64":{"url":"A","sig":"S"}}})", true, "A", "S"},
      {R"({"version":"1","url":"B","sig":"T","platforms":{"linux-x86_64":{"url":"","sig":""}}})", true, "", ""},
      // Only the Windows package: no update to offer here.
      {R"({"version":"1","url":"B","sig":"T","platforms":{"windows-x86_64":{"url":"A","sig":"S"}}})", false, "", ""},
      {R"({"version":"1","url":"B","sig":"T"})", false, "", ""},
      {R"({"version":"1","url":"B","sig":"T","platforms":{"Linux-x86_64":{"url":"A","sig":"S"}}})", false, "", ""},
  };
  for (const Case& c : cases) {
    const UpdateInfo info = update_info_from_feed(feed_of(c.feed), "0.2.69", "linux-x86_64", TopLevelPackage::Foreign);
    EXPECT_EQ(info.available, c.available) << c.feed;
    EXPECT_EQ(info.url, c.url) << c.feed;
    EXPECT_EQ(info.sig, c.sig) << c.feed;
    EXPECT_EQ(info.latest_version, "1") << c.feed;
  }
}

// The changelog keeps only releases above the running 0.2.69 and sorts them ascending. So from the
// feed order 0.2.71, 0.2.68, 0.2.70 it yields 0.2.70 then 0.2.71, and 0.2.68 is dropped.
TEST(UpdateInfoFromFeed, MeasuresAgainstTheOwnVersion) {
  const UpdateInfo newer =
      update_info_from_feed(feed_of(R"({"version":"0.2.71","notes":"top","releases":[{"version":"0.2.71","notes":"b"},)"
                                    R"({"version":"0.2.68"},{"version":"0.2.70","notes":"a"}]})"),
                            "0.2.69", "windows-x86_64", TopLevelPackage::Ours);
  EXPECT_TRUE(newer.available);
  EXPECT_EQ(newer.current_version, "0.2.69");
  EXPECT_EQ(newer.latest_version, "0.2.71");
  EXPECT_EQ(newer.notes, "top");  // the feed's own notes, not a release's
  ASSERT_EQ(newer.changelog.size(), 2u);
  EXPECT_EQ(newer.changelog[0].version, "0.2.70");
  EXPECT_EQ(newer.changelog[1].version, "0.2.71");

  // None of these count as newer than 0.2.69: the same version, the same with a trailing .0, a
  // pre-release of it, or an older one. latest_version still echoes the feed's text verbatim.
  for (const char* same : {"0.2.69", "0.2.69.0", "0.2.69-rc1", "0.2.68"}) {
    const UpdateInfo info = update_info_from_feed(feed_of(std::string(R"({"version":")") + same + "\"}"), "0.2.69",
                                                  "windows-x86_64", TopLevelPackage::Ours);
    EXPECT_FALSE(info.available) << same;
    EXPECT_EQ(info.latest_version, same);
  }
}

// Each test gets a fresh TestEnvironment, so routes and recorded requests never leak between
// tests. env must stay declared before runtime, since members are initialised in declaration order
// and runtime binds into env.
class UpdateCheck : public ::testing::Test {
 protected:
  test::TestEnvironment env;
  Runtime& runtime = env.runtime;
};

// The command's reply is compact JSON with a fixed field order. The check sends exactly one GET of
// /updates.json, with no User-Agent header.
TEST_F(UpdateCheck, AnswersTheRecordCompact) {
  test::serve_feed(env.launcher, R"({"version":"0.2.69"})");
  const auto run = test::run_command(env.context, "check_for_update");
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_EQ(run.text, R"({"available":false,"current_version":"0.2.69","latest_version":"0.2.69","notes":"","url":"",)"
                      R"("sig":"","changelog":[]})");
  const auto requests = env.launcher.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/updates.json");
  EXPECT_FALSE(requests[0].header("User-Agent").has_value());
}

// The offered url is the launcher's address for the release's path, and sig must equal the package
// signed with the environment's signing key.
TEST_F(UpdateCheck, UsesThisSystemsPackage) {
  test::FakeRelease release{"0.2.70", "bytes"};
  test::serve_release(env, release);
  auto info = fetch_update_info_now(env.context);
  ASSERT_TRUE(info.ok()) << info.error().display();
  EXPECT_TRUE(info->available);
  EXPECT_EQ(info->url, env.launcher.url(release.path));
  EXPECT_EQ(info->sig, test::sign_package(env.signing_key, release.package));
}

TEST_F(UpdateCheck, OffersNothingWhenTheFeedNamesOnlyTheWindowsPackage) {
  // On Windows the windows-x86_64 entry would match this system's key, so the expectation below
  // only holds elsewhere.
  ZL_SKIP_ON_WINDOWS("the Linux form's rule: on Windows the feed's Windows package is the one offered");
  test::serve_feed(env.launcher, R"({"version":"0.2.70","notes":"n","url":"https://127.0.0.1/w.exe","sig":"c2ln",)"
                                 R"("platforms":{"windows-x86_64":{"url":"https://127.0.0.1/w.exe","sig":"c2ln"}}})");
  const auto run = test::run_command(env.context, "check_for_update");
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_EQ(run.text, R"({"available":false,"current_version":"0.2.69","latest_version":"0.2.70","notes":"n","url":"",)"
                      R"("sig":"","changelog":[]})");
}

// Any non-200 status becomes a server error naming the status and its reason phrase, even when the
// body is a valid feed, as in the 500 case. A status with no known phrase, like 599, reads
// "<unknown status code>". A 200 body that is not JSON, is empty or lacks a version gives one
// shared parse text.
TEST_F(UpdateCheck, FailureTexts) {
  struct Case {
    test::Reply reply;
    const char* text_start;
  };
  const Case cases[] = {
      {test::Reply{500, {}, "{\"version\":\"9\"}"}, "server: updates.json 500 Internal Server Error"},
      {test::Reply{404, {}, ""}, "server: updates.json 404 Not Found"},
      {test::Reply{599, {}, ""}, "server: updates.json 599 <unknown status code>"},
      {test::Reply{200, {}, "<html>"}, "parse: error decoding response body"},
      {test::Reply{200, {}, R"({"notes":"no version"})"}, "parse: error decoding response body"},
      {test::Reply{200, {}, ""}, "parse: error decoding response body"},
  };
  for (const Case& c : cases) {
    // Routing again replaces the previous reply, so each fetch sees only this case's answer.
    env.launcher.route("GET", "/updates.json", c.reply);
    auto info = fetch_update_info_now(env.context);
    ASSERT_FALSE(info.ok()) << c.text_start;
    EXPECT_EQ(info.error().display(), c.text_start);
  }
  // The check's whole failure reaches the page as the command's error.
  const auto run = test::run_command(env.context, "check_for_update");
  // The last route left in place is the empty 200 body, hence the parse text here.
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.text, "parse: error decoding response body");
}

TEST_F(UpdateCheck, AFeedAboveItsCapIsRefusedWithoutBeingReadWhole) {
  const struct {
    const char* what;
    test::Handler answer;
    std::string text;  // empty: the feed is read
  } cases[] = {
      {"announced one byte over", test::announcing_only(kFeedSizeCap + 1),
       "server: updates.json too large: " + std::to_string(kFeedSizeCap + 1) + " bytes (cap 4 MiB)"},
      {"without a length, one byte over", test::chunked_body(kFeedSizeCap + 1),
       "server: updates.json exceeded 4 MiB cap mid-stream"},
      {"exactly the cap",
       [](const test::RecordedRequest&, test::ResponseWriter& w) {
         // Pads a 20-byte valid feed with cap minus 20 spaces, so the body is exactly kFeedSizeCap
         // bytes. It is accepted, so the cap is inclusive.
         const std::string feed = R"({"version":"0.2.70"})";
         w.reply(200, feed + std::string(kFeedSizeCap - feed.size(), ' '));
       },
       ""},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the case's description.
    SCOPED_TRACE(c.what);
    env.launcher.route("GET", "/updates.json", c.answer);
    auto info = fetch_update_info_now(env.context);
    if (c.text.empty()) {
      ASSERT_TRUE(info.ok()) << info.error().display();
      EXPECT_EQ(info->latest_version, "0.2.70");
    } else {
      ASSERT_FALSE(info.ok());
      EXPECT_EQ(info.error().display(), c.text);
    }
  }
}

TEST_F(UpdateCheck, TimeOutBeforeTheHeadIsHttpAndWhileReadingTheBodyIsParse) {
  // The time-out covers the whole request, connection and handshake included. The stalled
  // body comes over a connection opened beforehand, so that on a loaded machine only
  // sending the request and reading the head fall inside it, never a handshake.
  env.shorten_timeouts(std::chrono::milliseconds(2000));
  env.launcher.route("GET", "/updates.json", test::Reply{200, {}, R"({"version":"0.2.69"})"});
  // This first fetch succeeds and leaves the connection open, so the stalled request below can
  // reuse it.
  ASSERT_TRUE(fetch_update_info_now(env.context).ok());

  env.launcher.route("GET", "/updates.json", test::Reply{200, {}, R"({"version":"0.2.70"})", {}, 5});
  auto stalled = fetch_update_info_now(env.context);
  ASSERT_FALSE(stalled.ok());
  // A stall after the head arrives is reported under parse, but not as the generic decoding text.
  EXPECT_EQ(stalled.error().display().rfind("parse: ", 0), 0u) << stalled.error().display();
  EXPECT_NE(stalled.error().display(), "parse: error decoding response body");
  const auto requests = env.launcher.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests arriving on one connection shows that no handshake fell inside the shortened
  // time-out.
  EXPECT_EQ(requests[1].connection, requests[0].connection);

  // Whatever phase the wait is in, a head that never comes is the http layer's.
  env.launcher.route("GET", "/updates.json", test::Reply{200, {}, "{}", std::chrono::hours(1)});
  auto silent = fetch_update_info_now(env.context);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().display().rfind("http: ", 0), 0u) << silent.error().display();
  env.launcher.release();
}

// Nothing listens on port 1, so the connection fails and the error belongs to the http layer.
TEST_F(UpdateCheck, NoServerIsHttp) {
  env.context.settings.launcher_base_url = "https://127.0.0.1:1";
  auto info = fetch_update_info_now(env.context);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().display().rfind("http: ", 0), 0u) << info.error().display();
}

}  // namespace
}  // namespace zorvanel::updater
