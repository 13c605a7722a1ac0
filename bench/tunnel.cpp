// The local TLS tunnel against `stunnel4` in client mode, both on 127.0.0.1 and both to
// the same TLS echo server (this file, on the test kit's CA and server certificate):
//   - throughput: a plain TCP client writes 256 MiB into the tunnel while it reads the
//     echo back, so 256 MiB cross the tunnel each way at once;
//   - round trip: 64 bytes written, the 64-byte echo read, many times over; per trip
//     (within a round the two sides take turns every 200 trips).
// Rounds alternate the launcher and stunnel; each figure prints both sides' min and
// median, the ratio of the medians, and the CPU time each tunnel spent (the launcher's I/O
// thread, the stunnel process). The last line is the throughput's ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "base/runtime.hpp"
#include "common/figures.hpp"
#include "common/launcher_side.hpp"
#include "common/system.hpp"
#include "manifest/manifest.hpp"
#include "support/test_pki.hpp"
#include "support/tls_listener.hpp"
#include "tunnel/tunnel.hpp"

using namespace zorvanel;

namespace {

using Clock = std::chrono::steady_clock;

using bench::die;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds (user and system) spent so far by a process, or by one thread of ours.
double cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- The TLS echo server ------------------------------------------------------------------
//
// A thread per connection sends back whatever it reads, in large reads (read-ahead) and
// writes, until the client ends; then it ends too (close_notify).
class EchoServer {
 public:
  EchoServer() : ctx_(test::new_server_context(test::TestPki::shared().server())) {
    SSL_CTX_set_read_ahead(ctx_, 1);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    fd_ = test::listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
    std::lock_guard l(m_);
    for (std::thread& t : sessions_) t.join();
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard l(m_);
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    no_delay(fd);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        int off = 0;
        while (off < n) {
          const int w = SSL_write(ssl, buf.data() + off, n - off);
          if (w <= 0) break;
          off += w;
        }
        if (off < n) break;
      }
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* ctx_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> sessions_;
};

// ---- The game's side ------------------------------------------------------------------------

int connect_plain(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  no_delay(fd);
  return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// One connection through the tunnel on `port`: its first echo proves the whole path
// (listener, connection, handshake) is up before anything is timed.
int open_through(std::uint16_t port) {
  const int fd = connect_plain(port);
  if (fd < 0) return -1;
  char hello[5] = {'h', 'e', 'l', 'l', 'o'};
  char back[5];
  if (!write_all(fd, hello, sizeof hello) || !read_exact(fd, back, sizeof back)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds for `bytes` each way at once: written in 64 KiB pieces by one thread while
// this one reads the echo back.
double throughput_run(std::uint16_t port, std::size_t bytes) {
  const int fd = open_through(port);
  if (fd < 0) die("no echo through port " + std::to_string(port));
  std::vector<char> out(64 * 1024);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 131);
  std::vector<char> in(256 * 1024);

  const auto t0 = Clock::now();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    std::size_t left = bytes;
    bool ok = true;
    while (ok && left > 0) {
      const std::size_t n = std::min(left, out.size());
      ok = write_all(fd, out.data(), n);
      left -= n;
    }
    ::shutdown(fd, SHUT_WR);
    wrote = ok;
  });
  std::size_t got = 0;
  for (;;) {
    const ssize_t r = ::recv(fd, in.data(), in.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  const double s = seconds_since(t0);
  writer.join();
  ::close(fd);
  if (!wrote || got != bytes) {
    die("throughput run on port " + std::to_string(port) + " echoed " + std::to_string(got) + " of " +
        std::to_string(bytes) + " bytes");
  }
  return s;
}

// A connection for round trips of 64 bytes, warmed up.
class Pinger {
 public:
  explicit Pinger(std::uint16_t port) : fd_(open_through(port)) {
    if (fd_ < 0) die("no echo through port " + std::to_string(port));
    std::memset(msg_, 'p', sizeof msg_);
    trips(50);
  }
  ~Pinger() { ::close(fd_); }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // Seconds for `n` round trips.
  double trips(int n) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!write_all(fd_, msg_, sizeof msg_) || !read_exact(fd_, back_, sizeof back_)) die("round trip failed");
    }
    return seconds_since(t0);
  }

 private:
  int fd_;
  char msg_[64];
  char back_[64];
};

// ---- stunnel ---------------------------------------------------------------------------------

class Stunnel {
 public:
  Stunnel(const std::filesystem::path& dir, std::uint16_t server_port) : port_(bench::free_port()) {
    bench::require_program("stunnel4", "stunnel4");
    const auto ca = dir / "ca.pem";
    std::ofstream(ca) << test::TestPki::shared().ca_pem();
    const auto conf = dir / "stunnel.conf";
    std::ofstream(conf) << "foreground = yes\n"
                           "pid =\n"
                           "debug = 3\n"
                           "[tunnel]\n"
                           "client = yes\n"
                           "accept = 127.0.0.1:"
                        << port_ << "\nconnect = 127.0.0.1:" << server_port << "\nCAfile = " << ca.string()
                        << "\nverifyChain = yes\n"
                           "checkHost = localhost\n"
                           "sni = localhost\n";
    process_ = std::make_unique<bench::Child>(std::vector<std::string>{"stunnel4", conf.string()},
                                              std::map<std::string, std::string>{}, dir / "stunnel.log");
    // Up once a connection through it is echoed; a bounded wait for a program starting.
    for (int attempt = 0;; ++attempt) {
      const int fd = open_through(port_);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      if (process_->exited()) die("stunnel4 exited at start (see " + (dir / "stunnel.log").string() + ")");
      if (attempt == 200) die("stunnel4 never answered on port " + std::to_string(port_));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }

 private:
  std::uint16_t port_;
  std::unique_ptr<bench::Child> process_;
};

// ---- Figures --------------------------------------------------------------------------------

// One side of the comparison: the CPU seconds its tunnel has spent so far, and how much of
// it each round took.
struct Side {
  std::function<double()> cpu;
  bench::Samples cpu_seconds;

