// The instance name is an abstract Unix socket: bound while the process lives, released
// by the kernel when it ends (however it ends), and invisible in the file system.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace zorvanel::platform {

InstanceName hold_instance_name(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace.
  if (name.empty() || name.size() > sizeof(addr.sun_path) - 1) return InstanceName::Failed;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceName::Failed;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EADDRINUSE ? InstanceName::AlreadyTaken : InstanceName::Failed;
  }
  // The descriptor is deliberately never closed: the name is held until the process ends.
  return InstanceName::Acquired;
}

}  // namespace zorvanel::platform
