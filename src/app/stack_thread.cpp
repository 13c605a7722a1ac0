/*
 * Runs a callable on a pthread with a chosen stack size and joins it, carrying any exception back
 * to the caller through Job.
 */
#include "app/detail/stack_thread.hpp"

#include <exception>

#include <pthread.h>

namespace zorvanel {
namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    // No exception may leave the thread function; the caller rethrows the saved one after
    // pthread_join.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Job job{&work, nullptr};
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, trampoline, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace zorvanel
