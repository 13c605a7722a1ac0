// The launcher's log records. Every module logs through a Logger named after it: the
// record's target is "zorvanel_launcher_lib::<module>", or "zorvanel_launcher_lib" for
// records made at the library's top level. Records have a level, a message and named
// fields; the log goes to standard output only (see log_setup.hpp for the set-up).
//
// spdlog has no fields of its own: they are written after the message, one blank before
// each, as name=value. Texts are quoted with escapes, numbers and booleans written as
// they are, floats always with a fraction ("5.0"), and Field::debug values verbatim:
//
//   static const zorvanel::log::Logger kLog{"sync"};
//   kLog.info("mods checked", {{"stage", "mods"}, {"percent", 5.0f}});
//   // ... INFO zorvanel_launcher_lib::sync: mods checked stage="mods" percent=5.0
//
// Loggers are cheap to copy and safe to use from any thread, also before the logging
// set-up has run (records made before it are dropped).
#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zorvanel::log {

// The library's top-level target; module targets are this + "::" + the module name.
inline constexpr std::string_view kLibraryTarget = "zorvanel_launcher_lib";

enum class Level { Trace, Debug, Info, Warn, Error };

// One named value of a record.
class Field {
 public:
  Field(std::string_view name, std::string_view text);
  Field(std::string_view name, const char* text) : Field(name, std::string_view(text)) {}
  Field(std::string_view name, const std::string& text) : Field(name, std::string_view(text)) {}
  Field(std::string_view name, bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Field(std::string_view name, T value)
      : name_(name), value_(std::to_string(value)) {}
  Field(std::string_view name, float value);
  Field(std::string_view name, double value);

  // A value written exactly as given, e.g. a record's debug form.
  static Field debug(std::string_view name, std::string rendered);

  std::string_view name() const { return name_; }
  const std::string& value() const { return value_; }

 private:
  Field(std::string_view name, std::string rendered, int) : name_(name), value_(std::move(rendered)) {}
  std::string_view name_;
  std::string value_;
};

using Fields = std::initializer_list<Field>;

class Logger {
 public:
  // The logger of a module: target "zorvanel_launcher_lib::<module>"; an empty module
  // gives the top-level target "zorvanel_launcher_lib".
  explicit Logger(std::string_view module);
  // A logger with exactly this target (e.g. "child" for the game's own output).
  static Logger for_target(std::string_view target);

  const std::string& target() const;
  bool enabled(Level level) const;

  void log(Level level, std::string_view message, Fields fields = {}) const;
  void error(std::string_view message, Fields fields = {}) const { log(Level::Error, message, fields); }
  void warn(std::string_view message, Fields fields = {}) const { log(Level::Warn, message, fields); }
  void info(std::string_view message, Fields fields = {}) const { log(Level::Info, message, fields); }
  void debug(std::string_view message, Fields fields = {}) const { log(Level::Debug, message, fields); }
  void trace(std::string_view message, Fields fields = {}) const { log(Level::Trace, message, fields); }

 private:
  struct FromTarget {};
  Logger(FromTarget, std::string_view target);
  std::shared_ptr<spdlog::logger> impl_;
};

// The top-level logger, target "zorvanel_launcher_lib".
const Logger& top();

// A text in the quoted form fields use: "..." with \" \\ \n \r \t and \u{..} escapes.
std::string quoted(std::string_view text);

// The message followed by its fields, as the record's text.
std::string with_fields(std::string_view message, Fields fields);

}  // namespace zorvanel::log
