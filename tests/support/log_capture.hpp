// Captures the launcher's log records for assertions. While a LogCapture lives, every
// record that passes its filter (by default everything, trace included) is kept with
// its target, level and text; the filter in force before is restored at the end.
// The text is the message followed by its fields (see app/log.hpp):
//   launcher dirs ready dirs=Paths { ... }
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/log_setup.hpp"

namespace zorvanel::test {

struct LogRecord {
  std::string target;  // e.g. "zorvanel_launcher_lib::sync"
  log::Level level = log::Level::Info;
  std::string message;  // message and fields
};

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records whose text contains `text` (any target and level).
  std::vector<LogRecord> containing(std::string_view text) const;
  // Records of this level whose text starts with `prefix`.
  std::vector<LogRecord> starting(log::Level level, std::string_view prefix) const;
  // Waits until a record contains `text` (guard time-out); false when none came.
  bool wait_for(std::string_view text, std::chrono::milliseconds guard = std::chrono::seconds(20)) const;
  // Waits until `count` records of this level start with `prefix` (guard time-out); false when
  // fewer came.
  bool wait_for_starting(log::Level level, std::string_view prefix, std::size_t count,
                         std::chrono::milliseconds guard = std::chrono::seconds(20)) const;
  void clear();

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
  log::Filter previous_;
};

}  // namespace zorvanel::test
