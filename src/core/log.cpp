/*
 * Routes every Logger through one process-wide hub: each target gets a single spdlog logger, made
 * on first request, whose level comes from the hub's filter, and all of them write into one
 * distribution sink. install() hangs a console sink with the UTC line layout below that sink,
 * set_filter() re-levels every logger already made, and add_output/remove_output attach or detach
 * captures. Records are turned into text before spdlog sees them: fields are appended to the
 * message as name=value, texts quoted with escapes.
 */
#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
// The sink's definitions: the compiled spdlog of a Windows build instantiates only its own
// console sink, and the launcher writes ANSI colours on every system.
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "core/log_setup.hpp"

namespace zorvanel::log {
namespace {

// Off and any value outside the enum map to spdlog's off level, at which a logger passes no
// record.
spdlog::level::level_enum to_spdlog(Threshold t) {
  switch (t) {
    case Threshold::Trace: return spdlog::level::trace;
    case Threshold::Debug: return spdlog::level::debug;
    case Threshold::Info: return spdlog::level::info;
    case Threshold::Warn: return spdlog::level::warn;
    case Threshold::Error: return spdlog::level::err;
    case Threshold::Off: break;
  }
  return spdlog::level::off;
}

// Error and any value outside the enum map to err.
spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: break;
  }
  return spdlog::level::err;
}

// All loggers write into one distribution sink; installing the log or a test capture
// changes what hangs below it, never the loggers themselves.
struct Hub {
  // Guards filter, loggers and installed; dist locks itself, being the _mt sink.
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  Filter filter;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool installed = false;

  // Under the lock, so two threads asking for the same new target get the same logger; the
  // transparent comparator lets a string_view look up the map. A new logger takes its level from
  // the filter in force at that moment.
  std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(mu);
    auto it = loggers.find(target);
    if (it != loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), dist);
    logger->set_level(to_spdlog(filter.threshold_for(target)));
    loggers.emplace(std::string(target), logger);
    return logger;
  }
};

// Never destroyed, so that records made while the process ends still find it.
Hub& hub() {
  static Hub* h = new Hub;
  return *h;
}

// The level as a right-aligned word of five letters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // Any level other than the four named ones, critical included, prints as ERROR; the padded "
  // INFO" and " WARN" keep every word five wide so the targets line up.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view word;
    switch (msg.level) {
      case spdlog::level::trace: word = "TRACE"; break;
      case spdlog::level::debug: word = "DEBUG"; break;
      case spdlog::level::info: word = " INFO"; break;
      case spdlog::level::warn: word = " WARN"; break;
      default: word = "ERROR"; break;
    }
    dest.append(word.data(), word.data() + word.size());
  }
  // The flag holds no state, so a clone is a fresh instance.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, std::string("\n"));
  // %^ and %$ bound the coloured range to the level word alone; %* is LevelFlag, %f the
  // microseconds, %n the target and %v the message with its fields.
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return f;
}

