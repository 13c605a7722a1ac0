// The tunnel's accept loop and its relays.
#include <array>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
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

bool not_ready(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Hands all of `data` to the game's socket: at once when it takes it, else as it does.
asio::awaitable<void> write_local(tcp::socket& local, std::span<const char> data, asio::error_code& ec) {
  std::size_t sent = local.write_some(asio::buffer(data.data(), data.size()), ec);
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
// than one buffer at a time, several records go to the server in one write; whatever
// was read is sent before the relay waits for more.
asio::awaitable<void> game_to_server(tcp::socket& local, tls::TlsStream& server) {
  constexpr std::size_t kRecordsAtOnce = 4;
  std::array<char, kRelayBufferSize> buf;
  std::size_t queued = 0;
  // Sends what is queued. Records are never left queued while this direction waits or
  // yields: the other direction's reads would then send them, and could stall on a full
  // socket while the server waits for it to read.
  auto send_queued = [&]() -> asio::awaitable<void> {
    if (queued == 0) co_return;
    queued = 0;
    auto sent = co_await server.flush();
    if (!sent) throw RelayFailure(sent.error());
  };
  for (int pieces = 1;; ++pieces) {
    if (pieces % kPiecesBeforeYield == 0) {
      co_await send_queued();
      co_await yield_now();
    }
    asio::error_code ec;
    std::size_t n = local.read_some(asio::buffer(buf), ec);
    if (not_ready(ec)) {
      ec = {};
      co_await send_queued();
      n = co_await local.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == asio::error::eof) {
      auto ended = co_await server.shutdown_write();  // sends what is queued first
      if (!ended) throw RelayFailure(ended.error());
      co_return;
    }
    if (ec) throw RelayFailure("local read: " + ec.message());
    auto encrypted = server.queue(std::span<const char>(buf.data(), n));
    if (!encrypted) throw RelayFailure(encrypted.error());
    // A buffer not filled: the game has paused, and this goes out now.
    if (++queued == kRecordsAtOnce || n < buf.size()) co_await send_queued();
  }
}

// Server to game. At the server's clean end, the writing half of the local connection
// is shut down and the other direction goes on.
asio::awaitable<void> server_to_game(tls::TlsStream& server, tcp::socket& local) {
  std::array<char, kRelayBufferSize> buf;
  for (int pieces = 1;; ++pieces) {
    if (pieces % kPiecesBeforeYield == 0) co_await yield_now();
    auto n = co_await server.read_some(buf);
    if (!n) throw RelayFailure(n.error());
    if (*n == 0) {
      asio::error_code ec;
      local.shutdown(tcp::socket::shutdown_send, ec);
      if (ec) throw RelayFailure("local shutdown: " + ec.message());
      co_return;
    }
    asio::error_code ec;
    co_await write_local(local, std::span<const char>(buf.data(), *n), ec);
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
  auto endpoints = co_await runtime.blocking(std::move(resolve));
  if (!endpoints) co_return fail(std::move(endpoints).error());
  if (endpoints->empty()) co_return fail("could not resolve to any address");

  std::string last_error;
  for (const tcp::endpoint& endpoint : *endpoints) {
    tcp::socket socket(executor);
    asio::error_code ec;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return std::move(socket);
    last_error = "connect " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + ": " +
                 ec.message();
  }
  co_return fail(std::move(last_error));
}

asio::awaitable<Status> relay(Runtime& runtime, tcp::socket& local, const tls::ClientSettings& settings,
                              const std::string& host, const std::string& verify_host, std::uint16_t port) {
  auto name = tls::ServerName::parse(verify_host);
  if (!name) co_return fail(std::move(name).error());
  auto socket = co_await connect_to(runtime, host, port);
  if (!socket) co_return fail(std::move(socket).error());

  asio::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  local.set_option(tcp::no_delay(true), ignored);
  asio::error_code ec;
  local.non_blocking(true, ec);
  if (ec) co_return fail("local socket: " + ec.message());

  auto server = co_await tls::TlsStream::handshake(std::move(*socket), settings, *name);
  if (!server) co_return fail(std::move(server).error());

  // Both directions at once; the first to fail cancels the other, and its failure is
  // the relay's (the other then only reports its cancellation).
  auto executor = co_await asio::this_coro::executor;
  // The group is built before it is awaited: g++ 12 destroys temporaries written inside a
  // co_await expression twice.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, game_to_server(local, *server), asio::experimental::deferred),
      asio::co_spawn(executor, server_to_game(*server, local), asio::experimental::deferred));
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
                                  std::string verify_host, std::uint16_t port, AcceptPause pause) {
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
    runtime.spawn_on_io_thread(relay_tunnel_connection(runtime, std::move(local), settings, host, verify_host, port));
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
                                          std::string verify_host, std::uint16_t port, AcceptPause pause) {
  // The I/O thread is asked for now, not once the loop runs: starting it takes
  // descriptors, which may be short by the time the first connection comes.
  asio::any_io_executor relays = runtime.io_thread_executor();
  return accept_loop(runtime, std::move(listener), std::move(relays), std::move(settings), std::move(host),
                     std::move(verify_host), port, std::move(pause));
}

asio::awaitable<void> relay_tunnel_connection(Runtime& runtime, tcp::socket local,
                                              std::shared_ptr<const tls::ClientSettings> settings,
                                              std::string host, std::string verify_host, std::uint16_t port) {
  auto ended = co_await relay(runtime, local, *settings, host, verify_host, port);
  if (!ended) kLog.warn("tunnel relay ended with error", {{"e", ended.error()}});
}

}  // namespace zorvanel::tunnel
