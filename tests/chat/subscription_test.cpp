#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "chat/subscription.hpp"
#include "chat_fixture.hpp"
#include "support/fake_chat_stream.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::chat {
namespace {

using namespace std::chrono_literals;

// Short delays so that reconnections happen within a test; the rules are the same.
const StreamTiming kFast{4, 16, std::chrono::seconds(30), {}};

#ifndef _WIN32
// A file whose reader is held until the test lets it go: the file becomes a named pipe,
// and what it held is written into the pipe on release(), after which it is a regular
// file with that text again.
class HeldFile {
 public:
  explicit HeldFile(std::filesystem::path path) : path_(std::move(path)) {
    std::ostringstream text;
    text << std::ifstream(path_, std::ios::binary).rdbuf();
    text_ = text.str();
    std::filesystem::remove(path_);
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);  // a reader still held gets the end of the file
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Waits until a reader has the file open (and is held in its read); false when none
  // came within the guard.
  bool wait_for_reader() {
    const auto guard = std::chrono::steady_clock::now() + 20s;
    while (made_ && fd_ < 0 && std::chrono::steady_clock::now() < guard) {
      // Opening the pipe's writing end without waiting succeeds only once it has a reader.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd_ < 0 && errno != ENXIO) return false;
      if (fd_ < 0) std::this_thread::sleep_for(1ms);
    }
    return fd_ >= 0;
  }

  // The held reader gets the text, then the end of the file.
  void release() {
    if (fd_ >= 0) {
      ASSERT_EQ(::write(fd_, text_.data(), text_.size()), static_cast<ssize_t>(text_.size()));
      ::close(fd_);
      fd_ = -1;
    }
    std::filesystem::remove(path_);
    std::ofstream(path_, std::ios::binary) << text_;
  }

 private:
  std::filesystem::path path_;
  std::string text_;
  bool made_ = false;
  int fd_ = -1;
};

#endif

class ChatSubscriptionTest : public test::ChatFixture {
 protected:
  ~ChatSubscriptionTest() override { unsubscribe(); }

  Result<void, ChatError> subscribe() { return runtime.block_on(slot.subscribe(ctx())); }
  void unsubscribe() { runtime.block_on(slot.unsubscribe()); }
  static bool wait_finished(const TaskHandle& h) {
    for (int i = 0; i < 2000 && !h.finished(); ++i) std::this_thread::sleep_for(5ms);
    return h.finished();
  }

  test::FakeChatStream stream{env.api};
  ChatSubscription slot{kFast};
};

TEST_F(ChatSubscriptionTest, ASecondSubscribeKeepsTheRunningTask) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  ASSERT_TRUE(stream.next_connection());
  const TaskHandle first = slot.current_task();
  ASSERT_TRUE(subscribe().ok());
  // The slot still holds the first task: ending it leaves the slot with a finished one.
  first.cancel();
  EXPECT_TRUE(wait_finished(slot.current_task()));
}

TEST_F(ChatSubscriptionTest, AFailedSubscribeLeavesARunningStreamAlone) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  std::filesystem::remove(profile_file());
  auto again = subscribe();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "auth: profile not found — login first");
  c->send_event(R"({"type":"chat"})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
}

TEST_F(ChatSubscriptionTest, WithoutAProfileNothingStarts) {
  EXPECT_EQ(subscribe().error().display(), "auth: profile not found — login first");
  EXPECT_TRUE(slot.current_task().finished());
  EXPECT_EQ(stream.requests(), 0);
}

TEST_F(ChatSubscriptionTest, UnsubscribeStopsTheStreamAndAnotherSubscribeConnectsAgain) {
  unsubscribe();  // nothing running: nothing happens
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto first = stream.next_connection();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shell().wait_for_events_named("chat-status", 1));
  const TaskHandle task = slot.current_task();
  unsubscribe();
  ASSERT_TRUE(wait_finished(task));  // the open transfer was stopped, not waited out
  first->send_event(R"({"late":true})");

  ASSERT_TRUE(subscribe().ok());
  auto second = stream.next_connection();
  ASSERT_TRUE(second);
  second->send_event(R"({"type":"chat"})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  EXPECT_EQ(shell().events_named("chat-event").at(0).payload, R"({"type":"chat"})");
}

// The chat window destroyed without its page's unsubscribe (as a window manager may close
// it): the stream stops all the same; other windows closing leave it alone.
TEST_F(ChatSubscriptionTest, ClosingTheChatWindowStopsTheStream) {
  sign_in();
  stop_stream_when_chat_window_closes(shell(), runtime, slot);
  shell().add_window("chat");
  ASSERT_TRUE(subscribe().ok());
  auto c = stream.next_connection();
  ASSERT_TRUE(c);
  const TaskHandle task = slot.current_task();

  shell().close_window("main");
  c->send_event(R"({"n":1})");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  EXPECT_FALSE(task.finished());

  shell().close_window("chat");
  ASSERT_TRUE(wait_finished(task));
  EXPECT_TRUE(slot.current_task().finished());  // the slot is empty again

  // A chat window opened again subscribes afresh.
  shell().add_window("chat");
  ASSERT_TRUE(subscribe().ok());
  EXPECT_TRUE(stream.next_connection());
}

