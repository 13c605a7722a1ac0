// A 1 GiB download over HTTPS on the loopback, from the same nginx serving the same file, in
// two figures:
//   - the transfer alone: the launcher's HTTP client, configured as its download role
//     (http_role_config(HttpRole::Download)), streaming the body to a callback that counts
//     it, against `curl -o /dev/null`;
//   - the verified download as the launcher makes it (download::fetch: the body into the
//     target's part file with its SHA-256 checked, then moved over the target), against
//     `curl -o file` followed by `openssl dgst -sha256 file`.
// A new client each round, so that both sides pay for the connection and the handshake;
// the written data is flushed to the disk between runs.
#include <cstdio>

#include "core/http_clients.hpp"
#include "base/download.hpp"
#include "base/http.hpp"
#include "common/figures.hpp"
#include "common/https_server.hpp"
#include "common/system.hpp"
#include "sync/detail/digest.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;

namespace {

http::Client new_client(const http::ClientConfig& config) {
  auto client = http::Client::create(config);
  if (!client) bench::die("no HTTP client: " + client.error());
  return std::move(client).value();
}

bench::Figure transfer_alone(const bench::Options& options, const http::ClientConfig& config, const std::string& url,
                             const bench::HttpsFileServer& server, std::uint64_t size, double mib) {
  auto ours = [&] {
    return bench::time_of([&] {
      const http::Client client = new_client(config);
      std::uint64_t got = 0;
      http::StreamHandlers handlers;
      handlers.on_chunk = [&](std::string_view chunk) {
        got += chunk.size();
        return true;
      };
      http::Request request;
      request.url = url;
      auto done = client.stream(request, handlers);
      if (!done) bench::die("download failed: " + done.error().display());
      if (done->status != 200 || got != size)
        bench::die("download answered " + std::to_string(done->status) + " with " + std::to_string(got) + " bytes");
    });
  };
  const std::string curl = "curl -sS --fail -o /dev/null --cacert " + bench::shell_quoted(server.ca_file().string()) +
                           " " + bench::shell_quoted(url);
  auto baseline = [&] { return bench::time_of([&] { bench::run_command(curl); }); };
  bench::Figure figure{"download of " + std::to_string(static_cast<int>(mib)) + " MiB vs curl -o /dev/null", "s"};
  bench::alternate(options.rounds, ours, baseline, figure);
  bench::print_figure(figure, mib);
  return figure;
}

bench::Figure verified(const bench::Options& options, const http::ClientConfig& config, const std::string& url,
                       const bench::HttpsFileServer& server, const bench::WorkDir& work, const std::string& sha256,
                       double mib) {
  const stdfs::path ours_file = work / "ours" / "big.bin";
  const stdfs::path curl_file = work / "curl" / "big.bin";
  stdfs::create_directories(ours_file.parent_path());
  stdfs::create_directories(curl_file.parent_path());
  auto ours = [&] {
    bench::remove_tree(ours_file);
    bench::flush_written();
    return bench::time_of([&] {
      const http::Client client = new_client(config);
      download::Request request;
      request.url = url;
      request.sink = download::ToPartFile{ours_file};
      request.checks.digest = download::DigestCheck{crypto::DigestKind::Sha256, sha256};
      auto done = download::fetch(client, std::move(request));
      if (!done) bench::die("verified download failed: " + done.error().display());
    });
  };
  const std::string curl = "curl -sS --fail -o " + bench::shell_quoted(curl_file.string()) + " --cacert " +
                           bench::shell_quoted(server.ca_file().string()) + " " + bench::shell_quoted(url) +
                           " && openssl dgst -sha256 " + bench::shell_quoted(curl_file.string()) + " >/dev/null";
  auto baseline = [&] {
    bench::remove_tree(curl_file);
    bench::flush_written();
    return bench::time_of([&] { bench::run_command(curl); });
  };
  bench::Figure figure{"verified download of " + std::to_string(static_cast<int>(mib)) +
                           " MiB to a file vs curl -o file + openssl dgst -sha256",
                       "s"};
  bench::alternate(options.rounds, ours, baseline, figure, !options.small);
  bench::print_figure(figure, mib);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(argc, argv, "A 1 GiB download through the HTTP client.");
  const std::uint64_t size = options.small ? std::uint64_t{16} << 20 : std::uint64_t{1} << 30;
  bench::require_program("curl", "curl");
  bench::require_program("openssl", "openssl");

  bench::WorkDir work(options, "download");
  const stdfs::path served = work / "served" / "big.bin";
  bench::write_file_of_size(served, size, 1);
  auto sha256 = sync::file_digest_hex(served, manifest::HashFormat::Sha256);
  if (!sha256) bench::die("cannot hash " + served.string() + ": " + sha256.error());
  bench::HttpsFileServer server(work / "served", work / "nginx");

  const http::ClientConfig config = http_role_config(HttpRole::Download, release_build_settings(), server.ca_pem());
  const std::string url = server.url("/big.bin");
  bench::run_command("curl -sS --fail -o /dev/null --cacert " + bench::shell_quoted(server.ca_file().string()) + " " +
                     bench::shell_quoted(url));  // the file into the page cache, nginx's workers started
  const double mib = static_cast<double>(size) / (1 << 20);
  (void)transfer_alone(options, config, url, server, size, mib);
  bench::print_final_ratio(verified(options, config, url, server, work, *sha256, mib));
  return 0;
}
