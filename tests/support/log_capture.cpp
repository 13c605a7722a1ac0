/*
 * Collects log records in memory for test assertions. The constructor installs the parsed filter
 * and adds a sink, and the destructor undoes both. The sink turns each spdlog message into a
 * LogRecord and wakes waiters. Queries work on a copy taken under the sink's lock, so logging can
 * go on during a check.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <stdexcept>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

namespace zorvanel::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<LogRecord> records;
  std::condition_variable added;

  // The done test runs under the same mutex that base_sink holds while calling sink_it_. So it
  // sees whole records only, and it runs again after each one added. At the time-out, the last
  // result of done is returned.
  bool wait_until(const std::function<bool(const std::vector<LogRecord>&)>& done, std::chrono::milliseconds guard) {
    std::unique_lock lock(mutex_);
    return added.wait_for(lock, guard, [&] { return done(records); });
  }

  std::vector<LogRecord> copy() {
    std::lock_guard lock(mutex_);
    return records;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Levels not listed, such as err and critical, are recorded as Error.
    log::Level level = log::Level::Error;
    switch (msg.level) {
      case spdlog::level::trace: level = log::Level::Trace; break;
      case spdlog::level::debug: level = log::Level::Debug; break;
      case spdlog::level::info: level = log::Level::Info; break;
      case spdlog::level::warn: level = log::Level::Warn; break;
      default: break;
    }
    records.push_back(LogRecord{std::string(msg.logger_name.data(), msg.logger_name.size()), level,
                                std::string(msg.payload.data(), msg.payload.size())});
    // This is called with base_sink's mutex_ held, so waiters wake only after the push is
    // complete.
    added.notify_all();
  }
  void flush_() override {}
};

// The filter in force is saved before set_filter changes it, so the destructor can restore it.
LogCapture::LogCapture(std::string_view filter) : sink_(std::make_shared<Sink>()), previous_(log::current_filter()) {
  auto f = log::Filter::parse(filter);
  // Throwing here leaves nothing installed: the filter and the output have not been touched yet.
  if (!f) throw std::invalid_argument("LogCapture: bad filter");
  log::set_filter(*f);
  log::add_output(sink_);
}

LogCapture::~LogCapture() {
  // The sink is removed first, so no record is captured under the restored filter.
  log::remove_output(sink_);
  log::set_filter(previous_);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->copy(); }

// A match anywhere in the text counts; an empty `text` matches every record.
std::vector<LogRecord> LogCapture::containing(std::string_view text) const {
  std::vector<LogRecord> out;
  for (auto& r : sink_->copy())
    if (r.message.find(text) != std::string::npos) out.push_back(r);
  return out;
}

std::vector<LogRecord> LogCapture::starting(log::Level level, std::string_view prefix) const {
  std::vector<LogRecord> out;
  for (auto& r : sink_->copy())
    if (r.level == level && std::string_view(r.message).starts_with(prefix)) out.push_back(r);
  return out;
}

bool LogCapture::wait_for(std::string_view text, std::chrono::milliseconds guard) const {
  return sink_->wait_until(
      [&](const std::vector<LogRecord>& records) {
        return std::any_of(records.begin(), records.end(),
                           [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; });
      },
      guard);
}

bool LogCapture::wait_for_starting(log::Level level, std::string_view prefix, std::size_t count,
                                   std::chrono::milliseconds guard) const {
  return sink_->wait_until(
      [&](const std::vector<LogRecord>& records) {
        // The count runs over every record kept, including ones from before the call. For example,
        // `count` 2 with one matching record already present waits for one more.
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
                 return r.level == level && std::string_view(r.message).starts_with(prefix);
               })) >= count;
      },
      guard);
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace zorvanel::test
