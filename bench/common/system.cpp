/*
 * Process, file and network helpers that the benchmarks build on. WorkDir owns the working folder
 * and removes it at the end only when it made the folder itself. write_file_of_size, remove_tree,
 * flush_written, size_text and shell_quoted prepare files and command text. run_command and
 * require_program run shell commands and end the process on failure. Child spawns a long-running
 * program with a merged environment and a log, and free_port with port_accepts let a caller pick a
 * port before a server starts and then wait until it listens.
 */
#include "common/system.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

extern char** environ;

namespace zorvanel::bench {

namespace stdfs = std::filesystem;

WorkDir::WorkDir(const Options& options, const std::string& name) : keep_(!options.dir.empty()) {
  // With --dir the folder is used as given and kept. Otherwise mkdtemp fills in the XXXXXX of the
  // pattern in place and makes a new folder.
  if (keep_) {
    path_ = options.dir;
  } else {
    std::string pattern = (stdfs::temp_directory_path() / ("zorvanel-bench-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
    path_ = pattern;
  }
  std::error_code ec;
  // For a mkdtemp folder this finds it already there; for --dir it also makes any missing parents.
  stdfs::create_directories(path_, ec);
  if (ec) die("cannot create " + path_.string() + ": " + ec.message());
}

WorkDir::~WorkDir() {
  if (!keep_) remove_tree(path_);
}

void write_file_of_size(const stdfs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::error_code ec;
  // A file already there at the right size is kept whatever its bytes, so a kept --dir skips
  // rewriting large inputs on later runs.
  if (stdfs::file_size(path, ec) == size && !ec) return;
  stdfs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) die("cannot write " + path.string());
  // The same seed always gives the same bytes.
  std::mt19937_64 gen(seed * 0x9E3779B97F4A7C15ull + 1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) word = gen();
    // The last block is cut to what is left: 1.5 MiB writes one full block, then half of the next.
    // A size of zero leaves an empty file.
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out.flush()) die("cannot write " + path.string());
}

void remove_tree(const stdfs::path& path) {
  std::error_code ec;
  // Errors are ignored, so a missing path is no failure.
  stdfs::remove_all(path, ec);
}

// Writes all dirty file data to disk, so one run's write-back does not land in the next run's
// timing.
void flush_written() { ::sync(); }

std::string size_text(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  // Divides by 1024 up to GiB at most: 20480 gives 20 KiB, and 512 stays 512 B.
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g %s", bytes, units[unit]);
  return text;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote closes the quoted text, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void run_command(const std::string& command) {
  // std::system is nonzero for a failed exit status, a signal, or a shell that could not start.
  if (std::system(command.c_str()) != 0) die("command failed: " + command);
}

void require_program(const std::string& program, const std::string& package) {
  if (std::system(("command -v " + shell_quoted(program) + " >/dev/null 2>&1").c_str()) != 0) {
    die(program + " not found (scripts/install-deps.sh installs it: apt-get install " + package + ")");
  }
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const stdfs::path& log) {
  // Takes the current environment minus the keys that env overrides, then adds env's entries, so
  // each overridden key appears once.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (!env.contains(key)) env_text.push_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Copied because posix_spawnp takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log.empty()) {
    // stdout goes to the log in append mode, and stderr is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // posix_spawnp looks the program up in PATH.
  const int rc = ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + argv[0]);
}

Child::~Child() { stop(); }

bool Child::exited() {
  if (reaped_) return true;
  int status = 0;
  // WNOHANG returns at once. The reaped flag is kept because a pid cannot be waited for a second
  // time.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

void Child::stop(int signal) {
  // Sends the signal, then blocks until the child has ended, so no zombie is left.
  if (reaped_) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

std::uint16_t free_port() {
  // SOCK_CLOEXEC keeps these sockets out of spawned children.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
  // then closed so the server can bind that port.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  // A connect that succeeds means something is listening on the port.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zorvanel::bench
