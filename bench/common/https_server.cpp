/*
 * Starts a private nginx for HTTPS downloads on loopback and builds curl command lines against it.
 * The constructor first makes a CA and a server certificate with openssl in the state folder, then
 * picks a free port. It writes an nginx.conf whose every path points into that folder, spawns
 * nginx in the foreground as a Child and waits until the port accepts connections. ca_pem_ keeps
 * the CA's text for the launcher's side and ca_file_ its path for curl; the Child is stopped when
 * the server is destroyed.
 */
#include "common/https_server.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zorvanel::bench {

namespace stdfs = std::filesystem;

namespace {

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Reads the whole file as bytes; a missing file gives an empty string, which the start-up error
  // message accepts.
  text << in.rdbuf();
  return text.str();
}

// A CA and a server certificate it signed (EC P-256, two days), in `dir`.
void make_certificates(const stdfs::path& dir) {
  std::ofstream(dir / "openssl.cnf") << "[req]\n"
                                        "distinguished_name = dn\n"
                                        "prompt = no\n"
                                        "[dn]\n"
                                        "CN = unused\n"
                                        "[ca]\n"
                                        "basicConstraints = critical,CA:TRUE\n"
                                        "keyUsage = critical,keyCertSign,cRLSign\n"
                                        "subjectKeyIdentifier = hash\n"
                                        "[server]\n"
                                        "basicConstraints = CA:FALSE\n"
                                        "keyUsage = critical,digitalSignature\n"
                                        "extendedKeyUsage = serverAuth\n"
                                        "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
                                        "subjectKeyIdentifier = hash\n"
                                        "authorityKeyIdentifier = keyid\n";
  const std::string d = shell_quoted(dir.string());
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  // Three steps joined with &&: a self-signed CA, a key and signing request for the server, and
  // the CA's signature on that request. Any failure makes run_command end the benchmark.
  run_command("cd " + d + " && openssl req -x509 -config openssl.cnf -extensions ca" + key +
              " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Zorvanel bench CA' 2>/dev/null"
              " && openssl req -new -config openssl.cnf" +
              key +
              " -keyout server.key -out server.csr -subj '/CN=localhost' 2>/dev/null"
              " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2"
              " -extfile openssl.cnf -extensions server -out server.pem 2>/dev/null");
}

}  // namespace

HttpsFileServer::HttpsFileServer(const stdfs::path& root, const stdfs::path& state_dir) {
  require_program("nginx", "nginx-light");
  require_program("openssl", "openssl");
  // Made absolute so every path written into the configuration points at the same folder, whatever
  // nginx takes as its working folder.
  const stdfs::path dir = stdfs::absolute(state_dir);
  stdfs::create_directories(dir);
  make_certificates(dir);
  ca_file_ = dir / "ca.pem";
  ca_pem_ = read_text(ca_file_);
  // The port is chosen before nginx starts so the configuration can name it; it is known to be
  // free only as of this check.
  port_ = free_port();

  const std::string d = dir.string();
  std::ostringstream conf;
  // daemon off keeps nginx as the spawned process itself, so the Child can see it exit and can
  // stop it.
  conf << "daemon off;\n"
          "worker_processes auto;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log warn;\n";
  // A master started by root hands the connections to workers running as `user`, by
  // default nobody, who could not read a private temporary folder.
  if (::geteuid() == 0) conf << "user root;\n";
  conf << "events { worker_connections 1024; }\n"
          "http {\n"
          "  access_log off;\n"
          "  default_type application/octet-stream;\n"
          "  sendfile on;\n"
          "  tcp_nopush on;\n"
          "  tcp_nodelay on;\n"
          "  keepalive_requests 100000;\n"
          "  open_file_cache max=20000 inactive=60s;\n";
  // Each temporary path is moved into the state folder, so nginx writes nothing in its built-in
  // locations.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << temp << "_temp_path " << d << "/" << temp << ";\n";
  }
  conf << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
          "  ssl_session_cache shared:bench:1m;\n"
          "  server {\n"
       << "    listen 127.0.0.1:" << port_ << " ssl;\n"
       << "    ssl_certificate " << d << "/server.pem;\n"
       << "    ssl_certificate_key " << d << "/server.key;\n"
       << "    root " << stdfs::absolute(root).string() << ";\n"
       << "  }\n"
          "}\n";
  std::ofstream(dir / "nginx.conf") << conf.str();

  // -e sends errors that happen before the configuration is read to the same log that the start-up
  // failure message prints.
  nginx_ = std::make_unique<Child>(std::vector<std::string>{"nginx", "-p", d, "-c", d + "/nginx.conf", "-e",
                                                            d + "/error.log"},
                                   std::map<std::string, std::string>{}, dir / "nginx.out");
  // Up once it accepts connections; a bounded wait for a program starting.
  for (int attempt = 0; !port_accepts(port_); ++attempt) {
    // Checked on each turn, so a configuration error ends the run at once and prints both logs;
    // 400 turns of 25 ms bound the wait at about ten seconds.
    if (nginx_->exited()) die("nginx ended at start:\n" + read_text(dir / "error.log") + read_text(dir / "nginx.out"));
    if (attempt == 400) die("nginx never listened on port " + std::to_string(port_));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

HttpsFileServer::~HttpsFileServer() = default;

std::string HttpsFileServer::curl_command(const Fetches& fetches, int parallel, const stdfs::path& list_file) const {
  std::ofstream list(list_file);
  // One url and output pair per fetch, in curl's config-file syntax, with both values in double
  // quotes.
  for (const auto& [url, file] : fetches) list << "url = \"" << url << "\"\noutput = \"" << file.string() << "\"\n";
  // A failed write would leave curl an incomplete list, so the benchmark ends here instead.
  if (!list.flush()) die("cannot write " + list_file.string());
  // --fail turns an HTTP error status into a nonzero exit, which run_command then turns into the
  // end of the benchmark.
  return "curl -sS --no-progress-meter --fail --parallel --parallel-max " + std::to_string(parallel) +
         " --create-dirs --cacert " + shell_quoted(ca_file_.string()) + " -K " + shell_quoted(list_file.string());
}

// The numeric address matches the certificate's IP entry.
std::string HttpsFileServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace zorvanel::bench
