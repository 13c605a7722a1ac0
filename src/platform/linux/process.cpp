// Child processes through posix_spawn: an argument vector, never a shell. Standard input
// is the null device; standard output and error are pipes, or the null device too. A
// child holds only these three descriptors: the launcher's own are closed in it, also
// those it inherited without close-on-exec.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace zorvanel::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::ptrdiff_t read_fd(int fd, char* buffer, std::size_t size) {
  if (fd < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::optional<int> signal_of(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return std::nullopt;
}

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, int out, int err, bool own_group) : pid_(pid), out_(out), err_(err), own_group_(own_group) {}

  ~LinuxChild() override {
    close_fd(out_);
    close_fd(err_);
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      // Dropping the handle lets the child run on by itself; it is reaped when it ends.
      const pid_t pid = pid_;
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  std::int64_t id() const override { return pid_; }
  std::ptrdiff_t read_stdout(char* buffer, std::size_t size) override { return read_fd(out_, buffer, size); }
  std::ptrdiff_t read_stderr(char* buffer, std::size_t size) override { return read_fd(err_, buffer, size); }
  void close_stdout() override { close_fd(out_); }
  void close_stderr() override { close_fd(err_); }

  std::optional<int> wait() override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return code_;
    }
    // Wait for the end without reaping, so that kill() never signals a reused id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) break;
    }
    std::lock_guard lock(mutex_);
    if (!reaped_) reap_locked(0);
    return code_;
  }

  ChildState try_wait() override {
    std::lock_guard lock(mutex_);
    if (!reaped_) reap_locked(WNOHANG);
    return reaped_ ? ChildState::ended_with(code_) : ChildState::running();
  }

  std::optional<int> end_signal() override {
    std::lock_guard lock(mutex_);
    return signal_;
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    // The group's id is the child's, which stays taken until the child is reaped.
    if (!reaped_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
  }

 private:
  void reap_locked(int flags) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      reaped_ = true;
      code_ = exit_code_of(status);
      signal_ = signal_of(status);
    } else if (r < 0) {
      reaped_ = true;  // not our child any more (reaped elsewhere): nothing to wait for
    }
  }

  const pid_t pid_;
  int out_;
  int err_;
  const bool own_group_;
  std::mutex mutex_;
  bool reaped_ = false;
  std::optional<int> code_;
  std::optional<int> signal_;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : overrides) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    env.push_back(prefix + value);
  }
  return env;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
  std::string program = spec.program.string();
  if (program.empty()) return fail(system_error_text(ENOENT));
  // A relative path names a file from the launcher's working folder, not the child's.
  const bool search_path = program.find('/') == std::string::npos;
  if (!search_path && spec.program.is_relative()) {
    std::error_code ec;
    program = std::filesystem::absolute(spec.program, ec).string();
    if (ec) return fail(system_error_text(ec.value()));
  }

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  if (spec.pipe_output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    const int e = errno;
    close_all();
    return fail(system_error_text(e));
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (spec.pipe_output) {
    posix_spawn_file_actions_adddup2(&fa.fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa.fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.working_dir->c_str());

  // The child starts with no blocked signals and the usual dispositions, whatever the
  // launcher changed for itself (an ignored SIGPIPE, for one).
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_session) {
    flags |= POSIX_SPAWN_SETSID;  // a session of its own leads a group of its own too
  } else if (spec.own_group) {
    posix_spawnattr_setpgroup(&attr.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<std::string> argv_text;
  argv_text.reserve(spec.args.size() + 1);
  argv_text.push_back(spec.program.string());
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(spec.env_overrides);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data())
                             : ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    return fail(system_error_text(rc));
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(pid, out[0], err[0], spec.own_group));
}

}  // namespace zorvanel::platform
