// The tunnel's accept loop and its relays.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/log.hpp"
#include "base/runtime.hpp"
#include "base/tls_client.hpp"
#include "tunnel/tunnel.hpp"

namespace zorvanel::tunnel {

namespace {

using asio::ip::tcp;

const log::Logger kLog{"tunnel"};

constexpr std::size_t kRelayBufferSize = 8192;

// Thrown inside a relay to end both directions at once; caught by the relay itself.
struct RelayFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both directions run on one thread and move a piece at once whenever their sockets
// are ready; after this many pieces in a row, a direction lets the other have its turn.
constexpr int kPiecesBeforeYield = 16;

asio::awaitable<void> yield_now() { co_await asio::post(asio::use_awaitable); }

bool not_ready(const asio::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// Linux's flag for a send that more data follows at once, which the kernel then joins
// to it in one segment; elsewhere each piece is a segment of its own.
#ifdef MSG_MORE
constexpr asio::socket_base::message_flags kMoreFollows = MSG_MORE;
#else
constexpr asio::socket_base::message_flags kMoreFollows = 0;
#endif

// Hands all of `data` to the game's socket: at once when it takes it, else as it does.
// `more_follows`: the next piece is at hand and goes out right after this one.
asio::awaitable<void> write_local(tcp::socket& local, std::span<const char> data, bool more_follows,
                                  asio::error_code& ec) {
  std::size_t sent = local.send(asio::buffer(data.data(), data.size()), more_follows ? kMoreFollows : 0, ec);
  if (not_ready(ec)) {
    ec = {};
    sent = 0;
  }
  if (!ec && sent < data.size()) {
    co_await asio::async_write(local, asio::buffer(data.data() + sent, data.size() - sent),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Game to server. At the game's end of stream, our side of the TLS stream is ended
// (close_notify and FIN) and the other direction goes on. While the game sends faster
// than one buffer at a time, the records of a run of full buffers go to the server in one
// write, the last of them from OpenSSL's own buffer; whatever was read is sent before the
// relay waits for more.
asio::awaitable<void> game_to_server(tcp::socket& local, tls::TlsStream& server) {
  constexpr std::size_t kRecordsAtOnce = 4;
  std::array<char, kRelayBufferSize> buf;
  std::size_t gathered = 0;
  // Sends what is kept. Records are never left kept while this direction waits or
  // yields: the other direction's reads would then send them, and could stall on a full
  // socket while the server waits for it to read.
  auto send_kept = [&]() -> asio::awaitable<void> {
    gathered = 0;
    if (!server.output_pending()) co_return;
    auto sent = co_await server.flush();
    if (!sent) throw RelayFailure(sent.error());
  };
  for (int pieces = 1;; ++pieces) {
    if (pieces % kPiecesBeforeYield == 0) {
      co_await send_kept();
      co_await yield_now();
    }
    asio::error_code ec;
    std::size_t n = local.read_some(asio::buffer(buf), ec);
    if (not_ready(ec)) {
      ec = {};
      co_await send_kept();
      n = co_await local.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == asio::error::eof) {
      auto ended = co_await server.shutdown_write();  // sends what is kept first
      if (!ended) throw RelayFailure(ended.error());
      co_return;
    }
    if (ec) throw RelayFailure("local read: " + ec.message());
    // A full buffer: the game has more at hand, and this joins the run.
    const bool more = n == buf.size() && ++gathered < kRecordsAtOnce;
    auto written = server.write(std::span<const char>(buf.data(), n), more);
    if (!written) throw RelayFailure(written.error());
    if (!more) co_await send_kept();
  }
}

// Server to game. At the server's clean end, the writing half of the local connection
// is shut down and the other direction goes on. A record larger than the buffer comes in
// pieces, which the game's socket joins into one segment.
asio::awaitable<void> server_to_game(tls::TlsStream& server, tcp::socket& local) {
  std::array<char, kRelayBufferSize> buf;
  for (int pieces = 1;; ++pieces) {
    // Never between the pieces of a record, which the game's socket is joining.
    if (pieces % kPiecesBeforeYield == 0 && server.ready_to_read() == 0) co_await yield_now();
    auto n = co_await server.read_some(buf);
    if (!n) throw RelayFailure(n.error());
    if (*n == 0) {
      asio::error_code ec;
      local.shutdown(tcp::socket::shutdown_send, ec);
      if (ec) throw RelayFailure("local shutdown: " + ec.message());
      co_return;
    }
    asio::error_code ec;
    co_await write_local(local, std::span<const char>(buf.data(), *n), server.ready_to_read() > 0, ec);
    if (ec) throw RelayFailure("local write: " + ec.message());
  }
}

// A TCP connection to the first of the host's addresses that accepts one.
asio::awaitable<Result<tcp::socket>> connect_to(Runtime& runtime, const std::string& host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto resolve = [host, port]() -> Result<std::vector<tcp::endpoint>> {
    asio::io_context scratch;
    tcp::resolver resolver(scratch);
    asio::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return fail("resolve " + host + ": " + ec.message());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
  };
  CO_AWAIT_TRY_INTO(const std::vector<tcp::endpoint> endpoints, runtime.blocking(std::move(resolve)));
  if (endpoints.empty()) co_return fail("could not resolve to any address");

  std::string last_error;
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(executor);
    asio::error_code ec;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return std::move(socket);
    if (ec == asio::error::operation_aborted) co_return fail("connect: " + ec.message());  // given up
    last_error =
        "connect " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + ": " + ec.message();
  }
  co_return fail(std::move(last_error));
}

// Runs `op` until it ends or `limit` has passed, whichever comes first; `op` is cancelled
// when the time ran out. True when it ended in time.
asio::awaitable<bool> within(std::chrono::milliseconds limit, asio::awaitable<void> op) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto group =
      asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(op), asio::experimental::deferred),
                                              timer.async_wait(asio::experimental::deferred));
  auto either = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, failure, timer_ec] = co_await std::move(either);
  (void)timer_ec;
  if (order[0] == 0 && failure) std::rethrow_exception(failure);
  co_return order[0] == 0;
}

asio::awaitable<void> connect_step(Runtime& runtime, const std::string& host, std::uint16_t port,
                                   std::optional<Result<tcp::socket>>& out) {
  auto connecting = connect_to(runtime, host, port);
  out.emplace(co_await std::move(connecting));
}

asio::awaitable<void> handshake_step(tcp::socket socket, const tls::ClientSettings& settings,
                                     const tls::ServerName& name, std::optional<Result<tls::TlsStream>>& out) {
  auto shaking = tls::TlsStream::handshake(std::move(socket), settings, name);
  out.emplace(co_await std::move(shaking));
}

std::string in_ms(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// The TLS connection to the server, or why there is none.
struct Reached {
  std::optional<tls::TlsStream> server;
  std::string failure;
};

// Connects to the server and runs the handshake, each within its deadline.
asio::awaitable<void> reach_server(Runtime& runtime, const tls::ClientSettings& settings, const std::string& host,
                                   const tls::ServerName& name, std::uint16_t port, RelayDeadlines deadlines,
                                   Reached& out) {
  std::optional<Result<tcp::socket>> socket;
  auto connecting = within(deadlines.connect, connect_step(runtime, host, port, socket));
  const bool connected = co_await std::move(connecting);
  if (!connected) {
    out.failure = "connect " + host + ":" + std::to_string(port) + ": timed out after " + in_ms(deadlines.connect);
    co_return;
  }
  if (!*socket) {
    out.failure = std::move(*socket).error();
    co_return;
  }
  asio::error_code ignored;
  (*socket)->set_option(tcp::no_delay(true), ignored);

  std::optional<Result<tls::TlsStream>> stream;
  auto shaking = within(deadlines.handshake, handshake_step(std::move(**socket), settings, name, stream));
  const bool shaken = co_await std::move(shaking);
  if (!shaken) {
    out.failure = "tls handshake: timed out after " + in_ms(deadlines.handshake);
    co_return;
  }
  if (!*stream) {
    out.failure = std::move(*stream).error();
    co_return;
  }
  out.server.emplace(std::move(**stream));
}

// What the game sent, and whether it left, while the server was being reached.
struct EarlyGame {
  std::string bytes;  // passed on once the server is reached
  std::string gone;   // why the game's side ended; empty while it is there
};

// Bytes the game may send before the server is reached; past them nothing more is read
// until it is (the deadlines still end the wait).
constexpr std::size_t kEarlyBytesCap = 64 * 1024;

// Reads what the game sends while the server is being reached, and notices the game
// leaving: the only way this ends by itself. Cancelled once the server is reached.
asio::awaitable<void> watch_game(tcp::socket& local, EarlyGame& early) {
  std::array<char, kRelayBufferSize> buf;
  while (early.bytes.size() < kEarlyBytesCap) {
    const std::size_t room = std::min(buf.size(), kEarlyBytesCap - early.bytes.size());
    asio::error_code ec;
    const std::size_t n =
        co_await local.async_read_some(asio::buffer(buf.data(), room), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the server was reached
    if (ec == asio::error::eof) {
      early.gone = "the game closed its connection before the server was reached";
      co_return;
    }
    if (ec) {
      early.gone = "local read: " + ec.message();
      co_return;
    }
    early.bytes.append(buf.data(), n);
  }
  asio::steady_timer idle(local.get_executor(), asio::steady_timer::time_point::max());
  asio::error_code cancelled;
  co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
}

// Reaches the server while watching the game's side; the first of the two to end decides.
asio::awaitable<Result<tls::TlsStream>> reach_server_for(Runtime& runtime, tcp::socket& local,
                                                         const tls::ClientSettings& settings, const std::string& host,
                                                         const tls::ServerName& name, std::uint16_t port,
                                                         RelayDeadlines deadlines, std::string& early_bytes) {
  Reached reached;
  EarlyGame early;
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, reach_server(runtime, settings, host, name, port, deadlines, reached),
                     asio::experimental::deferred),
      asio::co_spawn(executor, watch_game(local, early), asio::experimental::deferred));
  auto first = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, reach_failure, watch_failure] = co_await std::move(first);
  (void)watch_failure;
  if (!early.gone.empty()) co_return fail(std::move(early.gone));
  if (reach_failure) {
    try {
      std::rethrow_exception(reach_failure);
    } catch (const std::exception& e) {
      co_return fail(std::string("reaching the server: ") + e.what());
    }
  }
  if (!reached.server) co_return fail(std::move(reached.failure));
  early_bytes = std::move(early.bytes);
  co_return std::move(*reached.server);
}

