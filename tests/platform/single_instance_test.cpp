#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

std::string unique_name(const char* what) {
  return std::string("zorvanel-test-") + what + "-" + std::to_string(::getpid());
}

// Runs `fn` in a forked child and answers its exit code.
template <class F>
int in_child(F fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, NameIsTakenForOtherProcessesWhileHeld) {
  const std::string name = unique_name("held");
  // Before anyone holds it, a second process can take the name (and frees it on exit).
  EXPECT_EQ(in_child([&] { return hold_instance_name(name) == InstanceName::Acquired ? 0 : 1; }), 0);
  ASSERT_EQ(hold_instance_name(name), InstanceName::Acquired);
  EXPECT_EQ(in_child([&] { return hold_instance_name(name) == InstanceName::AlreadyTaken ? 0 : 1; }), 0);
  EXPECT_EQ(hold_instance_name(name), InstanceName::AlreadyTaken);
  // Another name stays free.
  EXPECT_EQ(hold_instance_name(unique_name("other")), InstanceName::Acquired);
}

TEST(SingleInstance, ChildProcessesDoNotInheritTheName) {
  const std::string name = unique_name("inherit");
  // The holder starts a long-lived program and ends; the name must be free again.
  const int code = in_child([&] {
    if (hold_instance_name(name) != InstanceName::Acquired) return 1;
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) return 2;
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);  // keep the test's output free of it
      ::execlp("sleep", "sleep", "5", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_done[1]);
    char c;
    while (::read(exec_done[0], &c, 1) > 0) {
    }  // end of stream: the program has replaced the forked copy
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(hold_instance_name(name), InstanceName::Acquired);
}

TEST(SingleInstance, UnusableNamesFail) {
  EXPECT_EQ(hold_instance_name(""), InstanceName::Failed);
  EXPECT_EQ(hold_instance_name(std::string(200, 'x')), InstanceName::Failed);
}

}  // namespace
}  // namespace zorvanel::platform
