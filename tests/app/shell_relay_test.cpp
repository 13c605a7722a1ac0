#include <pthread.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell_relay.hpp"
#include "app/stack_thread.hpp"
#include "support/recording_shell.hpp"

namespace zorvanel {
namespace {

TEST(ConfigurationThread, RunsOnAnEightMiBStackAndIsJoined) {
  std::size_t stack = 0;
  bool same_thread = true;
  const pthread_t caller = pthread_self();
  ASSERT_TRUE(run_on_thread_with_stack(kConfigurationStackBytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    same_thread = pthread_equal(caller, pthread_self()) != 0;
  }));
  EXPECT_EQ(kConfigurationStackBytes, 8388608u);
  EXPECT_GE(stack, kConfigurationStackBytes);
  EXPECT_FALSE(same_thread);
  EXPECT_THROW(run_on_thread_with_stack(kConfigurationStackBytes, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(ShellRelay, ForwardsUntilClosedThenGoesQuiet) {
  test::RecordingShell shell({"main"});
  ShellRelay relay;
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
  EXPECT_EQ(relay.open_url("https://example.org/"), "the launcher is closing");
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
