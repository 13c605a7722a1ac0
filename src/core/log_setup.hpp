// Set-up of the process-wide log: the level filter, the output to standard output and
// its colour. run() installs it once at start; tests replace the output with a capture.
//
// Level filter directives (the SPDLOG_LEVEL variable): comma-separated items, each either
// a level ("debug") that applies to every target, or target=level
// ("zorvanel_launcher_lib::launch=trace") that applies to that target and the targets
// below it ("a=..." covers "a::b"); the most specific item wins. Levels: trace, debug,
// info, warn (warning), error (err, critical), off; letter case does not matter. A
// text that is not entirely made of such items is not used: the filter is then "info".
//
// Line layout: UTC time, level, target, message and fields:
//   2024-05-01T12:00:00.123456Z  INFO zorvanel_launcher_lib: launcher dirs ready dirs=...
// Colour codes mark the level unless NO_COLOR holds a non-empty value; they are written
// also when standard output is not a terminal.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "result/result.hpp"

namespace spdlog::sinks {
class sink;
}

namespace zorvanel::log {

enum class Threshold { Trace, Debug, Info, Warn, Error, Off };

class Filter {
 public:
  // The single directive "info".
  Filter() = default;
  // nullopt when the text is not a valid directive list (an empty text is not).
  static std::optional<Filter> parse(std::string_view directives);
  // The filter of the SPDLOG_LEVEL value; unset (nullptr) or not parseable: "info".
  static Filter from_env_value(const char* value);

  Threshold threshold_for(std::string_view target) const;
  bool allows(std::string_view target, Level level) const;

 private:
  Threshold fallback_ = Threshold::Info;
  std::vector<std::pair<std::string, Threshold>> by_target_;
};

struct Options {
  Filter filter;
  bool colour = true;
};

// Reads SPDLOG_LEVEL and NO_COLOR.
Options options_from_environment();

// The console output used by install(): one line per record, coloured or not.
std::shared_ptr<spdlog::sinks::sink> make_console_output(std::FILE* target, bool colour);

// Installs the standard-output log as the process-wide logger (also as spdlog's default
// logger). Fails when a log has already been installed.
Status install(const Options& options);

// For tests: the filter in force, and the extra outputs that see every record passing
// it (added beside standard output, or alone when nothing is installed).
Filter current_filter();
void set_filter(const Filter& filter);
void add_output(std::shared_ptr<spdlog::sinks::sink> output);
void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output);

}  // namespace zorvanel::log