// The chat window closes while a subscribe still loads its credentials: the stops made on
// the close (the window's own and the page's unsubscribe on unload) both end before the
// subscribe takes the slot, and find nothing to stop. The subscribe must not start a
// stream for a window that is gone.
TEST_F(ChatSubscriptionTest, AWindowClosedWhileTheCredentialsLoadGetsNoStream) {
#ifdef _WIN32
  GTEST_SKIP() << "holds the reader in a named pipe (mkfifo), which Windows' file system has not";
#else
  sign_in();
  // The stops run on one worker, so the page's, queued after the window's, ends after it.
  Runtime stops{1, 1};
  stop_stream_when_chat_window_closes(shell(), stops, slot);
  shell().add_window("chat");
  std::future<Result<void, ChatError>> subscribing;  // waited for after the file lets go
  HeldFile profile(profile_file());
  subscribing = std::async(std::launch::async, [this] { return subscribe(); });
  ASSERT_TRUE(profile.wait_for_reader());  // the subscribe is reading the profile

  shell().close_window("chat");
  stops.block_on(slot.unsubscribe());
  profile.release();
  ASSERT_EQ(subscribing.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(subscribing.get().ok());
  EXPECT_TRUE(slot.current_task().finished());
  EXPECT_EQ(stream.requests(), 0);

  // A chat window opened again subscribes afresh.
  shell().add_window("chat");
  ASSERT_TRUE(subscribe().ok());
  EXPECT_TRUE(stream.next_connection());
  unsubscribe();
#endif
}

TEST_F(ChatSubscriptionTest, FailedAttemptsAreReportedAndRetriedForEver) {
  sign_in();
  test::LogCapture logs("warn");
  stream.reject(401, "nope");
  ASSERT_TRUE(subscribe().ok());
  ASSERT_TRUE(stream.wait_for_requests(4));
  ASSERT_TRUE(shell().wait_for_events_named("chat-status", 3));
  for (const auto& e : shell().events_named("chat-status")) {
    EXPECT_EQ(e.window, "chat");
    EXPECT_EQ(e.payload, R"({"connected":false,"error":"server: 401 nope"})");
  }
  auto warned = logs.starting(log::Level::Warn, "chat sse: server: 401 nope");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0].target, "zorvanel_launcher_lib::chat");

  // Once the server takes the stream again, the next attempt connects. Every failed
  // attempt reported before the next request went out, and the open connection makes no
  // more requests: so the reports are one loss per earlier request, then "connected".
  stream.reject(std::nullopt);
  ASSERT_TRUE(stream.next_connection());
  const int attempts = stream.requests();
  ASSERT_TRUE(shell().wait_for_events_named("chat-status", attempts));
  const auto statuses = shell().events_named("chat-status");
  ASSERT_EQ(statuses.size(), static_cast<std::size_t>(attempts));
  for (std::size_t i = 0; i + 1 < statuses.size(); ++i)
    EXPECT_EQ(statuses[i].payload, R"({"connected":false,"error":"server: 401 nope"})") << i;
  EXPECT_EQ(statuses.back().payload, R"({"connected":true})");
}

// The wait before each new attempt, as the task tells it: its base doubles up to the cap,
// after failures and after short clean ends alike; a clean end after `reset_after` starts
// it over.
TEST_F(ChatSubscriptionTest, TheWaitBeforeEachNewAttemptGrowsUpToTheCap) {
  sign_in();
  const struct {
    const char* what;
    bool reject;
    std::chrono::seconds reset_after;
    std::vector<std::uint64_t> bases;
  } cases[] = {
      {"refused attempts", true, 30s, {2, 4, 8, 8, 8}},
      {"short clean ends", false, 30s, {2, 4, 8, 8, 8}},
      {"clean ends past reset_after", false, 0s, {2, 2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Waits {
      std::mutex mu;
      std::condition_variable cv;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // base, delay
    };
    auto waits = std::make_shared<Waits>();
    StreamTiming timing{2, 8, c.reset_after, [waits](std::uint64_t base, std::uint64_t delay) {
                          std::lock_guard lock(waits->mu);
                          waits->seen.emplace_back(base, delay);
                          waits->cv.notify_all();
                        }};
    auto wait_for = [&](std::size_t n) {
      std::unique_lock lock(waits->mu);
      return waits->cv.wait_for(lock, 20s, [&] { return waits->seen.size() >= n; });
    };
    ChatSubscription growing{timing};
    stream.reject(c.reject ? std::optional(500) : std::nullopt, "down");
    ASSERT_TRUE(runtime.block_on(growing.subscribe(ctx())).ok());
    for (std::size_t i = 1; i <= c.bases.size(); ++i) {
      if (!c.reject) {
        auto connection = stream.next_connection();
        ASSERT_TRUE(connection);
        connection->finish();
      }
      ASSERT_TRUE(wait_for(i));
    }
    runtime.block_on(growing.unsubscribe());
    std::lock_guard lock(waits->mu);
    std::vector<std::uint64_t> bases;
    for (std::size_t i = 0; i < c.bases.size(); ++i) {
      const auto [base, delay] = waits->seen[i];
      bases.push_back(base);
      EXPECT_GE(delay, base - base / 4);
      EXPECT_LE(delay, base - base / 4 + base / 2);
    }
    EXPECT_EQ(bases, c.bases);
  }
  stream.reject(std::nullopt);
}

TEST_F(ChatSubscriptionTest, ACleanEndReconnectsWithoutReportingALoss) {
  sign_in();
  ASSERT_TRUE(subscribe().ok());
  auto first = stream.next_connection();
  ASSERT_TRUE(first);
  first->finish();
  auto second = stream.next_connection();
  ASSERT_TRUE(second);
  second->send_event("[]");
  ASSERT_TRUE(shell().wait_for_events_named("chat-event", 1));
  for (const auto& e : shell().events_named("chat-status")) EXPECT_EQ(e.payload, R"({"connected":true})");
  // Each attempt is signed afresh.
  EXPECT_TRUE(first->request.header("X-Sig").has_value());
  EXPECT_TRUE(second->request.header("X-Sig").has_value());
}

}  // namespace
}  // namespace zorvanel::chat
