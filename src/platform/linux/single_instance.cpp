// The instance name is an abstract Unix socket: bound while the process lives, released
// by the kernel when it ends (however it ends), and invisible in the file system.
//
// A Windows name without a prefix lives in the namespace of one logon session, but the
// abstract socket namespace is the whole machine's. So the name is scoped to the user and
// the X display: the session that bring_window_to_front looks at. A launcher in another
// session then neither hides this session's own launcher nor is hidden by it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

// "name/uid/display", the display without its screen number (":1.0" and ":1" are one).
std::string session_scoped(std::string_view name) {
  std::string scoped(name);
  scoped += '/';
  scoped += std::to_string(::getuid());
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    std::string_view d(display);
    const auto colon = d.rfind(':');
    if (const auto dot = d.find('.', colon == std::string_view::npos ? 0 : colon); dot != std::string_view::npos) {
      d = d.substr(0, dot);
    }
    scoped += '/';
    scoped += d;
  }
  return scoped;
}

}  // namespace

InstanceName hold_instance_name(std::string_view name) {
  if (name.empty()) return InstanceName::Failed;
  const std::string scoped = session_scoped(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace.
  if (scoped.size() > sizeof(addr.sun_path) - 1) return InstanceName::Failed;
  std::memcpy(addr.sun_path + 1, scoped.data(), scoped.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceName::Failed;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + scoped.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EADDRINUSE ? InstanceName::AlreadyTaken : InstanceName::Failed;
  }
  // The descriptor is deliberately never closed: the name is held until the process ends.
  return InstanceName::Acquired;
}

}  // namespace zorvanel::platform
