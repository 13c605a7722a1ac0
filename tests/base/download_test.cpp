/*
 * Exercises downloading over HTTPS from a local fake server whose certificate comes from the
 * shared test PKI. A Request names a URL, a sink (ToMemory, or ToPartFile: a target path, an
 * optional part path and a part-file rule) and Validators for digest, size cap, head acceptance,
 * error status and progress. fetch returns either Done or a DownloadFailure carrying kind, phase,
 * text and computed digest. Receiver is driven directly through start, add, finish and abandon to
 * test progress, caps and part-file writing without a network. fetch_batch runs many requests with
 * limits and an optional abort signal and answers each one in input order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/download.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "support/windows_skips.hpp"
#include "support/fake_server.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"

namespace zorvanel::download {
namespace {

namespace stdfs = std::filesystem;
using test::Reply;

// The client trusts the test CA so the fake server's certificate passes; the 20-second timeout
// keeps a stuck transfer from hanging the suite.
http::Client make_client() {
  http::ClientConfig c;
  c.timeout = std::chrono::seconds(20);
  c.extra_ca_pem = test::TestPki::shared().ca_pem();
  auto client = http::Client::create(std::move(c));
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return *client;
}

// Gives the digest text in the same form as Done::digest_hex, so the two can be compared directly.
std::string sha1_hex(std::string_view bytes) {
  return encoding::hex_encode(crypto::digest(crypto::DigestKind::Sha1, bytes));
}

std::string upper(std::string s) {
  // toupper takes its argument as unsigned char; a negative char value would be undefined
  // behaviour.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One snapshot of a progress callback; the defaulted equality lets whole recorded sequences be
// compared with EXPECT_EQ.
struct Seen {
  Progress::Point point;
  std::uint64_t received;
  std::uint64_t announced;
  bool operator==(const Seen&) const = default;
};

// gtest builds a new fixture for each test, so every test gets its own server, client, temporary
// folder and empty progress record.
class Downloads : public ::testing::Test {
 protected:
  test::FakeServer server;
  http::Client client = make_client();
  test::TempDir dir{"zorvanel-download"};
  std::vector<Seen> seen;

  // Appends every report to seen. The step is passed through, and the tests using 262,144 show
  // when Body points appear.
  ProgressReport recorder(std::uint64_t step = 0) {
    return ProgressReport{[this](const Progress& p) { seen.push_back({p.point, p.received, p.announced}); }, step};
  }
};

TEST_F(Downloads, APartFileReplacesTheTargetOnceEveryCheckPassed) {
  const std::string body(40'000, 'b');
  server.route("GET", "/f/a.jar", Reply{200, {}, body});
  test::write_file(dir / "a.jar", "old");
  // An empty part path means the default part file, which for a.jar is a.part.
  Request request{server.url("/f/a.jar"), ToPartFile{dir / "a.jar", {}}, {}};
  // The expected digest is compared without regard to letter case; a cap of exactly the
  // body's size lets it through.
  request.checks.digest = DigestCheck{crypto::DigestKind::Sha1, upper(sha1_hex(body))};
  request.checks.cap = SizeCap{body.size(), true};
  request.checks.progress = recorder();
  auto done = fetch(client, std::move(request));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(test::read_file(dir / "a.jar"), body);
  // Once the body is committed the part file has been moved onto the target, so it no longer
  // exists.
  EXPECT_FALSE(stdfs::exists(dir / "a.part"));
  EXPECT_EQ(done->digest_hex, sha1_hex(body));
  EXPECT_EQ(done->bytes, body.size());
  EXPECT_EQ(done->head.status, 200);
  // A part-file sink writes the body to disk, so Done holds none of it in memory.
  EXPECT_TRUE(done->body.empty());
  // At least a Start, one Body and an End point.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), (Seen{Progress::Point::Start, 0, 40'000}));
  EXPECT_EQ(seen.back(), (Seen{Progress::Point::End, 40'000, 40'000}));
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].point, Progress::Point::Body);
}

TEST_F(Downloads, AGivenPartFileIsUsedInsteadOfTheUsualOne) {
  server.route("GET", "/f/x", Reply{200, {}, "x"});
  // The target itself ends in .part and the caller supplies its own part file, which must be used
  // and then moved away.
  auto done = fetch(client, Request{server.url("/f/x"), ToPartFile{dir / "x.part", dir / "x.part.part"}, {}});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(test::read_file(dir / "x.part"), "x");
  EXPECT_FALSE(stdfs::exists(dir / "x.part.part"));
}

// Every way a download can fail, with what it leaves under either part-file rule. The
// target always keeps its old content; an earlier part file is touched only once the head
// has passed its checks.
TEST_F(Downloads, WhatEachFailureLeavesBehind) {
  // The part-file-write case needs /dev/full, so the whole table is skipped on Windows.
  ZL_SKIP_ON_WINDOWS("writes into /dev/full, which Windows has not");
  const std::string body(100'000, 'x');
  Reply cut{200, {}, body};
  // The server stops after 40,000 of the 100,000 bytes, so a part file that is kept holds exactly
  // 40,000 bytes.
  cut.truncate_after = 40'000;
  server.route("GET", "/ok", Reply{200, {}, body});
  server.route("GET", "/missing", Reply{404, {}, "no such file"});
  server.route("GET", "/broken", Reply{503, {}, "later"});
  server.route("GET", "/cut", cut);
  // Only a head announcing 1,000,001 bytes is sent, so the cap must refuse it before any body
  // exists.
  server.route("GET", "/announced",
               [](const test::RecordedRequest&, test::ResponseWriter& w) { w.head(200, {}, 1'000'001); });

  // Untouched: the earlier part file still holds its text. Gone: nothing at that path, not even a
  // link. Partial: something is left. Whole: the full body.
  enum class Part { Untouched, Gone, Partial, Whole };
  struct Case {
    std::string name;
    std::string path;
    std::function<void(Request&)> adjust;
    FailureKind kind;
    Part when_removed;  // PartFileRule::Remove
    Part when_kept;     // PartFileRule::KeepWhenCutShort
  };
  const auto fill_disk = [this](Request& r) {
    // Writes through a link to a device that is always full: fails for anyone, root too.
    stdfs::create_symlink("/dev/full", dir / "full.part");
    std::get<ToPartFile>(r.sink).part = dir / "full.part";
  };
  const Case cases[] = {
      {"status 404", "/missing", nullptr, FailureKind::Status, Part::Untouched, Part::Untouched},
      {"status 503", "/broken", nullptr, FailureKind::Status, Part::Untouched, Part::Untouched},
      {"refused head", "/ok",
       [](Request& r) { r.checks.accept_head = [](const http::ResponseHead&) { return std::string("not ours"); }; },
       FailureKind::HeadRefused, Part::Untouched, Part::Untouched},
      {"announced over the cap", "/announced",
       [](Request& r) {
         // An announced size one byte over this cap gives TooLarge at the head, before the earlier
         // part file is touched.
         r.checks.cap = SizeCap{1'000'000, true};
       },
       FailureKind::TooLarge, Part::Untouched, Part::Untouched},
      {"body cut short", "/cut", nullptr, FailureKind::Transport, Part::Gone, Part::Partial},
      {"body over the cap", "/ok", [&body](Request& r) { r.checks.cap = SizeCap{body.size() - 1}; },
       FailureKind::OverCap, Part::Gone, Part::Gone},
      {"digest differs", "/ok",
       [](Request& r) {
         // The expected digest belongs to different content, so the check fails once the whole
         // body is in.
         r.checks.digest = DigestCheck{crypto::DigestKind::Sha1, sha1_hex("other")};
       },
       FailureKind::DigestMismatch, Part::Gone, Part::Gone},
      {"part file cannot be written", "/ok", fill_disk, FailureKind::Write, Part::Gone, Part::Partial},
      {"target cannot be replaced", "/ok",
       [this](Request& r) {
         // A folder at the target path blocks the final move. The body has already been written in
         // full, so the kept part file is Whole.
         test::write_file(dir / "t.jar" / "inside", "a folder in the way");
         std::get<ToPartFile>(r.sink).target = dir / "t.jar";
         std::get<ToPartFile>(r.sink).part = dir / "t.part";
       },
       FailureKind::Commit, Part::Gone, Part::Whole},
  };
  for (const Case& c : cases) {
    for (const PartFileRule rule : {PartFileRule::Remove, PartFileRule::KeepWhenCutShort}) {
      SCOPED_TRACE(c.name + (rule == PartFileRule::Remove ? " / remove" : " / keep"));
      // Each case and rule starts from a fresh folder holding an old target and an earlier part
      // file.
      stdfs::remove_all(dir.path());
      stdfs::create_directories(dir.path());
      test::write_file(dir / "a.jar", "old");
      test::write_file(dir / "a.part", "earlier attempt");
      Request request{server.url(c.path), ToPartFile{dir / "a.jar", {}, rule}, {}};
      if (c.adjust) c.adjust(request);
      // The sink is copied because request is moved into fetch below.
      const ToPartFile sink = std::get<ToPartFile>(request.sink);
      // With no part path given, the default one is derived from a.jar.
      const stdfs::path part = sink.part.empty() ? dir / "a.part" : sink.part;

      auto done = fetch(client, std::move(request));
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind, c.kind) << done.error().display();
      EXPECT_FALSE(done.error().display().empty());
      EXPECT_EQ(test::read_file(dir / "a.jar"), "old");
      // Only the blocked-target case moves the target elsewhere; its folder must still be in
      // place.
      if (sink.target != dir / "a.jar") {
        EXPECT_TRUE(stdfs::is_directory(sink.target));
      }
      const Part expected = rule == PartFileRule::Remove ? c.when_removed : c.when_kept;
      switch (expected) {
        case Part::Untouched: EXPECT_EQ(test::read_file(part), "earlier attempt"); break;
        // symlink_status does not follow links, so the dangling link left by fill_disk would still
        // count as present.
        case Part::Gone: EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(part))); break;
        case Part::Partial:
          EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(part)));
          // For the /dev/full link, file_size would follow the link to the device, so the size is
          // checked only for a regular file.
          if (!stdfs::is_symlink(part)) {
            EXPECT_EQ(stdfs::file_size(part), 40'000u);
          }
          break;
        case Part::Whole: EXPECT_EQ(test::read_file(part), body); break;
      }
    }
  }
}

TEST_F(Downloads, FailuresCarryWhatTheCallersWordThemWith) {
  server.route("GET", "/missing", Reply{404, {}, "no such file"});
  Reply cut{200, {}, std::string(100'000, 'x')};
  cut.truncate_after = 40'000;
  server.route("GET", "/cut", cut);
  server.route("GET", "/ok", Reply{200, {}, "abc"});

  // The query string is left out of the error text, which names the URL as server.url("/missing").
  auto status = fetch(client, Request{server.url("/missing?token=1"), ToMemory{}, {}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")");

  auto broken = fetch(client, Request{server.url("/cut"), ToMemory{}, {}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().phase, http::Phase::Body);
  // Only the prefix is fixed; the rest of the message may vary.
  EXPECT_TRUE(broken.error().text.starts_with("error reading the response body of url (" + server.url("/cut") + ")"))
      << broken.error().text;

  // Port 1 on loopback has nothing listening here, so the failure happens before any head arrives.
  Request unreachable{"https://127.0.0.1:1/x", ToMemory{}, {}};
  auto refused = fetch(client, std::move(unreachable));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Transport);
  EXPECT_EQ(refused.error().phase, http::Phase::BeforeHead);

  Request mismatch{server.url("/ok"), ToMemory{}, {}};
  mismatch.checks.digest = DigestCheck{crypto::DigestKind::Sha256, std::string()};
  auto differs = fetch(client, std::move(mismatch));
  ASSERT_FALSE(differs);
  // A mismatch failure carries the digest computed from the received body "abc", not the expected
  // one.
  EXPECT_EQ(differs.error().digest_hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The target's parent folders do not exist, so the part file cannot be created and the failure
  // is a Write with the OS's wording.
  auto missing_folder = fetch(client, Request{server.url("/ok"), ToPartFile{dir / "no" / "such" / "a.jar", {}}, {}});
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind, FailureKind::Write);
  EXPECT_EQ(missing_folder.error().text, "No such file or directory (os error 2)");
}

TEST_F(Downloads, MemoryHoldsTheBodyWithItsDigest) {
  server.route("GET", "/m", Reply{200, {}, "abc"});
  // ToMemory's value reserves room for the body in advance, as the capacity check below shows.
  Request request{server.url("/m"), ToMemory{1 << 20}, {}};
  // With no expected value, the digest is only computed and reported, never compared.
  request.checks.digest = DigestCheck{crypto::DigestKind::Md5, std::nullopt};
  auto done = fetch(client, std::move(request));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->body, "abc");
  EXPECT_GE(done->body.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(done->digest_hex, "900150983cd24fb0d6963f7d28e17f72");
}

// A request of the caller's own (method, headers, body), and an error answer's body for the
// caller to judge, still under the cap.
TEST_F(Downloads, ARequestOfItsOwnAndAnErrorAnswerForTheCaller) {
  server.route("PUT", "/api/store", Reply{409, {}, "already there"});
  auto request = [&] {
    Request r{server.url("/api/store"), ToMemory{}, {}};
    r.method = "PUT";
    r.headers = {{"X-User", "Steve"}, {"Content-Type", "application/gzip"}};
    // The length is given explicitly so exactly these seven bytes, including the non-text ones,
    // are sent.
    r.body = std::string("\x1f\x8b body", 7);
    r.checks.cap = SizeCap{64, true};
    return r;
  };
  // By default an error status such as 409 is refused.
  auto refused = fetch(client, request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Status);

  Request judged = request();
  // With refusal turned off, the 409 answer becomes a normal result that carries its body.
  judged.checks.refuse_error_status = false;
  auto answered = fetch(client, std::move(judged));
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(answered->head.status, 409);
  EXPECT_EQ(answered->body, "already there");
  // The last request the server recorded shows that method, headers and body all arrived
  // unchanged.
  const test::RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.header("X-User"), "Steve");
  EXPECT_EQ(sent.header("Content-Type"), "application/gzip");
  EXPECT_EQ(sent.body, std::string("\x1f\x8b body", 7));

  // 65 bytes is one over the 64-byte cap, so even an error answer that is accepted fails as
  // TooLarge.
  server.route("PUT", "/api/store", Reply{500, {}, std::string(65, 'e')});
  Request over = request();
  over.checks.refuse_error_status = false;
  auto too_long = fetch(client, std::move(over));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, FailureKind::TooLarge);
}

// The receiver fed directly, piece by piece.
http::ResponseHead head_announcing(std::optional<std::uint64_t> length) {
  // Content-Length is present only when a length is given, so callers can test both announced and
  // unannounced bodies.
  http::ResponseHead head;
  head.status = 200;
  if (length) head.headers.push_back({"Content-Length", std::to_string(*length)});
  return head;
}

// 262,144 is exactly 16 pieces of 16,384, so each reported amount falls on a piece boundary; a
// fourth report at 1,048,576 is never reached.
TEST_F(Downloads, ProgressAtTheStartEveryStepAndAtTheEnd) {
  Validators checks;
  checks.progress = recorder(262'144);
  Receiver receiver(ToMemory{1'048'576}, checks);
  ASSERT_FALSE(receiver.start(head_announcing(1'000'000)));
  const std::string piece(16'384, 'x');
  // The last piece is clipped: 1,000,000 minus 61 × 16,384 leaves 576 bytes.
  for (std::uint64_t sent = 0; sent < 1'000'000; sent += piece.size()) {
    ASSERT_FALSE(
        receiver.add(std::string_view(piece).substr(0, std::min<std::uint64_t>(piece.size(), 1'000'000 - sent))));
  }
  auto done = receiver.finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body.size(), 1'000'000u);
  using P = Progress::Point;
  EXPECT_EQ(seen, (std::vector<Seen>{{P::Start, 0, 1'000'000},
                                     {P::Body, 262'144, 1'000'000},
                                     {P::Body, 524'288, 1'000'000},
                                     {P::Body, 786'432, 1'000'000},
                                     {P::End, 1'000'000, 1'000'000}}));
}

// Without Content-Length the announced size is 0. A Body point comes at 400,000; at 600,000 only
// 200,000 more have come since then, less than a step, and End follows.
TEST_F(Downloads, WithoutAnnouncedSizeProgressCarriesNone) {
  Validators checks;
  checks.progress = recorder(262'144);
  Receiver receiver(ToMemory{}, checks);
  ASSERT_FALSE(receiver.start(head_announcing(std::nullopt)));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(receiver.add(std::string(200'000, 'y')));
  EXPECT_FALSE(receiver.add(""));  // pieces without data change nothing
  auto done = receiver.finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, std::string(600'000, 'y'));
  using P = Progress::Point;
  EXPECT_EQ(seen, (std::vector<Seen>{{P::Start, 0, 0}, {P::Body, 400'000, 0}, {P::End, 600'000, 0}}));
}

TEST_F(Downloads, TheCapHoldsForTheAnnouncedAndTheReceivedSize) {
  // 300 pieces of 1 MiB (1,048,576 bytes) make exactly this cap.
  constexpr std::uint64_t kCap = 314'572'800;
  Validators checks;
  checks.cap = SizeCap{kCap, true};
  {
    Receiver receiver(ToMemory{}, checks);
    // An announced size equal to the cap is accepted.
    EXPECT_FALSE(receiver.start(head_announcing(kCap)));
  }
  {
    Receiver receiver(ToMemory{}, checks);
    // One byte over is refused at start, and the failure carries both the announced size and the
    // cap.
    auto refused = receiver.start(head_announcing(kCap + 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FailureKind::TooLarge);
    EXPECT_EQ(refused->announced, kCap + 1);
    EXPECT_EQ(refused->cap, kCap);
  }
  // Without an announced size: exactly the cap is accepted, one byte more is not.
  Receiver receiver(ToMemory{}, checks);
  ASSERT_FALSE(receiver.start(head_announcing(std::nullopt)));
  const std::string mib(1024 * 1024, 'z');
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(receiver.add(mib)) << i;
  // The one byte past the cap is refused as it arrives, as OverCap instead of the TooLarge a head
  // gets.
  auto passed = receiver.add("!");
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->kind, FailureKind::OverCap);
  EXPECT_EQ(passed->cap, kCap);
}

// Pieces of any size, in any order of sizes, reach the part file whole and in order; one
// the transfer broke off keeps every byte received (KeepWhenCutShort).
TEST_F(Downloads, APartFileHoldsEveryPieceWhateverTheirSizes) {
  // The piece sizes fall just below, at and just above 4,096, 16,384 and 65,536, so buffering at
  // any of these sizes is crossed.
  const std::vector<std::vector<std::size_t>> orders = {
      {1, 4095, 65'536, 65'537, 200'000, 3, 16'384},
      {300'000},
      {65'535, 1, 65'536, 131'071, 2},
      {16'384, 16'384, 16'384, 16'384, 16'384, 7},
  };
  for (const bool cut_short : {false, true}) {
    for (const auto& sizes : orders) {
      SCOPED_TRACE(std::to_string(sizes.size()) + " pieces, " + (cut_short ? "cut short" : "whole"));
      stdfs::remove_all(dir.path());
      stdfs::create_directories(dir.path());
      std::string body;
      for (std::size_t size : sizes) {
        // Each byte depends on its position and on its piece's size, so a dropped, doubled or
        // reordered piece changes the content.
        for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('a' + (body.size() * 7 + size) % 26);
      }
      Receiver receiver(ToPartFile{dir / "m.jar", {}, PartFileRule::KeepWhenCutShort}, {});
      ASSERT_FALSE(receiver.start(head_announcing(body.size())));
      std::size_t at = 0;
      for (std::size_t size : sizes) {
        ASSERT_FALSE(receiver.add(std::string_view(body).substr(at, size)));
        at += size;
      }
      if (cut_short) {
        // abandon with a Transport failure in the Body phase stands for a connection that broke.
        // Under KeepWhenCutShort the part file keeps every byte and no target is made.
        DownloadFailure broken;
        broken.kind = FailureKind::Transport;
        broken.phase = http::Phase::Body;
        receiver.abandon(broken);
        EXPECT_EQ(test::read_file(dir / "m.part"), body);
        EXPECT_FALSE(stdfs::exists(dir / "m.jar"));
      } else {
        // finish moves the complete part file onto m.jar.
        ASSERT_TRUE(receiver.finish());
        EXPECT_EQ(test::read_file(dir / "m.jar"), body);
        EXPECT_FALSE(stdfs::exists(dir / "m.part"));
      }
    }
  }
}

// A large body (8 MiB or more announced) is hashed beside its transfer: every piece, of any
// size, counts, and the digest still decides before the part file is moved.
TEST_F(Downloads, ALargeBodysDigestIsCheckedBeforeItsMove) {
  // 9 MiB plus 3 bytes is over the 8 MiB size named above; each byte is computed from its index.
  std::string body(9 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string digest = encoding::hex_encode(crypto::digest(crypto::DigestKind::Sha256, body));
  for (const bool matching : {true, false}) {
    SCOPED_TRACE(matching ? "matching" : "other digest");
    test::write_file(dir / "big.jar", "old");
    Validators checks;
    // The other case expects a 64-character text different from the real digest.
    checks.digest = DigestCheck{crypto::DigestKind::Sha256, matching ? digest : std::string(64, '0')};
    Receiver receiver(ToPartFile{dir / "big.jar", {}, PartFileRule::Remove}, checks);
    ASSERT_FALSE(receiver.start(head_announcing(body.size())));
    // Sizes run 1, 4, 13, 40 and so on, clipped to what remains.
    for (std::size_t at = 0, size = 1; at < body.size(); at += size, size = size * 3 + 1) {
      size = std::min(size, body.size() - at);
      ASSERT_FALSE(receiver.add(std::string_view(body).substr(at, size)));
    }
    auto done = receiver.finish();
    // Under the Remove rule no part file is left, whether the digest matched or not.
    EXPECT_FALSE(stdfs::exists(dir / "big.part"));
    if (matching) {
      ASSERT_TRUE(done) << done.error().display();
      EXPECT_EQ(done->digest_hex, digest);
      EXPECT_EQ(test::read_file(dir / "big.jar"), body);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind, FailureKind::DigestMismatch);
      // The failure reports the digest actually computed, so the caller can see what arrived.
      EXPECT_EQ(done.error().digest_hex, digest);
      EXPECT_EQ(test::read_file(dir / "big.jar"), "old");
    }
  }
}

// ---- Batches --------------------------------------------------------------------------

Request part_file_request(const std::string& url, const stdfs::path& target, std::string_view body) {
  // The default part file is used, with a SHA-1 check against the body this request should get.
  Request request{url, ToPartFile{target, {}}, {}};
  request.checks.digest = DigestCheck{crypto::DigestKind::Sha1, sha1_hex(body)};
  return request;
}

TEST_F(Downloads, ABatchAnswersEveryRequestInInputOrderAFailureLeavingTheOthersToGoOn) {
  // More requests than run at once, on more than one thread; each body its own size, so a
  // result handed to the wrong request shows.
  constexpr int kCount = 23;
  // Each body is 1000 + 37 × i bytes long, so a result given to the wrong index has the wrong
  // size.
  std::vector<Request> requests;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCount; ++i) {
    bodies.push_back(std::string(1000 + 37 * i, static_cast<char>('a' + i % 26)));
    const std::string path = "/objects/" + std::to_string(i);
    server.route("GET", path, Reply{200, {}, bodies.back()});
    requests.push_back(part_file_request(server.url(path), dir / std::to_string(i), bodies.back()));
  }
  // One missing, one whose body differs from its digest, one that never reaches a server.
  requests[4].url = server.url("/objects/missing");
  requests[9].checks.digest->expected = sha1_hex("something else");
  // A host name containing a space cannot be sent at all, so this request fails in the
  // BeforeSending phase.
  requests[15].url = "https://exa mple/x";
  // The callback can run on several threads, so the counts are updated under reported_mu.
  std::vector<int> reported(kCount, 0);
  std::mutex reported_mu;
  auto results = fetch_batch(client, std::move(requests), http::BatchLimits{3, 2}, nullptr,
                             [&](std::size_t i, const Result<Done, DownloadFailure>&) {
                               std::lock_guard lock(reported_mu);
                               ++reported[i];
                             });
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kCount));
  // Each index is reported exactly once: none skipped, none twice.
  EXPECT_EQ(reported, std::vector<int>(kCount, 1));
  for (int i = 0; i < kCount; ++i) {
    const stdfs::path target = dir / std::to_string(i);
    // No part file is left behind, whether its request succeeded or failed.
    EXPECT_FALSE(stdfs::exists(fs::part_file_path(target))) << i;
    if (i == 4 || i == 9 || i == 15) {
      ASSERT_FALSE(results[i]) << i;
      EXPECT_FALSE(stdfs::exists(target)) << i;
      continue;
    }
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().display();
    EXPECT_EQ(results[i]->bytes, bodies[i].size()) << i;
    EXPECT_EQ(test::read_file(target), bodies[i]) << i;
  }
  EXPECT_EQ(results[4].error().kind, FailureKind::Status);
  EXPECT_NE(results[4].error().display().find("/objects/missing"), std::string::npos) << results[4].error().display();
  EXPECT_EQ(results[9].error().kind, FailureKind::DigestMismatch);
  EXPECT_EQ(results[9].error().digest_hex, sha1_hex(bodies[9]));
  EXPECT_EQ(results[15].error().kind, FailureKind::Transport);
  EXPECT_EQ(results[15].error().phase, http::Phase::BeforeSending);

  // The batch's connections stay with the client: a later batch takes one of them.
  int connections = 0;
  // Finds the highest connection number the server saw; a later request using a number no higher
  // shows an existing connection was reused.
  for (const auto& r : server.requests()) connections = std::max(connections, r.connection);
  std::vector<Request> again;
  again.push_back(part_file_request(server.url("/objects/0"), dir / "again", bodies[0]));
  auto second = fetch_batch(client, std::move(again), http::BatchLimits{1, 1});
  ASSERT_TRUE(second[0]) << second[0].error().display();
  EXPECT_LE(server.requests().back().connection, connections);
}

TEST_F(Downloads, AnAbortedBatchStopsItsTransfersAndStartsNoOther) {
  auto first = server.route_stream("GET", "/held/1");
  auto second = server.route_stream("GET", "/held/2");
  server.route("GET", "/later", Reply{200, {}, "later"});
  std::vector<Request> requests;
  requests.push_back(part_file_request(server.url("/held/1"), dir / "held1", "x"));
  requests.push_back(part_file_request(server.url("/held/2"), dir / "held2", "x"));
  for (int i = 0; i < 3; ++i)
    requests.push_back(part_file_request(server.url("/later"), dir / ("later" + std::to_string(i)), "later"));
  http::AbortSignal abort;
  // Both held transfers run (one thread, two at once); once their bodies have begun, the
  // batch is aborted from another thread.
  std::thread aborter([&] {
    // The abort comes only after both held transfers have opened and received some body.
    ASSERT_TRUE(first->wait_opened());
    ASSERT_TRUE(second->wait_opened());
    first->push("some of the body");
    second->push("some of the body");
    abort.abort();
  });
  auto results = fetch_batch(client, std::move(requests), http::BatchLimits{1, 2}, &abort);
  aborter.join();
  ASSERT_EQ(results.size(), 5u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i]) << i;
    // Transfers stopped mid-body and requests never started both fail as Transport, with "aborted"
    // in their text.
    EXPECT_EQ(results[i].error().kind, FailureKind::Transport) << i;
    EXPECT_NE(results[i].error().display().find("aborted"), std::string::npos) << results[i].error().display();
  }
  // The later ones never started.
  for (std::size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i].error().phase, http::Phase::BeforeSending) << i;
  for (const char* name : {"held1", "held2", "later0", "later1", "later2"}) {
    EXPECT_FALSE(stdfs::exists(dir / name)) << name;
    EXPECT_FALSE(stdfs::exists(fs::part_file_path(dir / name))) << name;
  }
  // No request for /later ever reached the server.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/later");
  // Ending both held streams lets the server's handlers return.
  first->finish();
  second->finish();
}

// Only letter case is ignored; leading or trailing spaces, a shorter text or an empty one do not
// match.
TEST(DigestTextMatches, FoldsLetterCaseAndNothingElse) {
  EXPECT_TRUE(digest_text_matches("ab01", "AB01"));
  EXPECT_FALSE(digest_text_matches("ab01", " ab01"));
  EXPECT_FALSE(digest_text_matches("ab01", "ab01 "));
  EXPECT_FALSE(digest_text_matches("ab01", ""));
  EXPECT_FALSE(digest_text_matches("ab01", "ab0"));
}

}  // namespace
}  // namespace zorvanel::download
