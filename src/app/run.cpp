#include "app/run.hpp"

#include <cstdlib>
#include <cstdio>

#include "app/build_settings.hpp"

namespace zorvanel {

[[noreturn]] void run() {
  std::printf("Zorvanel Launcher %s\n", release_build_settings().version.c_str());
  std::exit(0);
}

}  // namespace zorvanel
