#pragma once

namespace zorvanel {

// The launcher's start: logging, single instance, configuration, shell and event loop.
// Ends the process; never returns.
[[noreturn]] void run();

}  // namespace zorvanel
