// Debian's nginx serving a folder's files over HTTPS on 127.0.0.1, run without root in a
// folder of its own (its configuration, pid file, logs and temporary folders there), with
// a certificate authority and a server certificate for 127.0.0.1 and localhost made by
// the openssl command line when it starts. Both sides of a download benchmark talk to it:
// the launcher trusting ca_pem() as the tests do (Context::extra_ca_pem), curl with
// --cacert ca_file(). HTTP/1.1 only, so that both open connections of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/system.hpp"

namespace zorvanel::bench {

class HttpsFileServer {
 public:
  // Serves `root` (its files as they are, by path) with its own files in `state_dir`.
  HttpsFileServer(const std::filesystem::path& root, const std::filesystem::path& state_dir);
  ~HttpsFileServer();

  // "https://127.0.0.1:<port>" and that with a path ("/mods/a.jar").
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::string& ca_pem() const { return ca_pem_; }

  // The command line of one curl fetching each URL of `fetches` to its file (folders
  // created), `parallel` transfers at a time, trusting this server's CA, quiet unless a
  // transfer fails (--fail). The list goes to `list_file`, read with -K.
  using Fetches = std::vector<std::pair<std::string, std::filesystem::path>>;
  std::string curl_command(const Fetches& fetches, int parallel, const std::filesystem::path& list_file) const;

 private:
  std::uint16_t port_ = 0;
  std::filesystem::path ca_file_;
  std::string ca_pem_;
  std::unique_ptr<Child> nginx_;
};

}  // namespace zorvanel::bench
