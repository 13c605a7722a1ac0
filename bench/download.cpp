// A 1 GiB download over HTTPS on the loopback: the launcher's HTTP client streaming the
// body to a counting callback, against the `curl` command line writing to /dev/null,
// both from the same local test server (tests/support) with the test CA.
#include <fstream>

#include "base/http.hpp"
#include "bench_util.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

using namespace zorvanel;

int main() {
  static constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  test::FakeServer server;
  server.route("GET", "/big", [](const test::RecordedRequest&, test::ResponseWriter& w) {
    std::string block(1 << 20, 'z');
    if (!w.head(200, {{"Content-Type", "application/octet-stream"}}, kSize)) return;
    for (std::uint64_t sent = 0; sent < kSize; sent += block.size()) {
      if (!w.write(block)) return;
    }
  });
  test::TempDir tmp("zorvanel-bench-download");
  const auto ca_file = tmp / "ca.pem";
  std::ofstream(ca_file) << test::TestPki::shared().ca_pem();

  http::ClientConfig config;
  config.extra_ca_pem = test::TestPki::shared().ca_pem();
  http::Request req;
  req.url = server.url("/big");
  // A new client each run, so that both sides pay for the connection and the handshake.
  auto ours = [&] {
    auto client = http::Client::create(config);
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().c_str());
      std::exit(1);
    }
    std::uint64_t got = 0;
    http::StreamHandlers h;
    h.on_chunk = [&](std::string_view c) {
      got += c.size();
      return true;
    };
    auto res = client->stream(req, h);
    if (!res || got != kSize) {
      std::fprintf(stderr, "download failed: %s\n", res ? "short body" : res.error().display().c_str());
      std::exit(1);
    }
  };
  const std::string cmd = "curl -sS --fail -o /dev/null --cacert '" + ca_file.string() + "' '" + req.url + "'";
  ours();  // warm-up
  const double base = bench::best_of(3, [&] { bench::run_command(cmd); });
  const double mine = bench::best_of(3, ours);
  bench::print_ratio("1 GiB HTTPS download on the loopback", mine, base, 1024.0);
  return 0;
}
