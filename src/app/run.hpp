#pragma once

#include <functional>

namespace zorvanel {

struct Context;

// The launcher's start: logging, single instance, configuration, shell and event loop.
// Ends the process; never returns.
[[noreturn]] void run();

// The same for a test build of the launcher: `adjust` changes the context (server URLs,
// keys, a test CA to trust) once its build settings are in place and before anything
// uses it. Release builds call run(), which adjusts nothing.
[[noreturn]] void run_with(const std::function<void(Context&)>& adjust);

}  // namespace zorvanel
