// The accept loop when accepting fails: a lack of file handles must not turn it into a
// busy loop, and it must take up its work again once handles are free.
#ifndef _WIN32
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <future>
#include <memory>
#include <system_error>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/tls_client.hpp"
#include "tls_peers.hpp"
#include "tunnel/tunnel.hpp"
#include "tunnel_fixture.hpp"

namespace zorvanel::test {
namespace {

TEST(AcceptFailures, OnlyResourceShortagesPause) {
  struct Case {
    std::error_code error;
    bool pause;
  };
  const auto os = [](int value) { return std::error_code(value, asio::system_category()); };
  const Case cases[] = {
      // (Asio's names: EMFILE, ENOBUFS and ENOMEM on Linux, their WSA and Win32 codes on Windows.)
      {asio::error::make_error_code(asio::error::no_descriptors), true},
#ifndef _WIN32
      {os(ENFILE), true},
#endif
      {asio::error::make_error_code(asio::error::no_buffer_space), true},
      {asio::error::make_error_code(asio::error::no_memory), true},
      {std::make_error_code(std::errc::too_many_files_open_in_system), true},
      {os(ECONNABORTED), false},
      {os(EPROTO), false},
      {os(EPERM), false},
      {os(EINVAL), false},
      {std::make_error_code(std::errc::connection_aborted), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunnel::accept_failure_needs_pause(c.error), c.pause) << c.error.message();
  }
}

#ifndef _WIN32
// The process may open no further descriptor while this lives.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    active_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoFreeDescriptors() { release(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool active() const { return active_; }
  void release() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    active_ = false;
  }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// Tells the test that the loop pauses, and holds it there until the test lets it go.
struct HeldPause {
  std::promise<void> reached;
  std::shared_future<void> go;
  int calls = 0;
};

asio::awaitable<void> hold(Runtime& runtime, std::shared_ptr<HeldPause> held) {
  if (++held->calls == 1) held->reached.set_value();
  auto wait = [go = held->go] { go.wait(); };
  co_await runtime.blocking(std::move(wait));
}

TEST_F(TunnelTest, OutOfDescriptorsTheLoopPausesThenCarriesOn) {
#ifdef ZORVANEL_SANITIZED
  GTEST_SKIP() << "the undefined-behaviour check of a virtual call reads memory through a pipe, which a "
                  "process without a free descriptor cannot open: it would report every such call";
#endif
  TlsTestServer server(echo_session);
  auto settings = tls::ClientSettings::create(context.extra_ca_pem);
  ASSERT_TRUE(settings) << settings.error();
  asio::ip::tcp::acceptor listener(runtime.executor(), {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = listener.local_endpoint().port();

  std::promise<void> go;
  auto held = std::make_shared<HeldPause>();
  held->go = go.get_future().share();
  std::future<void> reached = held->reached.get_future();
  tunnel::AcceptPause pause = [&runtime = runtime, held] { return hold(runtime, held); };

  GameClient game(GameClient::Later{}, port);  // its descriptor, before there are none
  runtime.spawn(tunnel::run_tunnel_listener(runtime, std::move(listener),
                                            std::make_shared<const tls::ClientSettings>(std::move(*settings)),
                                            "127.0.0.1", "localhost", server.port(), std::move(pause)));
  {
    NoFreeDescriptors exhausted;
    ASSERT_TRUE(exhausted.active());
    // The kernel completes the connection in the backlog; taking it needs a descriptor.
    ASSERT_TRUE(game.connect());
    const bool paused = reached.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    exhausted.release();
    go.set_value();
    ASSERT_TRUE(paused) << "the loop never paused after a failed accept";
  }
  // One failure, then the pause: no burst of retries while the handles were short.
  const auto failures = logs.starting(log::Level::Warn, "tunnel accept failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("Too many open files"), std::string::npos) << failures[0].message;
  EXPECT_EQ(failures[0].target, kTunnelTarget);

  // With handles free again, the waiting connection is taken and carried.
  ASSERT_TRUE(game.send("ping"));
  EXPECT_EQ(game.read_exact(4), "ping");
  EXPECT_EQ(held->calls, 1);
}

#else
TEST_F(TunnelTest, OutOfDescriptorsTheLoopPausesThenCarriesOn) {
  GTEST_SKIP() << "needs a per-process limit of open handles (RLIMIT_NOFILE), which Windows has not";
}
#endif

}  // namespace
}  // namespace zorvanel::test
