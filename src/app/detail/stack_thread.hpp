// Runs work on a one-shot thread with a stack of a given size and waits for it.
#pragma once

#include <cstddef>
#include <functional>

namespace zorvanel {

// The stack of the thread that builds the application configuration: 8 MiB.
inline constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_bytes` and joins it; an exception
// thrown by `work` is rethrown here. False when the thread could not be created (then
// `work` has not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace zorvanel
