// The machine side of the benchmarks: their working folder, files of known content, the
// commands and programs they start, and a free port on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/figures.hpp"

namespace zorvanel::bench {

// The folder a benchmark works in: the one given with --dir (created, kept, and its files
// reused while their size is right), else a fresh one in the temporary folder, removed
// with everything in it at the end.
class WorkDir {
 public:
  WorkDir(const Options& options, const std::string& name);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
  bool keep_;
};

// Writes `size` bytes that do not compress (a generator seeded with `seed`), unless the
// file already has that size. The parent folders are created.
void write_file_of_size(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

// Removes a folder with everything in it (nothing when it is absent).
void remove_tree(const std::filesystem::path& path);

// Writes what the system still holds of written files to the disk (sync(2)), so that one
// run does not pay for the last one's writing.
void flush_written();

// "512 B", "20 KiB", "1 MiB" for a size in bytes.
std::string size_text(double bytes);

// The text between single quotes for /bin/sh.
std::string shell_quoted(const std::string& text);

// Runs a shell command line; ends the benchmark when it fails.
void run_command(const std::string& command);

// Ends the benchmark with a hint to install `package` when `program` is not on PATH.
void require_program(const std::string& program, const std::string& package);

// A program started with posix_spawnp, its environment this one's plus `env`, its output
// to `log` when given (else inherited). Stopped (SIGTERM, then waited for) when destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::filesystem::path& log = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has ended (it is reaped then).
  bool exited();
  // SIGTERM (or `signal`) and the wait for its end; the second call does nothing.
  void stop(int signal = 15);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool port_accepts(std::uint16_t port);

}  // namespace zorvanel::bench
