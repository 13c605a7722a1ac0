#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "support/in_child.hpp"

namespace zorvanel::platform {
namespace {

std::string unique_name(const char* what) {
  return std::string("zorvanel-test-") + what + "-" + std::to_string(::getpid());
}

using test::in_child;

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

// Sets DISPLAY for the life of the object (unset when `value` is null).
class DisplayAs {
 public:
  explicit DisplayAs(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    set(value);
  }
  ~DisplayAs() { set(saved_ ? saved_->c_str() : nullptr); }
  DisplayAs(const DisplayAs&) = delete;
  DisplayAs& operator=(const DisplayAs&) = delete;

 private:
  static void set(const char* value) {
    if (value) {
      ::setenv("DISPLAY", value, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  std::optional<std::string> saved_;
};

TEST(SingleInstance, TheNameBelongsToOneXDisplayAndOneUser) {
  const std::string name = unique_name("session");
  const DisplayAs first(":71");
  ASSERT_EQ(hold_instance_name(name), InstanceName::Acquired);
  // The same display, with or without its screen number: taken.
  for (const char* same : {":71", ":71.0"}) {
    EXPECT_EQ(in_child([&] {
                ::setenv("DISPLAY", same, 1);
                return hold_instance_name(name) == InstanceName::AlreadyTaken ? 0 : 1;
              }),
              0)
        << same;
  }
  // A launcher on another display, without one, or of another user does not see it.
  EXPECT_EQ(in_child([&] {
              ::setenv("DISPLAY", ":72", 1);
              return hold_instance_name(name) == InstanceName::Acquired ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child([&] {
              ::unsetenv("DISPLAY");
              return hold_instance_name(name) == InstanceName::Acquired ? 0 : 1;
            }),
            0);
  if (::getuid() == 0) {
    EXPECT_EQ(in_child([&] {
                if (::setuid(65534) != 0) return 2;
                return hold_instance_name(name) == InstanceName::Acquired ? 0 : 1;
              }),
              0);
  }
}

TEST(SingleInstance, UnusableNamesFail) {
  EXPECT_EQ(hold_instance_name(""), InstanceName::Failed);
  EXPECT_EQ(hold_instance_name(std::string(200, 'x')), InstanceName::Failed);
}

}  // namespace
}  // namespace zorvanel::platform
