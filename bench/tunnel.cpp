// The local TLS tunnel against `stunnel4` in client mode, both on 127.0.0.1 and both to
// the same TLS server (this file, on the test kit's CA and server certificate), which reads
// first what a connection wants of it:
//   - download: 256 MiB from the server to the game, which sends nothing meanwhile;
//   - upload: 256 MiB from the game to the server, which answers their count at the end;
//   - both at once: 256 MiB written into the tunnel by one thread while another reads the
//     echo back, so 256 MiB cross the tunnel each way at once;
//   - round trip: 64 bytes written, the 64-byte echo read, many times over; per trip
//     (within a round the two sides take turns every 200 trips).
// Both tunnels carry the same bytes, made by the same generator, and the server notes the
// cipher suite and key-exchange group of every connection: the benchmark stops when the
// tunnels did not all meet it with the same ones. Rounds pair the launcher with stunnel,
// which goes first changing every round; each figure prints both sides' min and median, the
// min and median of the per-round ratios, the load average and the CPU time each tunnel
// spent (the launcher's I/O thread, the stunnel process), from their CPU-time clocks.
//
// Each direction has the goal of at most 1.0 of stunnel's time (the median of its per-round
// ratios): its "goal:" line says met or missed, which scripts/bench.sh shows. A missed one
// is measured once more with a second stunnel4 (the same configuration, a process of its
// own) in the tunnel's place: the floor, what one program makes of itself at this load. The
// line then says whether the miss lies within the floor's per-round ratios or beyond them;
// with --small the floor is always measured, so that CI runs it. The last line is the larger
// of the two directions' ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

// CPU seconds (user and system) spent so far on a CPU-time clock: a process's, or one
// thread's of ours.
double cpu_seconds(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) die("the CPU-time clock cannot be read");
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The bytes both tunnels carry: one block of a fixed generator, sent over and over.
const std::vector<char>& payload_block() {
  static const std::vector<char> block = [] {
    std::vector<char> b(256 * 1024);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    return b;
  }();
  return block;
}

// ---- The TLS server ---------------------------------------------------------------------
//
// A connection starts with the client's request, a letter and a byte count (8 bytes, least
// significant first), which the server acknowledges with one byte '+':
//   'd'  the server sends the count of payload bytes, then ends its side;
//   'u'  the server reads to the client's end and answers the count of bytes it read;
//   'e'  the server sends back whatever it reads, until the client ends.
// A thread per connection, large reads (read-ahead) and writes.

constexpr std::size_t kRequestSize = 9;
constexpr char kAck = '+';

// A byte count on the wire: 8 bytes, least significant first.
void put_count(char* out, std::uint64_t count) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(count >> (8 * i));
}
std::uint64_t get_count(const char* in) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < 8; ++i) count |= std::uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return count;
}

// What a connection met the server with.
struct Session {
  std::string cipher;
  std::string group;
  bool operator<(const Session& o) const { return std::tie(cipher, group) < std::tie(o.cipher, o.group); }
  bool operator==(const Session& o) const { return cipher == o.cipher && group == o.group; }
  std::string text() const { return cipher + " with " + group; }
};

