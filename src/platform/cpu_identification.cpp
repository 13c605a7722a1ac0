// The processor identification instruction is the same on every x86 system, so one form
// serves both builds. Other processors report nothing (all zero).
#include "platform/platform.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zorvanel::platform {

CpuIdentification cpu_identification() {
  CpuIdentification id;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  id.max_basic_leaf = a;
  id.vendor_regs = {b, d, c};
  if (a >= 1) {
    __cpuid(1, a, b, c, d);
    id.leaf1_eax = a;
  }
#endif
  return id;
}

}  // namespace zorvanel::platform
