// The Linux form's lock files between processes: a lock held in another process counts as
// held, and the file of an owner killed before it let go as unheld.
#include "platform/lock_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace zorvanel::platform {
namespace {

TEST(LockFiles, HeldByAnotherProcessUntilItIsKilled) {
  test::TempDir dir{"zorvanel-lock-file"};
  const auto path = dir / "work.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = HeldLockFile::create(path);
    const char said = lock.ok() ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    ::pause();  // held until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(said, 'y');
  EXPECT_EQ(lock_file_state(path, true), LockFileState::Held);
  EXPECT_FALSE(HeldLockFile::create(path).ok());

  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(lock_file_state(path), LockFileState::Unheld);
  EXPECT_EQ(lock_file_state(path, true), LockFileState::Unheld);
  EXPECT_EQ(lock_file_state(path), LockFileState::Missing);
  EXPECT_TRUE(HeldLockFile::create(path).ok());
}

}  // namespace
}  // namespace zorvanel::platform
