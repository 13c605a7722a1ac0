/*
 * Runs the HTTP Client against a local FakeServer whose certificate comes from the shared test CA,
 * and checks both what reaches the server and what comes back. Whole requests go through send, and
 * streamed ones through stream with StreamHandlers whose on_head and on_chunk callbacks can stop
 * the transfer. Batches go through stream_batch. Each failure is checked by its ErrorKind and
 * Phase and by the text of display, which names the URL without its query. Head parsing is also
 * tested on its own, line by line, through read_head_line into a ResponseHead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/http.hpp"
#include "base/http_url.hpp"
#include "support/fake_server.hpp"
#include "support/plain_http_recorder.hpp"
#include "support/test_pki.hpp"

namespace zorvanel::http {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::RecordedRequest;
using test::Reply;
using test::ResponseWriter;
using test::TestPki;

// Builds a client that trusts the shared test CA on top of the chosen roots, with a 20 second
// time-out and a fixed user agent by default. An empty user agent and std::nullopt as time-out are
// passed through as given.
Client make_client(std::optional<std::chrono::milliseconds> timeout = 20s,
                   std::string user_agent = "ZorvanelLauncher/0.2.69",
                   std::string extra_ca = TestPki::shared().ca_pem(), tls::TrustedRoots roots = tls::kPlatformRoots) {
  ClientConfig c;
  c.user_agent = std::move(user_agent);
  c.timeout = timeout;
  c.roots = roots;
  c.extra_ca_pem = std::move(extra_ca);
  auto client = Client::create(std::move(c));
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return *client;
}

// A request with only its URL set. Everything else keeps Request's defaults, which the GET routes
// here answer.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  FakeServer server;
  // Each test gets its own server and a client built with make_client's defaults.
  Client client = make_client();
};

TEST_F(HttpClientTest, WholeRequestSendsWhatWasAskedAndReturnsTheAnswer) {
  server.route("POST", "/api/thing",
               Reply{201, {{"X-Reply", "one"}, {"Content-Type", "application/json"}}, R"({"ok":true})"});
  Request r;
  r.method = "POST";
  // The query, percent escape included, reaches the server unchanged, but the response's url is
  // given without it.
  r.url = server.url("/api/thing?token=a%20b");
  r.headers = {{"Content-Type", "application/json"}, {"X-Launcher-TS", "1700000000"}, {"X-User", "steve"}};
  r.body = R"({"name":"steve"})";
  auto res = client.send(r);
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->reason, "Created");
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("x-reply"), "one");
  // 11 is the length of the body {"ok":true}.
  EXPECT_EQ(res->content_length(), 11u);
  EXPECT_EQ(res->url, server.url("/api/thing"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& got = reqs[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/api/thing");
  EXPECT_EQ(got.query, "token=a%20b");
  EXPECT_EQ(got.body, R"({"name":"steve"})");
  EXPECT_EQ(got.header("User-Agent"), "ZorvanelLauncher/0.2.69");
  // The client adds no Expect header to the POST and asks for no compression, which matches
  // answers being handed over undecoded.
  EXPECT_FALSE(got.header("Expect").has_value());
  EXPECT_FALSE(got.header("Accept-Encoding").has_value());
  // The caller's headers arrive in the caller's order.
  std::vector<std::string> names;
  for (const auto& h : got.headers) {
    // Only the caller's own headers are kept, because the client adds others such as User-Agent
    // whose place among them is not checked.
    if (h.name == "Content-Type" || h.name.starts_with("X-")) names.push_back(h.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Launcher-TS", "X-User"}));
}

TEST_F(HttpClientTest, BodyWithoutContentTypeGetsNoneAndEmptyHeaderValuesAreSent) {
  server.route("PUT", "/raw", Reply{204});
  Request r;
  r.method = "PUT";
  r.url = server.url("/raw");
  r.headers = {{"X-Empty", ""}};
  r.body = "bytes";
  auto res = client.send(r);
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(res->status, 204);
  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.body, "bytes");
  // No Content-Type is made up for a body sent without one.
  EXPECT_FALSE(got.header("Content-Type").has_value());
  // An empty value is sent as an empty header rather than dropped.
  EXPECT_EQ(got.header("X-Empty"), "");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersAndStatusErrorNamesThem) {
  server.route("GET", "/missing", Reply{404, {}, "nope"});
  server.route("GET", "/broken", Reply{500, {}, "oops"});
  // The query ?secret=1 is left out of the status error, which names the URL without it.
  auto missing = client.send(get(server.url("/missing?secret=1")));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  // A 4xx status is called a client error and a 5xx a server error, each shown with its code and
  // standard reason phrase.
  EXPECT_EQ(status_error(*missing).display(),
            "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")");
  auto broken = client.send(get(server.url("/broken")));
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(status_error(*broken).display(),
            "HTTP status server error (500 Internal Server Error) for url (" + server.url("/broken") + ")");
}

// libcurl hands a folded field over as its lines; the head joins them with one space and
// keeps no blank around the value.
TEST_F(HttpClientTest, FoldedFieldsAreJoinedWithOneSpace) {
  server.route("GET", "/folded",
               Reply{200, {{"X-Folded", "one\r\n  \r\n\ttwo "}, {"X-Starts-Folded", "\r\n three"}}, "ok"});
  auto res = client.send(get(server.url("/folded")));
  ASSERT_TRUE(res.ok()) << res.error().display();
  // The blank fold adds nothing, so a single space stands between the parts and the trailing blank
  // is dropped.
  EXPECT_EQ(res->header("X-Folded"), "one two");
  EXPECT_EQ(res->header("X-Starts-Folded"), "three");
  EXPECT_EQ(res->body, "ok");
}

// The head's lines as libcurl hands them over, one at a time with their line ends.
TEST(HeadLines, StatusFieldsFoldingAndTheEnd) {
  ResponseHead head;
  // Traced through the lines: the 100 Continue head and its X-Interim field are dropped at the
  // next status line. The reason keeps its inner double space but not its trailing one. X-Note
  // starts empty, the blank continuation adds nothing, and the tab-led one becomes its whole
  // value. The line without a colon is skipped, a bare LF still ends x-empty, and names keep the
  // case they were sent in.
  const std::pair<std::string_view, HeadLine> lines[] = {
      {"HTTP/1.1 100 Continue\r\n", HeadLine::Status},
      {"X-Interim: 1\r\n", HeadLine::Field},
      {"\r\n", HeadLine::End},
      {"HTTP/2 404 Not  Found \r\n", HeadLine::Status},  // the interim head is replaced
      {"Content-Length:  12\t\r\n", HeadLine::Field},
      {"X-Note:\r\n", HeadLine::Field},
      {"  \r\n", HeadLine::Continuation},
      {"\tsecond  part \r\n", HeadLine::Continuation},
      {"no colon here\r\n", HeadLine::Skipped},
      {"x-empty:\n", HeadLine::Field},
      {"\r\n", HeadLine::End},
  };
  for (const auto& [line, kind] : lines) EXPECT_EQ(read_head_line(head, line), kind) << line;
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.reason, "Not  Found");
  EXPECT_EQ(head.headers, (Headers{{"Content-Length", "12"}, {"X-Note", "second  part"}, {"x-empty", ""}}));
  // content_length reads the trimmed field value 12.
  EXPECT_EQ(head.content_length(), 12u);
}

// The reason is the server's text: its control characters are written out, and the error
// stays one line.
TEST(HeadLines, TheStatusErrorIsOneLineWhateverTheReason) {
  ResponseHead head;
  // The reason carries an ANSI escape and a bare CR inside it.
  EXPECT_EQ(read_head_line(head, "HTTP/1.1 503 Slow\x1b[31m\rdown\r\n"), HeadLine::Status);
  head.url = "https://h.example/p";
  // ESC and CR come out written as \x1b and \x0d, so the error is one line and holds no terminal
  // codes.
  EXPECT_EQ(status_error(head).display(),
            "HTTP status server error (503 Slow\\x1b[31m\\x0ddown) for url (https://h.example/p)");
}

TEST_F(HttpClientTest, AnswersAreNotDecodedUnlessAsked) {
  // Gzip's leading bytes followed by junk would fail any decoding, so an identical body shows none
  // was tried. The explicit length keeps the bytes after the embedded NUL.
  const std::string gz("\x1f\x8b\x08\x00garbage", 12);
  server.route("GET", "/gz", Reply{200, {{"Content-Encoding", "gzip"}}, gz});
  auto res = client.send(get(server.url("/gz")));
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(res->body, gz);
}

TEST_F(HttpClientTest, StreamHandsTheHeadOverBeforeTheBodyInOrder) {
  // The feed stays open until finish. No body is pushed before on_head runs, so the order of the
  // events is fixed.
  auto feed = server.route_stream("GET", "/stream", 200, {{"Content-Type", "text/event-stream"}});
  std::vector<std::string> events;
  StreamHandlers h;
  h.on_head = [&](const ResponseHead& head) {
    events.push_back("head " + std::to_string(head.status));
    // The test feeds the body only once the head is known here.
    feed->push("data: 1\n");
    feed->push("data: 2\n");
    feed->finish();
    return true;
  };
  h.on_chunk = [&](std::string_view c) {
    // The first chunk opens the body entry and later ones are appended, so the body compares as
    // one string however the bytes are split.
    if (events.size() == 1) events.emplace_back();
    events.back() += c;
    return true;
  };
  auto res = client.stream(get(server.url("/stream")), h);
  ASSERT_TRUE(res.ok()) << res.error().display();
  EXPECT_EQ(res->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "data: 1\ndata: 2\n"}));
}

TEST_F(HttpClientTest, TimeoutBeforeTheHeadAndWhileReadingTheBody) {
  // The time-out covers the whole request, connection and handshake included. The
  // stalled answer comes over a connection opened beforehand, so that on a loaded machine
  // only sending the request and reading the head fall inside it, never a handshake; the
  // connection is opened again until a handshake fits in the time-out.
  Client quick = make_client(1500ms);
  server.route("GET", "/warm", Reply{200, {}, "ok"});
  server.route("GET", "/slow-head", Reply{200, {}, "late", 30s});
  // The 1000-byte body stalls after 100 bytes and the head comes without delay, so the time-out
  // strikes while the body is being read.
  server.route("GET", "/stalled-body", Reply{200, {}, std::string(1000, 'x'), 0ms, 100});
  bool warm = false;
  // Allows up to 50 tries, each needing a handshake within 1.5 seconds. The connection left open
  // is then reused.
  for (int attempt = 0; attempt < 50 && !warm; ++attempt) warm = quick.send(get(server.url("/warm"))).ok();
  ASSERT_TRUE(warm);

  bool head_seen = false;
  std::size_t received = 0;
  StreamHandlers h;
  // Records the head and returns true, so the body is accepted.
  h.on_head = [&](const ResponseHead&) { return head_seen = true; };
  h.on_chunk = [&](std::string_view c) {
    received += c.size();
    return true;
  };
  auto after = quick.stream(get(server.url("/stalled-body")), h);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(after.error().phase, Phase::Body);
  EXPECT_TRUE(head_seen);
  EXPECT_EQ(received, 100u);
  EXPECT_NE(after.error().display().find("error reading the response body of url ("), std::string::npos);
  const auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs.back().path, "/stalled-body");
  // The stalled request went over the connection of the last warm-up, so no handshake fell inside
  // its time-out.
  EXPECT_EQ(reqs.back().connection, reqs[reqs.size() - 2].connection);

  // Whatever phase the wait is in, a head that never comes is a time-out before the head.
  auto before = quick.send(get(server.url("/slow-head")));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(before.error().phase, Phase::BeforeHead);
  EXPECT_NE(before.error().display().find("error sending request for url ("), std::string::npos);
}

TEST_F(HttpClientTest, BodyCutShortOfItsContentLengthFailsInTheBodyPhase) {
  Reply cut{200, {}, std::string(5000, 'y')};
  // The server stops after 1234 of the 5000 bytes its Content-Length promises.
  cut.truncate_after = 1234;
  server.route("GET", "/cut", cut);
  auto res = client.send(get(server.url("/cut")));
  ASSERT_FALSE(res.ok());
  // A cut body is a transport error, not a time-out, and it falls in the body phase because the
  // head had already arrived.
  EXPECT_EQ(res.error().kind, ErrorKind::Transport);
  EXPECT_EQ(res.error().phase, Phase::Body);
}

TEST_F(HttpClientTest, CallbacksStopTheTransfer) {
  server.route("GET", "/big", Reply{200, {}, std::string(1 << 20, 'z')});

  int chunks = 0;
  StreamHandlers refuse;
  // Refuses the head of a 200 answer, so no chunk is ever handed over and the error counts as
  // before the head.
  refuse.on_head = [](const ResponseHead& head) { return head.status != 200; };
  refuse.on_chunk = [&](std::string_view) { return ++chunks, true; };
  auto refused = client.stream(get(server.url("/big")), refuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(refused.error().phase, Phase::BeforeHead);
  EXPECT_EQ(chunks, 0);

  std::size_t got = 0;
  StreamHandlers enough;
  enough.on_chunk = [&](std::string_view c) {
    got += c.size();
    // Returns false once 10000 bytes or more have arrived. A total under 1 MiB shows the transfer
    // stopped there.
    return got < 10000;
  };
  auto stopped = client.stream(get(server.url("/big")), enough);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(stopped.error().phase, Phase::Body);
  EXPECT_LT(got, std::size_t{1} << 20);

  StreamHandlers throws;
  throws.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
  auto thrown = client.stream(get(server.url("/big")), throws);
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().kind, ErrorKind::Aborted);
  // An exception from a callback becomes an Aborted error whose detail carries the exception's
  // message after "callback failed: ".
  EXPECT_EQ(thrown.error().detail, "callback failed: disk full");
}

TEST_F(HttpClientTest, AbortFromAnotherThreadStopsAnIdleStreamAtOnce) {
  // With no time-out, only the abort signal can end the idle stream.
  Client no_timeout = make_client(std::nullopt);
  auto feed = server.route_stream("GET", "/events");
  AbortSignal signal;
  std::promise<void> first_chunk;
  StreamHandlers h;
  h.on_head = [&](const ResponseHead&) {
    feed->push("data: hello\n\n");
    return true;
  };
  bool once = false;
  h.on_chunk = [&](std::string_view) {
    // Fulfils the promise on the first chunk only, since setting a std::promise twice throws.
    if (!once) first_chunk.set_value();
    once = true;
    return true;
  };
  std::thread aborter([&] {
    // Waiting for the first chunk places the abort in the body phase.
    first_chunk.get_future().wait();
    signal.abort();  // the stream now idles: only the wake-up can end it
  });
  auto res = no_timeout.stream(get(server.url("/events")), h, &signal);
  aborter.join();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(res.error().phase, Phase::Body);

  // A signal that is already set stops the next transfer before anything is sent.
  auto again = no_timeout.send(get(server.url("/events")), &signal);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(again.error().phase, Phase::BeforeHead);
  // A count of one shows that the second, aborted transfer never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TrustIsTheTestCaOnly) {
  server.route("GET", "/", Reply{200, {}, "hi"});
  // With the extra CA added, both root modes reach the fixture's server.
  for (tls::TrustedRoots roots : {tls::TrustedRoots::System, tls::TrustedRoots::BuiltIn}) {
    auto res = make_client(20s, "", TestPki::shared().ca_pem(), roots).send(get(server.url("/")));
    ASSERT_TRUE(res.ok()) << res.error().display();
    EXPECT_EQ(res->body, "hi");
  }

  // A server whose certificate comes from another CA.
  const TestPki other = TestPki::create();
  // stranger presents a certificate issued by the other CA, which no case below trusts.
  FakeServer stranger(other.server());
  stranger.route("GET", "/", Reply{200, {}, "hi"});

  struct Case {
    const char* what;
    tls::TrustedRoots roots;
    std::string extra_ca;
    std::string url;
  };
  // Each case lacks the CA that issued the certificate: no extra CA at all, the shared CA facing a
  // server from another CA, or the server's leaf given in place of its CA, which the client does
  // not accept as a root.
  const Case cases[] = {
      {"system roots only", tls::TrustedRoots::System, "", server.url("/")},
      {"built-in roots only", tls::TrustedRoots::BuiltIn, "", server.url("/")},
      {"another CA's server", tls::TrustedRoots::System, TestPki::shared().ca_pem(), stranger.url("/")},
      {"another CA's server, built-in roots", tls::TrustedRoots::BuiltIn, TestPki::shared().ca_pem(),
       stranger.url("/")},
      {"the server's own leaf given as CA", tls::TrustedRoots::System, TestPki::shared().server().certificate_pem,
       server.url("/")},
      {"the server's own leaf given as CA, built-in roots", tls::TrustedRoots::BuiltIn,
       TestPki::shared().server().certificate_pem, server.url("/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client cl = make_client(20s, "", c.extra_ca, c.roots);
    auto res = cl.send(get(c.url));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, ErrorKind::Tls) << res.error().display();
    EXPECT_EQ(res.error().phase, Phase::BeforeHead);
    EXPECT_NE(res.error().display().find("SSL certificate problem"), std::string::npos) << res.error().display();
  }
  // Only the two successful sends above reached the server, because each failing handshake ended
  // before a request was sent.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(stranger.requests().empty());
}

// A non-PEM extra CA makes Client::create itself fail, under either root mode.
TEST(HttpClientSetup, ExtraCaThatIsNoCertificateIsRefused) {
  for (tls::TrustedRoots roots : {tls::TrustedRoots::System, tls::TrustedRoots::BuiltIn}) {
    ClientConfig c;
    c.roots = roots;
    c.extra_ca_pem = "not a certificate";
    auto client = Client::create(c);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "the extra CA holds no PEM certificate");
  }
}

// Each case is refused with InvalidRequest before anything is sent, and the error text holds no
// newline even when the input carried one.
TEST_F(HttpClientTest, RequestsThatCannotBeSentAsGivenAreRefusedBeforeSending) {
  struct Case {
    const char* what;
    Request request;
  };
  auto with_header = [&](std::string name, std::string value) {
    Request r = get(server.url("/"));
    r.headers = {{std::move(name), std::move(value)}};
    return r;
  };
  Request bad_method = get(server.url("/"));
  bad_method.method = "GET /x";
  const Case cases[] = {
      {"CR LF in a value", with_header("X-User", "steve\r\nX-Admin: 1")},
      {"LF in a value", with_header("X-User", "steve\n")},
      {"NUL in a value", with_header("X-User", std::string("st\0eve", 6))},
      {"SOH in a value", with_header("X-User", "st\x01eve")},
      {"DEL in a value", with_header("X-User", "steve\x7f")},
      {"ESC in a value", with_header("X-User", "\x1b[31msteve")},
      {"unit separator in a value", with_header("X-User", "ste\x1fve")},
      {"vertical tab in a value", with_header("X-User", "ste\vve")},
      {"form feed in a value", with_header("X-User", "ste\fve")},
      {"backspace in a value", with_header("X-User", "steve\b")},
      {"CR in a name", with_header("X-Us\rer", "steve")},
      {"colon in a name", with_header("X-User:", "steve")},
      {"empty name", with_header("", "steve")},
      {"method with a blank", bad_method},
      {"ftp scheme", get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x")},
      {"file scheme", get("file:///etc/hostname")},
      {"relative URL", get("/api/thing")},
      {"no scheme", get("127.0.0.1:" + std::to_string(server.port()) + "/")},
      {"blank inside the URL", get(server.url("/a b"))},
  };
  for (const Case& c : cases) {
    auto res = client.send(c.request);
    ASSERT_FALSE(res.ok()) << c.what;
    EXPECT_EQ(res.error().kind, ErrorKind::InvalidRequest) << c.what;
    EXPECT_EQ(res.error().phase, Phase::BeforeSending) << c.what;
    EXPECT_EQ(res.error().display().find('\n'), std::string::npos) << c.what;
  }
  // The message names the header and the control character, for CR LF, other control bytes and DEL
  // alike.
  for (const char* value : {"a\r\nb", "a\x01b", "a\x7f"}) {
    EXPECT_NE(
        client.send(with_header("X-User", value)).error().display().find("header \"X-User\" holds a control character"),
        std::string::npos);
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A tab and bytes beyond ASCII may stand in a value.
  server.route("GET", "/ok", Reply{200});
  // A tab, Cyrillic UTF-8 and the bytes 80 FF, which are not valid UTF-8, all arrive unchanged.
  for (const char* value : {"a\tb", "Стив", "\x80\xff"}) {
    Request r = get(server.url("/ok"));
    r.headers = {{"X-User", value}};
    auto res = client.send(r);
    ASSERT_TRUE(res.ok()) << res.error().display();
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().header("X-User"), std::optional<std::string_view>(value));
  }
}

TEST_F(HttpClientTest, UserAgentIsSentOnlyWhenConfigured) {
  server.route("GET", "/ua", Reply{200});
  ASSERT_TRUE(client.send(get(server.url("/ua"))).ok());
  // An empty user agent means no User-Agent header at all, not an empty one.
  Client anonymous = make_client(20s, "");
  ASSERT_TRUE(anonymous.send(get(server.url("/ua"))).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "ZorvanelLauncher/0.2.69");
  EXPECT_FALSE(reqs[1].header("User-Agent").has_value());
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTen) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  server.fallback([&](const RecordedRequest& req, ResponseWriter& w) {
    const std::string prefix = "/hop/";
    if (!req.path.starts_with(prefix)) return void(w.reply(404, ""));
    const int n = std::stoi(req.path.substr(prefix.size()));
    if (n == 0) return void(w.reply(200, "arrived"));
    w.reply(302, "", {{"Location", "/hop/" + std::to_string(n - 1)}});
  });
  // Ten redirects reach /hop/0, the most that is allowed. The result's url is the one that
  // answered.
  auto ten = client.send(get(server.url("/hop/10")));
  ASSERT_TRUE(ten.ok()) << ten.error().display();
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->url, server.url("/hop/0"));

  // Eleven hops need one redirect too many, and the request fails before any final head.
  auto eleven = client.send(get(server.url("/hop/11")));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, ErrorKind::TooManyRedirects);
  EXPECT_EQ(eleven.error().phase, Phase::BeforeHead);

  // A redirect to ftp also fails before the head.
  server.route("GET", "/to-ftp", Reply{302, {{"Location", "ftp://127.0.0.1/file"}}});
  auto ftp = client.send(get(server.url("/to-ftp")));
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error().phase, Phase::BeforeHead);
}

TEST_F(HttpClientTest, RedirectsLeadOnlyToHttpsAndOnlyPlainGetsLeaveTheOrigin) {
  // The same host on another port counts as another origin.
  FakeServer other;  // another origin: the same host on another port
  test::PlainHttpRecorder plain;
  other.route("GET", "/there", Reply{200, {}, "other origin"});
  other.route("POST", "/there", Reply{200, {}, "other origin"});
  server.route("GET", "/there", Reply{200, {}, "same origin"});
  server.route("POST", "/there", Reply{200, {}, "same origin"});
  const Headers signed_headers = {
      {"Content-Type", "application/json"}, {"X-User", "steve"}, {"X-TS", "1700000000"}, {"X-Sig", "c2ln"}};
  const Headers own_header = {{"X-Launcher-TS", "1"}};
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    std::string body;
    int status;
    std::string location;
    const char* answered_by;  // nullptr: refused
  };
  // The cases show these rules: no redirect goes to plain http, and a signed POST is refused off
  // the origin whatever the status, 303 included. A GET carrying a header of the caller's is also
  // refused off the origin, so only a bare GET leaves it, while a 307 POST within the origin is
  // followed.
  const Case cases[] = {
      {"plain GET to plain http", "GET", {}, "", 302, plain.url("/there"), nullptr},
      {"signed POST, 307 to plain http", "POST", signed_headers, R"({"otp":"123456"})", 307, plain.url("/there"),
       nullptr},
      {"signed POST, 308 to another https origin", "POST", signed_headers, R"({"otp":"123456"})", 308,
       other.url("/there"), nullptr},
      {"signed POST, 303 to another https origin", "POST", signed_headers, R"({"otp":"123456"})", 303,
       other.url("/there"), nullptr},
      {"GET with a header of its own, to another origin", "GET", own_header, "", 302, other.url("/there"), nullptr},
      {"signed POST, 307 within the origin", "POST", signed_headers, R"({"otp":"123456"})", 307, "/there",
       "same origin"},
      {"plain GET to another https origin", "GET", {}, "", 302, other.url("/there"), "other origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Routing /from again on each pass sets the redirect this case needs.
    server.route(c.method, "/from", Reply{c.status, {{"Location", c.location}}});
    const std::size_t here_before = server.requests().size();
    const std::size_t there_before = other.requests().size();
    Request r;
    r.method = c.method;
    r.url = server.url("/from");
    r.headers = c.headers;
    r.body = c.body;
    auto res = client.send(r);
    if (!c.answered_by) {
      ASSERT_FALSE(res.ok()) << res->body;
      EXPECT_EQ(res.error().kind, ErrorKind::RedirectRefused);
      EXPECT_EQ(res.error().phase, Phase::BeforeHead);
      EXPECT_NE(res.error().display().find(display_url(c.location)), std::string::npos) << res.error().display();
      EXPECT_EQ(other.requests().size(), there_before);
      // Only the redirecting request reached this server, and nothing reached the other.
      EXPECT_EQ(server.requests().size(), here_before + 1);
      continue;
    }
    ASSERT_TRUE(res.ok()) << res.error().display();
    EXPECT_EQ(res->body, c.answered_by);
    const auto reached =
        std::string(c.answered_by) == "same origin" ? server.requests().back() : other.requests().back();
    // A followed POST is sent again with its body, and a GET goes with none.
    EXPECT_EQ(reached.body, c.method == "POST" ? c.body : "");
    // X-Sig survives only on the same-origin signed POST, the one followed case that carries
    // headers.
    EXPECT_EQ(reached.header("X-Sig").has_value(), !c.headers.empty() && c.method == "POST");
  }
  // No case reached the plain http recorder.
  EXPECT_TRUE(plain.received().empty()) << plain.received().front();
}

TEST_F(HttpClientTest, ConnectionsAreReusedWithinAClientAcrossThreads) {
  server.route("GET", "/n", Reply{200, {}, "n"});
  ASSERT_TRUE(client.send(get(server.url("/n"))).ok());
  ASSERT_TRUE(client.send(get(server.url("/n"))).ok());
  Client copy = client;  // copies share the pool
  ASSERT_TRUE(copy.send(get(server.url("/n"))).ok());
  auto reqs = server.requests();
  // The second and third requests, the copy's included, reuse the first connection.
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
  EXPECT_EQ(reqs[2].connection, reqs[0].connection);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Eight threads send ten requests each on the shared client, and all 80 must succeed.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = client.send(get(server.url("/n")));
        if (r.ok() && r->body == "n") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The bound of 9 allows for the connection already open plus at most one new one per thread.
  EXPECT_EQ(ok, 80);
  // At most one connection per thread at a time, not one per request.
  EXPECT_LE(server.connections_accepted(), 9);
}

TEST_F(HttpClientTest, ErrorTextsLeaveOutTheQuery) {
  FakeServer gone;
  const std::string url = gone.url("/api/tg/link/status?token=s3cret");
  // Stopping the server before the send makes the connection fail.
  gone.stop();
  auto res = client.send(get(url));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, ErrorKind::Connect);
  // The query's token must not appear in the error, while the path must.
  EXPECT_EQ(res.error().display().find("s3cret"), std::string::npos) << res.error().display();
  EXPECT_NE(res.error().display().find("/api/tg/link/status"), std::string::npos);
}

// A transfer of a batch that fails after its head names the URL that answered, as the same
// transfer on its own does: the body cut short, or stopped by either callback.
TEST_F(HttpClientTest, BatchFailuresAfterTheHeadNameTheirUrl) {
  // The same cut body as above, which fails in the body phase.
  Reply cut{200, {}, std::string(5000, 'y')};
  cut.truncate_after = 1234;
  server.route("GET", "/cut", cut);
  server.route("GET", "/whole", Reply{200, {}, std::string(200'000, 'z')});
  StreamHandlers reading;
  StreamHandlers head_refused;
  head_refused.on_head = [](const ResponseHead&) { return false; };
  StreamHandlers body_refused;
  body_refused.on_chunk = [](std::string_view) { return false; };
  const struct {
    const char* path;
    StreamHandlers handlers;
  } cases[] = {{"/cut", reading}, {"/whole", head_refused}, {"/whole", body_refused}};

  for (const auto& c : cases) {
    // Labels each case by the handler it sets: head_refused sets only on_head, body_refused only
    // on_chunk, and reading neither.
    SCOPED_TRACE(std::string(c.path) + (c.handlers.on_head    ? " head refused"
                                        : c.handlers.on_chunk ? " body refused"
                                                              : ""));
    auto alone = client.stream(get(server.url(c.path)), c.handlers);
    ASSERT_FALSE(alone.ok());
    std::optional<Result<ResponseHead, Error>> batched;
    // Runs a single transfer with limits of one, and the completion callback stores its result.
    client.stream_batch(
        1, BatchLimits{1, 1},
        [&](std::size_t) {
          return BatchTransfer{get(server.url(c.path)), c.handlers};
        },
        [&](std::size_t, Result<ResponseHead, Error> r) { batched.emplace(std::move(r)); });
    ASSERT_TRUE(batched && !batched->ok());
    // The batch error names the URL that answered, and its text and phase match those of the lone
    // stream.
    EXPECT_EQ(batched->error().url, server.url(c.path));
    EXPECT_EQ(batched->error().display(), alone.error().display());
    EXPECT_EQ(batched->error().phase, alone.error().phase);
  }
}

}  // namespace
}  // namespace zorvanel::http
