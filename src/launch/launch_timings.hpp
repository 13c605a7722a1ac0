// The waits of a launch, from the game's start to its ticket refresh; tests shorten them.
#pragma once

#include <chrono>

namespace zorvanel::launch {

// The ticket refresh: from the end of one cycle to the start of the next.
inline constexpr std::chrono::seconds kTicketRefreshPeriod{60};

struct LaunchTimings {
  // After the start: a game that has ended by then failed to start.
  std::chrono::steady_clock::duration early_exit_check = std::chrono::seconds(2);
  // After an early exit: room for the game's last lines to reach the log panel before the
  // message that points to them.
  std::chrono::steady_clock::duration last_lines_grace = std::chrono::milliseconds(300);
  std::chrono::steady_clock::duration ticket_refresh_period = kTicketRefreshPeriod;
};

}  // namespace zorvanel::launch
