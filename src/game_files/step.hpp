// What the header of a game-preparation step declares its step with: the asynchronous
// operation and its result, and the launcher's context and the channel's folders, which
// the step is given.
#pragma once

#include <asio/awaitable.hpp>

#include "result/result.hpp"

namespace zorvanel {
struct Context;
struct Paths;
}  // namespace zorvanel
