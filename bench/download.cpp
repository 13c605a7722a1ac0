// A 1 GiB download over HTTPS on the loopback: the launcher's HTTP client, configured as
// its download role (http_role_config(HttpRole::Download)), streaming the body to a
// callback that counts it, against the `curl` command line writing to /dev/null, both from
// the same nginx serving the same file. A new client each round, so that both sides pay
// for the connection and the handshake.
#include <cstdio>

#include "core/http_clients.hpp"
#include "base/http.hpp"
#include "common/figures.hpp"
#include "common/https_server.hpp"
#include "common/system.hpp"

using namespace zorvanel;

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, "A 1 GiB download through the HTTP client.");
  const std::uint64_t size = options.small ? std::uint64_t{16} << 20 : std::uint64_t{1} << 30;
  bench::require_program("curl", "curl");

  bench::WorkDir work(options, "download");
  bench::write_file_of_size(work / "served" / "big.bin", size, 1);
  bench::HttpsFileServer server(work / "served", work / "nginx");

  const http::ClientConfig config =
      http_role_config(HttpRole::Download, release_build_settings(), server.ca_pem());
  http::Request request;
  request.url = server.url("/big.bin");
  auto ours = [&] {
    return bench::time_of([&] {
      auto client = http::Client::create(config);
      if (!client) bench::die("no HTTP client: " + client.error());
      std::uint64_t got = 0;
      http::StreamHandlers handlers;
      handlers.on_chunk = [&](std::string_view chunk) {
        got += chunk.size();
        return true;
      };
      auto done = client->stream(request, handlers);
      if (!done) bench::die("download failed: " + done.error().display());
      if (done->status != 200 || got != size) bench::die("download answered " + std::to_string(done->status) +
                                                         " with " + std::to_string(got) + " bytes");
    });
  };
  const std::string curl = "curl -sS --fail -o /dev/null --cacert " +
                           bench::shell_quoted(server.ca_file().string()) + " " + bench::shell_quoted(request.url);
  auto baseline = [&] { return bench::time_of([&] { bench::run_command(curl); }); };

  bench::run_command(curl);  // the file into the page cache, nginx's workers started
  const double mib = static_cast<double>(size) / (1 << 20);
  bench::Figure figure{"download of " + std::to_string(static_cast<int>(mib)) + " MiB vs curl -o /dev/null", "s", {},
                       {}};
  bench::measure_and_report(options.rounds, ours, baseline, figure, mib);
  return 0;
}