bool ssl_write_all(SSL* ssl, const char* p, std::size_t n) {
  while (n > 0) {
    const int w = SSL_write(ssl, p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ssl_read_exact(SSL* ssl, char* p, std::size_t n) {
  while (n > 0) {
    const int r = SSL_read(ssl, p, static_cast<int>(n));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

class BenchServer {
 public:
  BenchServer() : ctx_(test::new_server_context(test::TestPki::shared().server())) {
    SSL_CTX_set_read_ahead(ctx_, 1);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    fd_ = test::listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~BenchServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
    std::lock_guard l(m_);
    for (std::thread& t : sessions_) t.join();
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }

  // What the last connection met the server with.
  Session last_session() {
    std::lock_guard l(m_);
    return last_;
  }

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
    char request[kRequestSize];
    if (SSL_accept(ssl) == 1 && ssl_read_exact(ssl, request, sizeof request)) {
      note(ssl);
      if (ssl_write_all(ssl, &kAck, 1)) answer(ssl, request[0], get_count(request + 1));
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }

  void note(SSL* ssl) {
    const int nid = SSL_get_negotiated_group(ssl);
    const char* group = nid > 0 ? SSL_group_to_name(ssl, nid) : nullptr;
    std::lock_guard l(m_);
    last_ = {SSL_get_cipher_name(ssl), group ? group : "?"};
  }

  static void answer(SSL* ssl, char what, std::uint64_t count) {
    const std::vector<char>& block = payload_block();
    if (what == 'd') {
      while (count > 0) {
        const std::size_t n = std::min<std::uint64_t>(count, block.size());
        if (!ssl_write_all(ssl, block.data(), n)) return;
        count -= n;
      }
      return;
    }
    std::vector<char> buf(256 * 1024);
    std::uint64_t got = 0;
    for (;;) {
      const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
      if (what == 'e' && !ssl_write_all(ssl, buf.data(), static_cast<std::size_t>(n))) return;
    }
    if (what == 'u') {
      char answer[8];
      put_count(answer, got);
      ssl_write_all(ssl, answer, sizeof answer);
    }
  }

  SSL_CTX* ctx_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> sessions_;
  Session last_;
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

// Reads to the end of the stream; answers the bytes read.
std::uint64_t drain(int fd) {
  std::vector<char> in(256 * 1024);
  std::uint64_t got = 0;
  for (;;) {
    const ssize_t r = ::recv(fd, in.data(), in.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got;
    got += static_cast<std::uint64_t>(r);
  }
}

// Writes `bytes` of the payload in 64 KiB pieces, then ends the writing side.
bool send_payload(int fd, std::uint64_t bytes) {
  const std::vector<char>& block = payload_block();
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t at = 0;
  while (bytes > 0) {
    const std::size_t n = std::min<std::uint64_t>(bytes, kPiece);
    if (!write_all(fd, block.data() + at, n)) return false;
    at = (at + n) % block.size();
    bytes -= n;
  }
  return ::shutdown(fd, SHUT_WR) == 0;
}

// One connection through the tunnel on `port` asking the server for `what`: its answer
// proves the whole path (listener, connection, handshake) up before anything is timed.
int open_through(std::uint16_t port, char what, std::uint64_t count = 0) {
  const int fd = connect_plain(port);
  if (fd < 0) return -1;
  char request[kRequestSize] = {what};
  put_count(request + 1, count);
  char ack = 0;
  if (!write_all(fd, request, sizeof request) || !read_exact(fd, &ack, 1) || ack != kAck) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_or_die(std::uint16_t port, char what, std::uint64_t count = 0) {
  const int fd = open_through(port, what, count);
  if (fd < 0) die("no answer through port " + std::to_string(port));
  return fd;
}

// Seconds for `bytes` from the server to the game. The count is asked for before the clock
// starts; the first byte is already on its way then, as it would be for a game that asked.
double download_run(std::uint16_t port, std::uint64_t bytes) {
  const int fd = open_or_die(port, 'd', bytes);
  const auto t0 = Clock::now();
  const std::uint64_t got = drain(fd);
  const double s = seconds_since(t0);
  ::close(fd);
  if (got != bytes) die("download through port " + std::to_string(port) + " brought " + std::to_string(got) + " bytes");
  return s;
}

// Seconds for `bytes` from the game to the server, until the server's count is back.
double upload_run(std::uint16_t port, std::uint64_t bytes) {
  const int fd = open_or_die(port, 'u');
  const auto t0 = Clock::now();
  const bool sent = send_payload(fd, bytes);
  char answer[8] = {};
  const bool answered = sent && read_exact(fd, answer, sizeof answer);
  const double s = seconds_since(t0);
  ::close(fd);
  const std::uint64_t count = get_count(answer);
  if (!answered || count != bytes) {
    die("upload through port " + std::to_string(port) + " reached the server with " + std::to_string(count) + " bytes");
  }
  return s;
}

// Seconds for `bytes` each way at once: written by one thread while this one reads the
// echo back.
double both_ways_run(std::uint16_t port, std::uint64_t bytes) {
  const int fd = open_or_die(port, 'e');
  const auto t0 = Clock::now();
  std::atomic<bool> wrote{false};
  std::thread writer([&] { wrote = send_payload(fd, bytes); });
  const std::uint64_t got = drain(fd);
  const double s = seconds_since(t0);
  writer.join();
  ::close(fd);
  if (!wrote || got != bytes) {
    die("echo through port " + std::to_string(port) + " brought " + std::to_string(got) + " of " +
        std::to_string(bytes) + " bytes");
  }
  return s;
}

// A connection for round trips of 64 bytes, warmed up.
class Pinger {
 public:
  explicit Pinger(std::uint16_t port) : fd_(open_or_die(port, 'e')) {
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
    std::filesystem::create_directories(dir);
    const auto ca = dir / "ca.pem";
    std::ofstream(ca) << test::TestPki::shared().ca_pem();
    const auto conf = dir / "stunnel.conf";
    // stunnel's own defaults switch TCP_NODELAY on for both sockets, as the tunnel does.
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
    // Up once a connection through it is answered; a bounded wait for a program starting.
    for (int attempt = 0;; ++attempt) {
      const int fd = open_through(port_, 'e');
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

// One side of the comparison: its port, the CPU seconds its tunnel has spent so far, how
// much of it each round took, and what its connections met the server with.
struct Side {
  std::string name;  // "ours (its I/O thread)", for the CPU lines
  std::uint16_t port = 0;
  std::function<double()> cpu;
  bench::Samples cpu_seconds;
  std::set<Session> sessions;

  // fn's figure, with the CPU time the tunnel spent meanwhile and the connection's session.
  double measure(BenchServer& server, const std::function<double(std::uint16_t)>& fn) {
    const double before = cpu();
    const double figure = fn(port);
    cpu_seconds.add(cpu() - before);
    sessions.insert(server.last_session());
    return figure;
  }
};

void print_cpu(const Side& a, const Side& b) {
  std::printf("  tunnel CPU a round (medians): %s %.4f s, %s %.4f s\n", a.name.c_str(), a.cpu_seconds.median(),
              b.name.c_str(), b.cpu_seconds.median());
}

// A figure of seconds for `mib` MiB, its rounds paired, each side's CPU time beside it.
bench::Figure transfer_figure(const std::string& name, int rounds, double mib, BenchServer& server, Side& ours,
                              Side& baseline, const std::function<double(std::uint16_t)>& run) {
  bench::Figure figure{name, "s", {}, {}};
  ours.cpu_seconds = {};
  baseline.cpu_seconds = {};
  bench::alternate(
      rounds, [&] { return ours.measure(server, run); }, [&] { return baseline.measure(server, run); }, figure);
  bench::print_figure(figure, mib);
  print_cpu(ours, baseline);
  return figure;
}

// Round trips in rounds of `trips` a side, one connection each a round. Within a round
// the sides take turns in short stretches, so that both meet the same load of the
// machine; a round's figure is its microseconds per trip.
void alternate_round_trips(int rounds, int trips, BenchServer& server, Side& ours, Side& baseline,
                           bench::Figure& figure) {
  constexpr int kStretch = 200;
  ours.cpu_seconds = {};
  baseline.cpu_seconds = {};
  for (int r = 0; r < rounds; ++r) {
    Pinger ours_pinger(ours.port);
    ours.sessions.insert(server.last_session());
    Pinger baseline_pinger(baseline.port);
    baseline.sessions.insert(server.last_session());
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
  figure.load = bench::load_average();
}

// Ends the benchmark unless every connection of every side met the server with one and the
// same cipher suite and group; else says which.
void check_same_sessions(const std::vector<std::pair<std::string, const Side*>>& sides) {
  std::set<Session> all;
  std::string seen;
  for (const auto& [name, side] : sides) {
    std::string list;
    for (const Session& s : side->sessions) list += (list.empty() ? "" : "; ") + s.text();
    seen += (seen.empty() ? "" : ", ") + name + " " + (list.empty() ? "nothing" : list);
    all.insert(side->sessions.begin(), side->sessions.end());
  }
  if (all.size() != 1) die("the tunnels met the server differently: " + seen);
  std::printf("every tunnel met the server with %s\n", all.begin()->text().c_str());
}

constexpr double kGoal = 1.0;

// The largest of a figure's per-round ratios.
double max_ratio(const bench::Figure& figure) {
  const std::vector<double>& r = figure.ratios().values;
  return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
}

// The goal of a direction: at most 1.0 of stunnel's time, the median of the per-round
// ratios; with the floor's figure when it was measured. scripts/bench.sh shows these lines:
//   goal: figure|goal|ratio|verdict|load
void print_goal(const bench::Figure& figure, const std::optional<bench::Figure>& floor, bool judged) {
  const double ratio = figure.ratio();
  std::string verdict = !judged ? "not judged (--small)" : ratio <= kGoal ? "met" : "missed";
  if (floor) {
    char text[320];
    const double f = floor->ratio(), low = floor->ratios().min(), high = max_ratio(*floor);
    std::snprintf(text, sizeof text, "; the floor (stunnel4 against itself) %.3f, per round %.3f to %.3f%s", f, low,
                  high,
                  !judged || ratio <= kGoal ? ""
                  : ratio <= high           ? ": the miss is within what the load makes of one program"
                                            : ": beyond what the load makes of one program, the gap is the tunnel's");
    verdict += text;
  }
  std::printf("goal: %s|at most %.2f|%.3f|%s|%s\n", figure.name.c_str(), kGoal, ratio, verdict.c_str(),
              figure.load.c_str());
}

// The CPU-time clock of the run time's I/O thread, where the relays run; the thread is
// named "tunnel I/O" for profilers and top.
clockid_t io_thread_clock(Runtime& runtime) {
  std::promise<clockid_t> clock;
  runtime.spawn_on_io_thread([](std::promise<clockid_t>& clock) -> asio::awaitable<void> {
    ::pthread_setname_np(::pthread_self(), "tunnel I/O");
    clockid_t id{};
    if (::pthread_getcpuclockid(::pthread_self(), &id) != 0) die("no CPU-time clock for the I/O thread");
    clock.set_value(id);
    co_return;
  }(clock));
  return clock.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(
      argc, argv,
      "The local TLS tunnel against stunnel4: 256 MiB each direction on its own and both at once, and the 64-byte "
      "round trip.");
  const std::uint64_t bytes = options.small ? std::uint64_t{4} << 20 : std::uint64_t{256} << 20;
  const int trips = options.small ? 200 : 20000;
  const double mib = static_cast<double>(bytes) / (1 << 20);
  const std::string size = std::to_string(static_cast<int>(mib)) + " MiB";

  std::signal(SIGPIPE, SIG_IGN);
  BenchServer server;
  bench::WorkDir work(options, "tunnel");
  Stunnel stunnel(work.path(), server.port());

  Runtime runtime;
  bench::QuietShell shell;
  Context ctx(release_build_settings(), shell, runtime);
  ctx.extra_ca_pem = test::TestPki::shared().ca_pem();
  const manifest::TlsTunnel tls{"127.0.0.1", server.port(), "localhost"};
  auto started = runtime.block_on(tunnel::start_tls_tunnel(ctx, tls, 0));
  if (!started) die("tunnel start failed: " + started.error());
  const clockid_t ours_clock = io_thread_clock(runtime);
  clockid_t stunnel_clock{};
  if (::clock_getcpuclockid(stunnel.pid(), &stunnel_clock) != 0) die("no CPU-time clock for stunnel4");
  Side ours{"ours (its I/O thread)", *started, [=] { return cpu_seconds(ours_clock); }, {}, {}};
  Side baseline{"stunnel (its process)", stunnel.port(), [=] { return cpu_seconds(stunnel_clock); }, {}, {}};

  Stunnel second(work.path() / "second", server.port());
  clockid_t second_clock{};
  if (::clock_getcpuclockid(second.pid(), &second_clock) != 0) die("no CPU-time clock for the second stunnel4");
  Side floor{"the second stunnel (its process)", second.port(), [=] { return cpu_seconds(second_clock); }, {}, {}};

  const auto download_of = [&](std::uint16_t port) { return download_run(port, bytes); };
  const auto upload_of = [&](std::uint16_t port) { return upload_run(port, bytes); };
  const bench::Figure download = transfer_figure("tunnel download, " + size + " server to game vs stunnel4",
                                                 options.rounds, mib, server, ours, baseline, download_of);
  const bench::Figure upload = transfer_figure("tunnel upload, " + size + " game to server vs stunnel4", options.rounds,
                                               mib, server, ours, baseline, upload_of);
  (void)transfer_figure("tunnel, " + size + " each way at once vs stunnel4", options.rounds, mib, server, ours,
                        baseline, [&](std::uint16_t port) { return both_ways_run(port, bytes); });

  bench::Figure round_trip{"tunnel, 64-byte round trip vs stunnel4", "us", {}, {}};
  alternate_round_trips(options.rounds, trips, server, ours, baseline, round_trip);
  bench::print_figure(round_trip);
  print_cpu(ours, baseline);

  // A missed goal's floor, in paired rounds of its own; always with --small, which checks
  // that it runs.
  const auto floor_of = [&](const bench::Figure& figure, const std::function<double(std::uint16_t)>& run) {
    std::optional<bench::Figure> f;
    if (options.small || figure.ratio() > kGoal) {
      const std::string name = figure.name.substr(0, figure.name.find(',')) + ", the floor: a second stunnel4";
      f = transfer_figure(name + figure.name.substr(figure.name.find(',')), options.rounds, mib, server, floor,
                          baseline, run);
    }
    return f;
  };
  const std::optional<bench::Figure> download_floor = floor_of(download, download_of);
  const std::optional<bench::Figure> upload_floor = floor_of(upload, upload_of);

  check_same_sessions({{"ours", &ours}, {"stunnel", &baseline}, {"the second stunnel", &floor}});
  print_goal(download, download_floor, !options.small);
  print_goal(upload, upload_floor, !options.small);
  std::printf("ratio ours/baseline: %.3f\n", std::max(download.ratio(), upload.ratio()));
  runtime.shutdown();
  return 0;
}
