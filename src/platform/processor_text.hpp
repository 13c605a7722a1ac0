// How the processor's identification becomes the text of the device fingerprint: plain
// text work, kept apart from the instruction so that every build checks it.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace zorvanel::platform {

// Vendor ":" family ":" model ":" stepping, the numbers in decimal; a vendor that is not
// valid UTF-8 is "InvalidVendorString", and without leaf 1 the three numbers are 0.
std::string processor_text(const CpuIdentification& cpu);

}  // namespace zorvanel::platform