  // fn's figure, with the CPU time the tunnel spent meanwhile.
  double measure(const std::function<double()>& fn) {
    const double before = cpu();
    const double figure = fn();
    cpu_seconds.add(cpu() - before);
    return figure;
  }
};

// Round trips in rounds of `trips` a side, one connection each a round. Within a round
// the sides take turns in short stretches, so that both meet the same load of the
// machine; a round's figure is its microseconds per trip.
void alternate_round_trips(int rounds, int trips, std::uint16_t ours_port, std::uint16_t baseline_port, Side& ours,
                           Side& baseline, bench::Figure& figure) {
  constexpr int kStretch = 200;
  for (int r = 0; r < rounds; ++r) {
    Pinger ours_pinger(ours_port);
    Pinger baseline_pinger(baseline_port);
    double ours_s = 0, baseline_s = 0, ours_cpu = 0, baseline_cpu = 0;
    for (int done = 0; done < trips; done += kStretch) {
      const int n = std::min(kStretch, trips - done);
      auto turn = [n](Pinger& pinger, Side& side, double& seconds, double& cpu) {
        const double cpu_before = side.cpu();
        seconds += pinger.trips(n);
        cpu += side.cpu() - cpu_before;
      };
      if ((done / kStretch + r) % 2 == 0) {
        turn(ours_pinger, ours, ours_s, ours_cpu);
        turn(baseline_pinger, baseline, baseline_s, baseline_cpu);
      } else {
        turn(baseline_pinger, baseline, baseline_s, baseline_cpu);
        turn(ours_pinger, ours, ours_s, ours_cpu);
      }
    }
    figure.ours.add(ours_s / trips * 1e6);
    figure.baseline.add(baseline_s / trips * 1e6);
    ours.cpu_seconds.add(ours_cpu);
    baseline.cpu_seconds.add(baseline_cpu);
  }
}

void print_cpu(const Side& ours, const Side& baseline) {
  std::printf("  tunnel CPU a round: ours %.3f s (median; its I/O thread), stunnel %.3f s (its process)\n",
              ours.cpu_seconds.median(), baseline.cpu_seconds.median());
}

// The thread id of the run time's I/O thread, where the relays run.
pid_t io_thread_id(Runtime& runtime) {
  std::promise<pid_t> id;
  runtime.spawn_on_io_thread([](std::promise<pid_t>& id) -> asio::awaitable<void> {
    id.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    co_return;
  }(id));
  return id.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(
      argc, argv, "The local TLS tunnel against stunnel4: 256 MiB each way at once, and the 64-byte round trip.");
  const std::size_t bytes = options.small ? std::size_t{4} << 20 : std::size_t{256} << 20;
  const int trips = options.small ? 200 : 20000;
  const double mib = static_cast<double>(bytes) / (1 << 20);

  std::signal(SIGPIPE, SIG_IGN);
  EchoServer server;
  bench::WorkDir work(options, "tunnel");
  Stunnel stunnel(work.path(), server.port());

  Runtime runtime;
  bench::QuietShell shell;
  Context ctx(release_build_settings(), shell, runtime);
  ctx.extra_ca_pem = test::TestPki::shared().ca_pem();
  const manifest::TlsTunnel tls{"127.0.0.1", server.port(), "localhost"};
  auto started = runtime.block_on(tunnel::start_tls_tunnel(ctx, tls, 0));
  if (!started) die("tunnel start failed: " + started.error());
  const std::uint16_t ours_port = *started;
  const std::string ours_stat = "/proc/self/task/" + std::to_string(io_thread_id(runtime)) + "/stat";
  const std::string stunnel_stat = "/proc/" + std::to_string(stunnel.pid()) + "/stat";

  Side ours_tp{[&] { return cpu_seconds(ours_stat); }, {}};
  Side base_tp{[&] { return cpu_seconds(stunnel_stat); }, {}};
  bench::Figure throughput{
      "tunnel, " + std::to_string(static_cast<int>(mib)) + " MiB each way at once vs stunnel4", "s", {}, {}};
  bench::alternate(
      options.rounds, [&] { return ours_tp.measure([&] { return throughput_run(ours_port, bytes); }); },
      [&] { return base_tp.measure([&] { return throughput_run(stunnel.port(), bytes); }); }, throughput);
  bench::print_figure(throughput, mib);
  print_cpu(ours_tp, base_tp);

  Side ours_rt{ours_tp.cpu, {}};
  Side base_rt{base_tp.cpu, {}};
  bench::Figure round_trip{"tunnel, 64-byte round trip vs stunnel4", "us", {}, {}};
  alternate_round_trips(options.rounds, trips, ours_port, stunnel.port(), ours_rt, base_rt, round_trip);
  round_trip.load = bench::load_average();
  bench::print_figure(round_trip);
  print_cpu(ours_rt, base_rt);

  bench::print_final_ratio(throughput);
  runtime.shutdown();
  return 0;
}
