/*
 * Tests the progress helpers, which push named events with JSON payloads through a RecordingShell
 * and mirror each progress step as a log record. Each test builds its own shell and, where logging
 * matters, a LogCapture whose level decides which records it keeps. The last test checks that the
 * page-side event names and kPageEvents agree as sets.
 */
#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "support/page_names.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace zorvanel {
namespace {

using test::RecordedEvent;

TEST(ProgressEvents, ProgressStepGoesToTheBarTheLogPanelAndTheLog) {
  test::RecordingShell shell;
  test::LogCapture capture("info");
  emit_progress(shell, "mods", 5.0f, "Checking");
  // One emit_progress call yields two events in a fixed order: first the structured sync-progress
  // payload, then the message with the "[launcher] " prefix as a JSON string for the log panel.
  EXPECT_EQ(shell.events(), (std::vector<RecordedEvent>{
                                {"", "sync-progress", R"({"stage":"mods","percent":5.0,"message":"Checking"})"},
                                {"", "mc-log", R"("[launcher] Checking")"},
                            }));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "zorvanel_launcher_lib");
  EXPECT_EQ(records[0].level, log::Level::Info);
  // Fields follow the message in call order: the string is quoted and the float keeps one decimal,
  // so 5.0 and not 5.
  EXPECT_EQ(records[0].message, "Checking stage=\"mods\" percent=5.0");
}

TEST(ProgressEvents, EmptyMessageKeepsThePrefixBlank) {
  test::RecordingShell shell;
  emit_progress(shell, "auth", 91.3f, "");
  EXPECT_EQ(shell.events()[0].payload, R"({"stage":"auth","percent":91.3,"message":""})");
  EXPECT_EQ(shell.events()[1].payload, R"("[launcher] ")");
}

TEST(ProgressEvents, NoRecordWhenInfoIsFilteredOut) {
  test::RecordingShell shell;
  test::LogCapture capture("warn");
  emit_progress(shell, "mods", 5.0f, "Checking");
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(shell.events().size(), 2u);
}

TEST(ProgressEvents, FailedEmitsAreDroppedAndTheRecordIsStillMade) {
  test::RecordingShell shell;
  shell.set_emits_fail(true);
  test::LogCapture capture("info");
  emit_progress(shell, "mods", 5.0f, "Checking");
  // Both events are still recorded when emits fail, so the count is 2, and the log record is made
  // regardless; emit_log_line reports the failure by returning false.
  EXPECT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(capture.records().size(), 1u);
  EXPECT_FALSE(emit_log_line(shell, "x"));
}

TEST(ProgressEvents, TaskBarPayloads) {
  test::RecordingShell shell;
  report_task_progress(shell, 100.0f, "jre.tar.xz");
  clear_task_progress(shell);
  // clear_task_progress sends percent -1.0 with an empty message.
  EXPECT_EQ(shell.events(), (std::vector<RecordedEvent>{
                                {"", "task-progress", R"({"percent":100.0,"message":"jre.tar.xz"})"},
                                {"", "task-progress", R"({"percent":-1.0,"message":""})"},
                            }));
}

TEST(ProgressEvents, PayloadTextsAreEscapedAndNonFiniteIsNull) {
  // NaN and infinity cannot be JSON numbers, so they come out as null; quotes and newlines are
  // escaped, while non-ASCII text passes through unescaped.
  EXPECT_EQ(sync_progress_json({"s\"", std::numeric_limits<float>::quiet_NaN(), "a\nb"}),
            R"({"stage":"s\"","percent":null,"message":"a\nb"})");
  EXPECT_EQ(task_progress_json({std::numeric_limits<float>::infinity(), "Скачиваю…"}),
            R"({"percent":null,"message":"Скачиваю…"})");
  test::RecordingShell shell;
  EXPECT_TRUE(emit_log_line(shell, "[mc] \"quoted\"\tline"));
  EXPECT_EQ(shell.events()[0].payload, R"("[mc] \"quoted\"\tline")");
}

// The pages listen to the events by the names the launcher sends them under, and to each.
TEST(PageEvents, ThePagesNameEachEventAsTheLauncherSendsIt) {
  const auto events = nlohmann::json::parse(test::kPageNamesJson).at("events");
  std::set<std::string> pages;
  for (const auto& [key, name] : events.items()) pages.insert(name.get<std::string>());
  // Comparing sets checks both directions, so no page name may be missing from kPageEvents and
  // none may be extra; repeated names in the page file collapse into one.
  EXPECT_EQ(pages, std::set<std::string>(kPageEvents.begin(), kPageEvents.end()));
}

}  // namespace
}  // namespace zorvanel
