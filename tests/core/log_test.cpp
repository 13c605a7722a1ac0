/*
 * Tests the logging core. Filter turns an environment-style directive string into per-target
 * thresholds, and Logger builds targets under the zorvanel_launcher_lib prefix. with_fields
 * appends key=value pairs to messages, and console outputs registered with add_output write each
 * record as one line. LogCapture sets a filter for its lifetime and restores the previous one when
 * it ends, so captures can nest.
 */
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/log_setup.hpp"
#include "support/log_capture.hpp"

namespace zorvanel {
namespace {

using log::Filter;
using log::Level;
using log::Threshold;

TEST(LogFilter, DirectivesAndTheirFallback) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* target;
    Threshold expected;
  };
  // A bare level sets the default, level names ignore case, and "warning" means Warn. If any item
  // fails to parse, the whole string is rejected and Info applies; this holds for empty names,
  // empty levels and empty items.
  const Case cases[] = {
      {nullptr, "zorvanel_launcher_lib", Threshold::Info},
      {"", "zorvanel_launcher_lib", Threshold::Info},
      {"debug", "zorvanel_launcher_lib::sync", Threshold::Debug},
      {"WARN", "child", Threshold::Warn},
      {"warning", "child", Threshold::Warn},
      {"off", "zorvanel_launcher_lib", Threshold::Off},
      // not parseable as a whole: "info"
      {"verbose", "zorvanel_launcher_lib", Threshold::Info},
      {"debug,loud", "zorvanel_launcher_lib", Threshold::Info},
      {"=debug", "zorvanel_launcher_lib", Threshold::Info},
      {"zorvanel_launcher_lib=", "zorvanel_launcher_lib", Threshold::Info},
      {",,", "zorvanel_launcher_lib", Threshold::Info},
      // a target item covers its sub-targets, the most specific wins
      {"error,zorvanel_launcher_lib=debug", "zorvanel_launcher_lib::launch", Threshold::Debug},
      {"error,zorvanel_launcher_lib=debug", "child", Threshold::Error},
      {"zorvanel_launcher_lib=debug,zorvanel_launcher_lib::launch=trace", "zorvanel_launcher_lib::launch",
       Threshold::Trace},
      {"zorvanel_launcher_lib::launch=trace,zorvanel_launcher_lib=error", "zorvanel_launcher_lib::launch",
       Threshold::Trace},
      {"zorvanel_launcher_lib::launch=trace", "zorvanel_launcher_lib::launcher", Threshold::Info},
      {" trace , child = off ", "child", Threshold::Off},
  };
  for (const Case& c : cases) {
    // For example, with "error,zorvanel_launcher_lib=debug" the target ::launch matches the lib
    // item and gets Debug, while "child" matches no item and falls back to Error. The most
    // specific target wins whatever the item order. "::launch" does not cover "::launcher" because
    // matching goes by whole path segments, and spaces around items and "=" are trimmed.
    const Filter f = Filter::from_env_value(c.env);
    EXPECT_EQ(f.threshold_for(c.target), c.expected) << (c.env ? c.env : "(unset)") << " / " << c.target;
  }
}

TEST(LogFilter, InfoPassesInfoWarnAndErrorOnly) {
  // A default-constructed Filter applies Info to every target.
  const Filter f;
  EXPECT_TRUE(f.allows("zorvanel_launcher_lib", Level::Error));
  EXPECT_TRUE(f.allows("zorvanel_launcher_lib", Level::Warn));
  EXPECT_TRUE(f.allows("zorvanel_launcher_lib", Level::Info));
  EXPECT_FALSE(f.allows("zorvanel_launcher_lib", Level::Debug));
  // With the Off threshold nothing passes, not even Error.
  EXPECT_FALSE(Filter::parse("off")->allows("x", Level::Error));
}

TEST(LogFields, WrittenAfterTheMessage) {
  // Strings are quoted, floats keep at least one decimal (5.0), ints and doubles are plain, and
  // bools are written as true or false.
  EXPECT_EQ(log::with_fields("Checking", {{"stage", "mods"}, {"percent", 5.0f}}),
            "Checking stage=\"mods\" percent=5.0");
  EXPECT_EQ(log::with_fields("m", {{"percent", 91.3f}, {"n", -1}, {"ok", true}, {"d", 0.5}}),
            "m percent=91.3 n=-1 ok=true d=0.5");
  // Field::debug writes its text raw, without quotes or escaping.
  EXPECT_EQ(log::with_fields("m", {log::Field::debug("dirs", "Paths { a: 1 }")}), "m dirs=Paths { a: 1 }");
  EXPECT_EQ(log::quoted("a\"b\\c\nd\te\x01ф"), "\"a\\\"b\\\\c\\nd\\te\\u{1}ф\"");
}

TEST(LogTargets, ModuleAndTopLevel) {
  // A module name is joined to the prefix with "::", while for_target takes the name unchanged.
  EXPECT_EQ(log::Logger("launch").target(), "zorvanel_launcher_lib::launch");
  EXPECT_EQ(log::top().target(), "zorvanel_launcher_lib");
  EXPECT_EQ(log::Logger::for_target("child").target(), "child");
}

TEST(LogCapture, SeesRecordsThatPassItsFilterAndRestoresTheFilter) {
  const log::Logger sync("sync");
  {
    test::LogCapture capture("info");
    sync.debug("hidden");
    sync.info("shown", {{"stage", "mods"}});
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "zorvanel_launcher_lib::sync");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].message, "shown stage=\"mods\"");
    EXPECT_FALSE(sync.enabled(Level::Debug));
    {
      // A capture with no level keeps everything down to Trace, and the next check shows that
      // leaving its scope brings back the outer info filter.
      test::LogCapture inner;  // trace
      EXPECT_TRUE(sync.enabled(Level::Trace));
    }
    EXPECT_FALSE(sync.enabled(Level::Debug));
  }
}

// Sends one warn record through a console output on a temporary file and returns the text written.
// The output is removed before reading, so no later record lands in the file.
std::string write_one_line(bool colour) {
  std::FILE* f = std::tmpfile();
  auto out = log::make_console_output(f, colour);
  log::add_output(out);
  log::Logger("core").warn("disk low", {{"free_mb", 12}});
  log::remove_output(out);
  std::rewind(f);
  std::string text;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(LogOutput, OneLinePerRecordWithTimeLevelTargetAndFields) {
  // Pinning the filter to info lets the warn record pass whatever the process environment set.
  test::LogCapture capture("info");  // keeps the filter known
  const std::string plain = write_one_line(false);
  // The line holds a UTC timestamp with microseconds, two spaces before WARN, then the target, a
  // colon, the message and fields, and a closing newline.
  EXPECT_TRUE(std::regex_match(
      plain,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN zorvanel_launcher_lib::core: disk low free_mb=12\n)")))
      << plain;
  const std::string coloured = write_one_line(true);
  // Colour mode adds ANSI escape sequences but leaves the target, message and field text unbroken.
  EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("zorvanel_launcher_lib::core: disk low free_mb=12\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvanel
