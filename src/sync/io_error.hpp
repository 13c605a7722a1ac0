// The system's text after a failed file-stream operation. Streams do not always leave errno
// set; then the failure is reported as an I/O error.
#pragma once

#include <cerrno>
#include <string>

#include "base/fs.hpp"

namespace zorvanel::sync {

inline std::string stream_error_text() {
  if (errno == 0) errno = EIO;
  return fs::errno_text();
}

}  // namespace zorvanel::sync
