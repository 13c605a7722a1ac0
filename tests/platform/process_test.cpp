#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/child_output.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::platform {

namespace {

using test_child::read_stderr;
using test_child::read_stdout;
using test_child::start;

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

TEST(Process, BothStreamsPipedAndExitCodeReturned) {
  auto c = start(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(c);
  EXPECT_GT(c->id(), 0);
  EXPECT_EQ(read_stdout(*c), "out");
  EXPECT_EQ(read_stderr(*c), "err");
  EXPECT_EQ(c->wait(), 3);
  EXPECT_EQ(c->try_wait(), ChildState::ended_with(3));  // the code stays known after the child was reaped
  EXPECT_EQ(c->wait(), 3);
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  ProcessSpec spec;
  spec.program = "printf";
  spec.args = {"[%s]", "two words", "$HOME", "'quoted'", "a;b|c", "", "тест"};
  auto c = start(spec);
  ASSERT_TRUE(c);
  EXPECT_EQ(read_stdout(*c), "[two words][$HOME]['quoted'][a;b|c][][тест]");
  EXPECT_EQ(c->wait(), 0);
}

TEST(Process, WorkingFolderEnvironmentAndRelativeProgram) {
  test::TempDir dir;
  const auto tool = dir / "tool.sh";
  { std::ofstream(tool) << "#!/bin/sh\npwd\necho \"$ZORVANEL_TEST_VALUE\"\necho \"$ZORVANEL_UNSET_HERE\"\n"; }
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

  ::setenv("ZORVANEL_TEST_VALUE", "ours", 1);
  ::setenv("ZORVANEL_UNSET_HERE", "inherited", 1);
  ProcessSpec spec;
  // Relative to the launcher's working folder, not the child's.
  ::chdir(dir.path().parent_path().c_str());
  spec.program = std::filesystem::path(dir.path().filename()) / "tool.sh";
  spec.working_dir = dir.path();
  spec.env_overrides = {{"ZORVANEL_TEST_VALUE", "override"}};
  auto c = start(spec);
  ASSERT_TRUE(c);
  EXPECT_EQ(read_stdout(*c), dir.path().string() + "\noverride\ninherited\n");
  EXPECT_EQ(c->wait(), 0);
}

TEST(Process, WithoutPipesEveryStreamIsTheNullDevice) {
  const char* check = "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1$fd; done";
  ProcessSpec spec = shell(check);
  spec.pipe_output = false;
  auto c = start(spec);
  ASSERT_TRUE(c);
  char b[8];
  EXPECT_EQ(c->read_stdout(b, sizeof b), 0);
  EXPECT_EQ(c->read_stderr(b, sizeof b), 0);
  EXPECT_EQ(c->wait(), 0);

  // With pipes, standard input is still the null device.
  auto piped = start(shell("[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ]"));
  ASSERT_TRUE(piped);
  EXPECT_EQ(piped->wait(), 0);
}

TEST(Process, ChildHoldsOnlyItsThreeStreams) {
  // A descriptor without close-on-exec, as the launcher may inherit one, and a running
  // child with pipes of its own: neither may reach the next child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto other = start(shell("exec sleep 30"));
  ASSERT_TRUE(other);
  ProcessSpec spec;
  spec.program = "ls";
  spec.args = {"-1", "/proc/self/fd"};
  auto c = start(spec);
  ASSERT_TRUE(c);
  // ls itself holds one more: the folder it lists, on the lowest free number.
  EXPECT_EQ(read_stdout(*c), "0\n1\n2\n3\n");
  EXPECT_EQ(c->wait(), 0);
  other->kill();
  EXPECT_EQ(other->wait(), std::nullopt);  // ended by a signal
  ::close(stray);
}

TEST(Process, KillEndsARunningChildAndClosesItsOutput) {
  auto c = start(shell("echo started; exec sleep 30"));
  ASSERT_TRUE(c);
  char b[16];
  ASSERT_GT(c->read_stdout(b, sizeof b), 0);
  EXPECT_EQ(c->try_wait(), ChildState::running());
  c->kill();
  EXPECT_EQ(read_stdout(*c), "");
  EXPECT_EQ(c->wait(), std::nullopt);
  EXPECT_EQ(c->try_wait(), ChildState::ended_with(std::nullopt));
  c->kill();  // harmless once it has ended
}

// Started with a group of its own, the child is killed with what it started: nothing is
// left holding its output, so reading it ends at once.
TEST(Process, KillWithItsGroupEndsWhatTheChildStarted) {
  ProcessSpec spec = shell("sleep 600 & echo started; wait");
  spec.own_group = true;
  auto c = start(spec);
  ASSERT_TRUE(c);
  std::string said;
  char b[16];
  for (std::ptrdiff_t n; said.find('\n') == std::string::npos && (n = c->read_stdout(b, sizeof b)) > 0;) {
    said.append(b, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(said, "started\n");
  c->kill();
  EXPECT_EQ(read_stdout(*c), "");
  EXPECT_EQ(read_stderr(*c), "");
  EXPECT_EQ(c->wait(), std::nullopt);
  EXPECT_EQ(c->end_signal(), SIGKILL);
}

// try_wait alone, as the launch's early check uses it: a child ended by a signal has
// ended, without an exit code, and is told apart from one still running.
TEST(Process, TryWaitTellsAnEndWithoutCodeFromRunning) {
  struct Case {
    const char* script;
    ChildState end;
  };
  for (const Case& c : {Case{"exit 4", ChildState::ended_with(4)}, Case{"kill -KILL $$", ChildState::ended_with({})},
                        Case{"kill -TERM $$", ChildState::ended_with({})}}) {
    SCOPED_TRACE(c.script);
    auto child = start(shell(c.script));
    ASSERT_TRUE(child);
    // Waits for the end without reaping the child: try_wait must find it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->id()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(child->try_wait(), c.end);
    EXPECT_EQ(child->try_wait(), c.end);  // and stays so
    EXPECT_EQ(child->wait(), c.end.exit_code);
  }
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  auto c = start(shell("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 5"));
  ASSERT_TRUE(c);
  std::string err;
  std::thread t([&] { err = read_stderr(*c); });
  const std::string out = read_stdout(*c);
  t.join();
  EXPECT_EQ(out.size(), 1000000u);
  EXPECT_EQ(err.size(), 1000000u);
  EXPECT_EQ(c->wait(), 5);
}

TEST(Process, MissingProgramIsTheSystemsError) {
  for (const char* program : {"zorvanel-no-such-program", "/nonexistent/program", ""}) {
    ProcessSpec spec;
    spec.program = program;
    auto r = start_process(spec);
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)") << program;
  }
  test::TempDir dir;
  ProcessSpec spec;
  spec.program = "true";
  spec.working_dir = dir / "missing";
  EXPECT_FALSE(start_process(spec).ok());
}

TEST(Process, WaitFromSeveralThreadsAgrees) {
  auto c = start(shell("exit 9"));
  ASSERT_TRUE(c);
  std::optional<int> a, b;
  std::thread t1([&] { a = c->wait(); });
  std::thread t2([&] { b = c->wait(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);
}

}  // namespace
}  // namespace zorvanel::platform
