// POSIX only: a piece of a test run in a forked child process, for what must be seen from
// another process (a name or a lock held by this one).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace zorvanel::test {

// Runs `fn` in a forked child and answers its exit code (-1 when it did not exit).
template <class F>
int in_child(F fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zorvanel::test
