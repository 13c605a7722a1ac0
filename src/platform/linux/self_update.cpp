// The Linux form of the self-update facts: the package key names the machine
// ("linux-x86_64"), the swap script is a POSIX shell script run by /bin/sh, and the feed's
// top-level package (the Windows one) is never taken.
#include <sys/utsname.h>

#include "platform/platform.hpp"

namespace zorvanel::platform {

SelfUpdateHost self_update_host() {
  utsname name{};
  const std::string machine = ::uname(&name) == 0 ? std::string(name.machine) : std::string("x86_64");
  return SelfUpdateHost{"linux-" + machine, SwapScriptKind::PosixShell, "/bin/sh", false};
}

}  // namespace zorvanel::platform
