#include "app/detail/single_instance.hpp"

#include "platform/platform.hpp"

namespace zorvanel {

bool acquire_single_instance() {
  if (platform::hold_instance_name(kInstanceName) != platform::InstanceName::AlreadyTaken) return true;
  return !platform::bring_window_to_front(kMainWindowTitle);
}

}  // namespace zorvanel
