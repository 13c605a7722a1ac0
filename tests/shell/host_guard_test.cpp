// What both window hosts do when the shell throws inside one of their callbacks: the
// throw is logged and goes no further, the page's call still gets one answer (an error),
// and a page request gets a server error.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/host_guard.hpp"
#include "support/log_capture.hpp"

namespace zorvanel::shell {
namespace {

// A shell that throws where the test says, after keeping the reply it was handed.
class ThrowingEvents final : public WindowEvents {
 public:
  PageResponse page_requested(std::string_view) override { throw std::runtime_error("table broke"); }
  bool navigation_allowed(WindowId, std::string_view) override { return false; }
  void load_started(WindowId) override {}
  void page_committed(WindowId, std::string_view) override {}
  void page_message(WindowId, std::string_view, std::string_view text, PageReply reply) override {
    kept = std::move(reply);
    if (text == "answer, then throw") kept(std::string("{\"ok\":true,\"value\":1}"));
    if (text != "take") throw std::runtime_error("bridge broke");
  }
  void close_requested(WindowId, CloseRequest) override {}
  void window_destroyed(WindowId) override {}
  void new_window_requested(WindowId, std::string_view) override {}
  std::optional<WindowId> automation_window() override { return std::nullopt; }

  PageReply kept;
};

TEST(HostGuard, APageCallTheShellFailsOnIsAnsweredOnceWithAnError) {
  test::LogCapture captured;
  struct Case {
    std::string text;
    std::vector<std::optional<std::string>> heard;
  };
  const std::string failed = R"({"ok":false,"error":"shell: the call could not be handled"})";
  const std::string answered = R"({"ok":true,"value":1})";
  for (const Case& c : std::vector<Case>{
           {"throw", {failed}},                 // the shell failed before answering
           {"answer, then throw", {answered}},  // it answered first: no second answer
           {"take", {answered}},                // taken as usual: the shell answers later
       }) {
    ThrowingEvents events;
    std::vector<std::optional<std::string>> heard;
    page_message(events, 1, "zorvanel://localhost/index.html", c.text,
                 [&](std::optional<std::string> envelope) { heard.push_back(std::move(envelope)); });
    // Whatever the shell does with the reply it kept, the page hears one answer.
    if (events.kept) events.kept(answered);
    if (events.kept) events.kept(std::nullopt);
    EXPECT_EQ(heard, c.heard) << c.text;
  }
  EXPECT_EQ(captured.containing("a page message could not be handled error=\"bridge broke\"").size(), 2u);
}

TEST(HostGuard, APageRequestTheShellFailsOnGetsAServerError) {
  test::LogCapture captured;
  ThrowingEvents events;
  PageResponse page = page_request(events, "zorvanel://localhost/index.html");
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.reason, "Internal Server Error");
  EXPECT_TRUE(page.body.empty());
  EXPECT_EQ(captured.containing("a page request could not be answered error=\"table broke\"").size(), 1u);
}

TEST(HostGuard, NothingThrownLeavesAGuard) {
  test::LogCapture captured;
  EXPECT_TRUE(guarded("fine", [] {}));
  EXPECT_FALSE(guarded("a timer failed", [] { throw 42; }));
  EXPECT_FALSE(guarded("a timer failed", [] { throw std::logic_error("late"); }));
  EXPECT_EQ(captured.containing("a timer failed error=\"an exception of unknown type\"").size(), 1u);
  EXPECT_EQ(captured.containing("a timer failed error=\"late\"").size(), 1u);
}

}  // namespace
}  // namespace zorvanel::shell
