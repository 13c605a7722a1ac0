/*
 * Fills a buffer from getrandom, looping over short reads until every byte is written.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace zorvanel::platform {

bool system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // Interruption is retried; any other error returns false with the buffer partly filled.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zorvanel::platform