asio::awaitable<Status> relay(Runtime& runtime, tcp::socket& local, const tls::ClientSettings& settings,
                              const std::string& host, const std::string& verify_host, std::uint16_t port,
                              RelayDeadlines deadlines) {
  CO_TRY_INTO(const tls::ServerName name, tls::ServerName::parse(verify_host));
  asio::error_code ec;
  local.non_blocking(true, ec);
  if (ec) co_return fail("local socket: " + ec.message());
  asio::error_code ignored;
  local.set_option(tcp::no_delay(true), ignored);

  std::string early_bytes;
  CO_AWAIT_TRY_INTO(tls::TlsStream server,
                    reach_server_for(runtime, local, settings, host, name, port, deadlines, early_bytes));
  if (!early_bytes.empty()) {
    CO_AWAIT_TRY(server.write_all(std::span<const char>(early_bytes.data(), early_bytes.size())));
  }

  // Both directions at once; the first to fail cancels the other, and its failure is
  // the relay's (the other then only reports its cancellation).
  auto executor = co_await asio::this_coro::executor;
  // The group is built before it is awaited: g++ 12 destroys temporaries written inside a
  // co_await expression twice.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, game_to_server(local, server), asio::experimental::deferred),
      asio::co_spawn(executor, server_to_game(server, local), asio::experimental::deferred));
  auto both = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  auto [order, first, second] = co_await std::move(both);
  const std::exception_ptr failures[] = {first, second};
  std::exception_ptr failure = failures[order[0]] ? failures[order[0]] : failures[order[1]];
  if (!failure) co_return Status{};
  try {
    std::rethrow_exception(failure);
  } catch (const RelayFailure& e) {
    co_return fail(e.what());
  } catch (const std::system_error& e) {
    co_return fail(e.code().message());
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

// The accept loop. Accepted connections go to the run time's I/O thread, where their
// relays run: every piece a relay copies then passes from one step to the next on that
// one thread.
asio::awaitable<void> accept_loop(Runtime& runtime, tcp::acceptor listener, asio::any_io_executor relays,
                                  std::shared_ptr<const tls::ClientSettings> settings, std::string host,
                                  std::string verify_host, std::uint16_t port, AcceptPause pause,
                                  RelayDeadlines deadlines) {
  for (;;) {
    asio::error_code ec;
    // Into a socket made first: g++ 12 destroys temporaries written inside a co_await
    // expression twice, such as an executor passed to the accept.
    tcp::socket local(relays);
    co_await listener.async_accept(local, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the run time is stopping
    if (ec) {
      kLog.warn("tunnel accept failed", {{"e", ec.message()}});
      // Other failures concern that one connection: the next may well succeed at once.
      if (accept_failure_needs_pause(ec)) {
        if (pause) {
          auto pausing = pause();
          co_await std::move(pausing);
        } else {
          try {
            co_await runtime.sleep(kAcceptPauseAfterResourceError);
          } catch (const std::system_error&) {
            co_return;  // cancelled: the run time is stopping
          }
        }
      }
      continue;
    }
    runtime.spawn_on_io_thread(
        relay_tunnel_connection(runtime, std::move(local), settings, host, verify_host, port, deadlines));
  }
}

}  // namespace

bool accept_failure_needs_pause(const std::error_code& ec) {
  // Asio reports socket failures in its own category, which has no name for ENFILE.
  if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
    return true;
  }
  if (ec.category() == asio::system_category() && ec.value() == ENFILE) return true;
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory;
}

