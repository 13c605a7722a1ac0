/*
 * Tests ShellRelay, which passes events, window operations and URL opening on to a shell only
 * between open and close. Before open and after close, emits return false, window calls do
 * nothing, create_window fails and open_url answers that the launcher is closing. The recording
 * shell confirms that only calls made while the relay was open arrived. The closed-window callback
 * likewise fires only while the relay is open.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/detail/shell_relay.hpp"
#include "support/recording_shell.hpp"
#include "support/status_text.hpp"

namespace zorvanel {
namespace {

TEST(ShellRelay, ForwardsUntilClosedThenGoesQuiet) {
  test::RecordingShell shell({"main"});
  ShellRelay relay;
  // Before open there is no shell to send to, so the emit reports false.
  EXPECT_FALSE(relay.emit_all("mc-log", "\"early\""));
  relay.open(shell);
  EXPECT_TRUE(relay.emit_to("chat", "chat-status", "{}"));
  EXPECT_TRUE(relay.has_window("main"));
  relay.focus_window("main");
  relay.close();
  EXPECT_FALSE(relay.emit_all("mc-log", "\"late\""));
  EXPECT_FALSE(relay.has_window("main"));
  relay.show_window("main");
  EXPECT_FALSE(relay.create_window(WindowConfig{"chat", "chat.html", "t"}).ok());
  EXPECT_EQ(test::error_text(relay.open_url("https://example.org/")), "the launcher is closing");
  EXPECT_EQ(shell.events(), (std::vector<test::RecordedEvent>{{"chat", "chat-status", "{}"}}));
  EXPECT_EQ(shell.window_operations(), (std::vector<test::WindowOperation>{{"main", "focus"}}));
  EXPECT_TRUE(shell.opened_urls().empty());
}

TEST(ShellRelay, TellsOfClosedWindowsOnlyWhileOpen) {
  test::RecordingShell shell({"main", "chat", "other"});
  ShellRelay relay;
  std::vector<std::string> closed;
  relay.on_window_closed([&](std::string_view label) { closed.emplace_back(label); });
  relay.open(shell);
  shell.close_window("chat");
  relay.close();
  shell.close_window("other");
  EXPECT_EQ(closed, (std::vector<std::string>{"chat"}));
}

}  // namespace
}  // namespace zorvanel
