/*
 * Checks run_on_thread_with_stack, which runs a function on a different thread whose stack is at
 * least the 8 MiB configuration size. The values the function sets are read only after the call
 * returns. An exception thrown inside the function reaches the caller.
 */
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/detail/stack_thread.hpp"

namespace zorvanel {
namespace {

TEST(ConfigurationThread, RunsOnAnEightMiBStackAndIsJoined) {
  std::size_t stack = 0;
  bool same_thread = true;
  const pthread_t caller = pthread_self();
  ASSERT_TRUE(run_on_thread_with_stack(kConfigurationStackBytes, [&] {
#ifdef _WIN32
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // The stack's size is the span between its low and high limits.
    stack = static_cast<std::size_t>(high - low);
#else
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
#endif
    same_thread = pthread_equal(caller, pthread_self()) != 0;
  }));
  EXPECT_EQ(kConfigurationStackBytes, 8388608u);
  EXPECT_GE(stack, kConfigurationStackBytes);
  EXPECT_FALSE(same_thread);
  // The exception thrown on the other thread comes out of the call itself.
  EXPECT_THROW(run_on_thread_with_stack(kConfigurationStackBytes, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace zorvanel
