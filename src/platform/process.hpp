// Child processes started from an argument vector (never through a shell), without a
// console window on Windows (CREATE_NO_WINDOW; the command line quoted by
// windows_command_line), with their standard output and error piped to the launcher.
// Standard input is always the null device. A child inherits no descriptor or handle of
// the launcher's but its three streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::platform {

struct ProcessSpec {
  // Full path, or a bare name looked up in PATH (on Windows as CreateProcessW looks it
  // up). A relative path with a folder is taken from the launcher's working folder.
  std::filesystem::path program;
  std::vector<std::string> args;  // arguments after the program name (UTF-8)
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env_overrides;  // set on top of ours
  bool pipe_output = true;  // false: stdin, stdout and stderr go to the null device
  // Linux: the child starts a session of its own, so that it outlives the launcher and
  // its terminal (a script that runs on after the launcher has ended). Windows children
  // outlive their parent anyway; there it changes nothing.
  bool own_session = false;
  // kill() ends the child together with every process it started that has not left its
  // group (Linux: a process group of its own, led by the child; Windows: a job object), so
  // that no descendant holding its output pipes outlives it.
  bool own_group = false;
};

// What a look at a child without blocking finds: it still runs, or it has ended, with its
// exit code when the end has one (a child ended by a signal on Linux has none).
struct ChildState {
  bool ended = false;
  std::optional<int> exit_code;  // only once ended

  static ChildState running() { return {}; }
  static ChildState ended_with(std::optional<int> code) { return {true, code}; }
  bool operator==(const ChildState&) const = default;
};

// One running child. Reads block; each pipe is read by one thread at a time; wait,
// try_wait and kill may be called from any thread. Dropping the handle leaves the child
// running on its own (it is reaped in the background on Linux).
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::int64_t id() const = 0;
  // Reads up to `size` bytes of standard output / error; 0 at end of stream, -1 on error.
  virtual std::ptrdiff_t read_stdout(char* buffer, std::size_t size) = 0;
  virtual std::ptrdiff_t read_stderr(char* buffer, std::size_t size) = 0;
  // Closes our end of standard output / error: the child's later writes to it fail
  // instead of waiting for a reader that has stopped. Later reads answer 0. Never call it
  // while a read of that stream is under way.
  virtual void close_stdout() = 0;
  virtual void close_stderr() = 0;
  // Waits for the exit; the exit code, or nullopt when waiting failed (or a signal
  // ended it on Linux). The code stays known: later calls answer it again.
  virtual std::optional<int> wait() = 0;
  // Once the child has been found ended (wait, try_wait): the signal that ended it, when
  // one did (Linux); nothing otherwise, and always on Windows.
  virtual std::optional<int> end_signal() { return std::nullopt; }
  // Non-blocking check. A check that fails says nothing of the child, which then counts
  // as running. Once the child has ended, later calls answer the same.
  virtual ChildState try_wait() = 0;
  // Ends the child at once (SIGKILL; TerminateProcess with exit code 1), with its group
  // when started with own_group. Nothing once the child has been waited for.
  virtual void kill() = 0;
};

// Starts the child; the error is the system's own text.
Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec);

}  // namespace zorvanel::platform