asio::awaitable<void> run_tunnel_listener(Runtime& runtime, tcp::acceptor listener,
                                          std::shared_ptr<const tls::ClientSettings> settings, std::string host,
                                          std::string verify_host, std::uint16_t port, AcceptPause pause,
                                          RelayDeadlines deadlines) {
  // The I/O thread is asked for now, not once the loop runs: starting it takes
  // descriptors, which may be short by the time the first connection comes.
  asio::any_io_executor relays = runtime.io_thread_executor();
  return accept_loop(runtime, std::move(listener), std::move(relays), std::move(settings), std::move(host),
                     std::move(verify_host), port, std::move(pause), deadlines);
}

asio::awaitable<void> relay_tunnel_connection(Runtime& runtime, tcp::socket local,
                                              std::shared_ptr<const tls::ClientSettings> settings, std::string host,
                                              std::string verify_host, std::uint16_t port, RelayDeadlines deadlines) {
  auto relaying = relay(runtime, local, *settings, host, verify_host, port, deadlines);
  auto ended = co_await std::move(relaying);
  // The server's connection closed with the relay; the game's goes too before the record.
  asio::error_code ignored;
  local.close(ignored);
  if (!ended) kLog.warn("tunnel relay ended with error", {{"e", ended.error()}});
}

}  // namespace zorvanel::tunnel