std::optional<Threshold> parse_threshold(std::string_view word) {
  std::string w;
  // Lower-cases ASCII letters only, so "INFO" and "Info" both match; other bytes pass unchanged
  // and fail every comparison below.
  for (char c : word) w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (w == "trace") return Threshold::Trace;
  if (w == "debug") return Threshold::Debug;
  if (w == "info") return Threshold::Info;
  if (w == "warn" || w == "warning") return Threshold::Warn;
  if (w == "error" || w == "err" || w == "critical") return Threshold::Error;
  if (w == "off") return Threshold::Off;
  // An unknown word makes Filter::parse reject the whole directive list.
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Puts Level on the Threshold scale so allows() can compare the two; Error and out-of-range values
// map to Error.
Threshold rank(Level l) {
  switch (l) {
    case Level::Trace: return Threshold::Trace;
    case Level::Debug: return Threshold::Debug;
    case Level::Info: return Threshold::Info;
    case Level::Warn: return Threshold::Warn;
    case Level::Error: break;
  }
  return Threshold::Error;
}

// fmt's "{}" writes a whole float such as 5.0f as "5", so ".0" is added when the text holds only
// digits and minus signs: 5.0f gives "5.0", -3.0 gives "-3.0", while "2.5", "1e+20", "inf" and
// "nan" stay as they are.
std::string float_text(std::string text) {
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// ---- Fields and loggers -------------------------------------------------------------------

Field::Field(std::string_view name, std::string_view text) : name_(name), value_(quoted(text)) {}
Field::Field(std::string_view name, bool value) : name_(name), value_(value ? "true" : "false") {}
Field::Field(std::string_view name, float value) : name_(name), value_(float_text(fmt::format("{}", value))) {}
Field::Field(std::string_view name, double value) : name_(name), value_(float_text(fmt::format("{}", value))) {}
// Uses the private tagged constructor, so the text is stored without quotes or escapes.
Field Field::debug(std::string_view name, std::string rendered) { return Field(name, std::move(rendered), 0); }

// The module "sync" gives the target "zorvanel_launcher_lib::sync"; an empty module gives the bare
// library target.
Logger::Logger(std::string_view module)
    : impl_(hub().get(module.empty() ? std::string(kLibraryTarget)
                                     : std::string(kLibraryTarget) + "::" + std::string(module))) {}

// Two Loggers with the same target share one spdlog logger through the hub.
Logger::Logger(FromTarget, std::string_view target) : impl_(hub().get(target)) {}

Logger Logger::for_target(std::string_view target) { return Logger(FromTarget{}, target); }

const std::string& Logger::target() const { return impl_->name(); }

bool Logger::enabled(Level level) const { return impl_->should_log(to_spdlog(level)); }

void Logger::log(Level level, std::string_view message, Fields fields) const {
  const auto lvl = to_spdlog(level);
  // The level is checked first so that records the filter drops never have their fields joined.
  if (!impl_->should_log(lvl)) return;
  const std::string text = with_fields(message, fields);
  // Passed as a plain string view, so braces in the message or fields are written as they are
  // rather than read as a format string.
  impl_->log(lvl, spdlog::string_view_t(text.data(), text.size()));
}

const Logger& top() {
  // Made once and never destroyed, like the hub, so records made while the process ends still have
  // it.
  static const Logger* logger = new Logger("");
  return *logger;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned char so that UTF-8 bytes of 0x80 and above compare above 0x20 and are copied
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// No fields leave the message unchanged; each field adds " name=value".
std::string with_fields(std::string_view message, Fields fields) {
  std::string text(message);
  for (const Field& f : fields) {
    text += ' ';
    text += f.name();
    text += '=';
    text += f.value();
  }
  return text;
}

// ---- Filter ---------------------------------------------------------------------------------

std::optional<Filter> Filter::parse(std::string_view directives) {
  // "warn, zorvanel_launcher_lib::launch = trace" gives the fallback Warn and one target item.
  // Blank items (",," or a trailing comma) are skipped, a later bare level replaces an earlier
  // one, and a text with no items at all (say "" or " , ") is rejected.
  Filter filter;
  bool any = false;
  while (true) {
    const std::size_t comma = directives.find(',');
    // On the last item comma is npos, and substr then takes the rest of the text.
    const std::string_view item = trim_blanks(directives.substr(0, comma));
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto t = parse_threshold(item);
        if (!t) return std::nullopt;
        filter.fallback_ = *t;
      } else {
        const std::string_view target = trim_blanks(item.substr(0, eq));
        auto t = parse_threshold(trim_blanks(item.substr(eq + 1)));
        // "=debug" and "a=" are rejected, and with them the whole list.
        if (target.empty() || !t) return std::nullopt;
        filter.by_target_.emplace_back(std::string(target), *t);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

Filter Filter::from_env_value(const char* value) {
  if (value == nullptr) return Filter{};
  return parse(value).value_or(Filter{});
}

// The longest key that equals the target or is followed in it by "::" wins; with a=warn and
// a::b=trace, "a::b::c" gets trace, "a::x" warn, and "ab" or "a:b" the fallback.
Threshold Filter::threshold_for(std::string_view target) const {
  Threshold found = fallback_;
  std::size_t best = 0;
  for (const auto& [key, threshold] : by_target_) {
    const bool covers = target == key || (target.size() > key.size() + 1 && target.starts_with(key) &&
                                          target.substr(key.size(), 2) == "::");
    // Later items of the same length win, like later bare levels do.
    if (covers && key.size() >= best) {
      best = key.size();
      found = threshold;
    }
  }
  return found;
}

bool Filter::allows(std::string_view target, Level level) const {
  const Threshold t = threshold_for(target);
  // Off passes no level, Error included.
  return t != Threshold::Off && rank(level) >= t;
}

// ---- Set-up ---------------------------------------------------------------------------------

Options options_from_environment() {
  Options o;
  o.filter = Filter::from_env_value(std::getenv("SPDLOG_LEVEL"));
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR keeps the colours; only a non-empty value turns them off.
  o.colour = no_colour == nullptr || *no_colour == '\0';
  return o;
}

std::shared_ptr<spdlog::sinks::sink> make_console_output(std::FILE* target, bool colour) {
  // The colour mode is always or never, never automatic, so whether the stream is a terminal does
  // not matter.
  auto out = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      target, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  out->set_formatter(line_formatter());
  return out;
}

Status install(const Options& options) {
  Hub& h = hub();
  std::shared_ptr<spdlog::sinks::sink> out;
  // Building the sink may throw; the failure is returned before installed is set, so a later
  // install() can still succeed.
  try {
    out = make_console_output(stdout, options.colour);
  } catch (const std::exception& e) {
    return fail(std::string("could not set up the log output: ") + e.what());
  }
  {
    std::lock_guard lock(h.mu);
    if (h.installed) return fail("a process-wide log is already installed");
    h.installed = true;
  }
  // Called after the block above releases mu, since set_filter takes the same non-recursive mutex
  // itself.
  set_filter(options.filter);
  add_output(out);
  // spdlog's default logger becomes the top-level target's logger, so direct spdlog calls land in
  // the same sink under the same filter.
  spdlog::set_default_logger(hub().get(kLibraryTarget));
  return {};
}

Filter current_filter() {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return h.filter;
}

void set_filter(const Filter& filter) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  h.filter = filter;
  // Loggers made later take the filter in Hub::get.
  for (auto& [target, logger] : h.loggers) logger->set_level(to_spdlog(filter.threshold_for(target)));
}

// Not under mu; outputs added before install() also receive records.
void add_output(std::shared_ptr<spdlog::sinks::sink> output) { hub().dist->add_sink(std::move(output)); }

// The output is found by its pointer, so the caller must pass the same shared_ptr it added.
void remove_output(const std::shared_ptr<spdlog::sinks::sink>& output) { hub().dist->remove_sink(output); }

}  // namespace zorvanel::log
