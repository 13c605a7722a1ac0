// The shell's window model without a window system: the shell on a backend that records
// what the host is asked to do and reports what the test says the host saw. Labels and
// the second-window rule, the pages an event reaches, the close sequence with its grace,
// what a page sends while it unloads, and the end of the loop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/detail/shell_core.hpp"
#include "shell/window_backend.hpp"
#include "support/log_capture.hpp"
#include "support/recording_url_opener.hpp"
#include "ui_config/embedded_pages.hpp"

namespace zorvanel::shell {
namespace {

constexpr std::string_view kOrigin = "zorvanel://localhost";

// Every call of the shell as one line ("create 1 main", "blank 2", "destroy 2", ...). The
// host's end of a window is reported at once, from inside destroy(), as GTK does.
class RecordingBackend final : public WindowBackend {
 public:
  Result<HostInfo> start(WindowEvents& events, const HostSettings& settings) override {
    events_ = &events;
    started = settings;
    return HostInfo{std::string(kOrigin), "9.9.9"};
  }
  Status create_window(WindowId window, const WindowSettings& settings) override {
    if (!refuse_create.empty()) return fail(refuse_create);
    record("create " + std::to_string(window) + " " + settings.label);
    created[window] = settings;
    return {};
  }
  void load_page(WindowId window, const std::string& url) override { record(line("load", window) + " " + url); }
  void load_blank(WindowId window) override { record(line("blank", window)); }
  void run_script(WindowId window, std::string_view script) override {
    record(line("script", window));
    scripts[window].emplace_back(script);
  }
  void show(WindowId window) override { record(line("show", window)); }
  void hide(WindowId window) override { record(line("hide", window)); }
  void unminimize(WindowId window) override { record(line("unminimize", window)); }
  void set_always_on_top(WindowId window, bool on_top) override {
    record(line(on_top ? "on-top" : "not-on-top", window));
  }
  void focus(WindowId window) override { record(line("focus", window)); }
  void destroy(WindowId window) override {
    record(line("destroy", window));
    events_->window_destroyed(window);
  }
  void run_loop() override { record("loop"); }
  void quit() override { record("quit"); }
  void post(std::function<void()> job) override {
    {
      std::lock_guard lock(posted_mutex_);
      posted_.push_back(std::move(job));
    }
    posted_cv_.notify_all();
  }
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const TimerId id = next_timer_++;
    record("timer " + std::to_string(delay.count()) + "ms");
    timers_[id] = std::move(fire);
    return id;
  }
  void cancel_timer(TimerId timer) override {
    if (timers_.erase(timer) != 0) record("cancel timer");
  }

  // ---- the test's side ----
  WindowEvents& events() { return *events_; }
  // The calls since the last take.
  std::vector<std::string> take() { return std::exchange(calls_, {}); }
  // One turn of the main loop: what was posted until now, and what that posts in turn.
  void run_posted() {
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(posted_mutex_);
        jobs.swap(posted_);
      }
      if (jobs.empty()) return;
      for (auto& job : jobs) job();
    }
  }
  // Waits until another thread has posted work (the guard only stops a broken test).
  bool wait_for_posted() {
    std::unique_lock lock(posted_mutex_);
    return posted_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !posted_.empty(); });
  }
  void fire_timers() {
    auto due = std::exchange(timers_, {});
    for (auto& [id, fire] : due) fire();
  }
  bool timer_pending() const { return !timers_.empty(); }

  HostSettings started;
  std::map<WindowId, WindowSettings> created;
  std::map<WindowId, std::vector<std::string>> scripts;
  std::string refuse_create;

 private:
  static std::string line(const char* what, WindowId window) {
    return std::string(what) + " " + std::to_string(window);
  }
  void record(std::string call) { calls_.push_back(std::move(call)); }

  WindowEvents* events_ = nullptr;
  std::vector<std::string> calls_;
  std::mutex posted_mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, std::function<void()>> timers_;
  TimerId next_timer_ = 1;
};

using Calls = std::vector<std::string>;

const WindowConfig kChat{"chat", "chat.html", "Zorvanel — chat", 560, 760, 380, 400};

class WindowTableTest : public ::testing::Test {
 protected:
  WindowTableTest() : config_(build_app_config(ui_config::embedded_pages()).value()) {}

  // The shell started with the main window, its first page committed.
  void start(ShellOptions options = {}) {
    options.url_opener = opener_;
    options.close_grace = std::chrono::milliseconds(1500);
    if (!options.commands) options.commands = [this](Invocation&& call) { return take(std::move(call)); };
    core_.emplace(backend_, config_, std::move(options));
    ASSERT_TRUE(core_->start());
    commit(kMain);
    backend_.take();
  }
  ShellCore& core() { return *core_; }
  WindowEvents& events() { return backend_.events(); }

  void commit(WindowId window, std::string_view page = "index.html") {
    events().load_started(window);
    events().page_committed(window, std::string(kOrigin) + "/" + std::string(page));
  }
  // A window showing the chat page, as chat_open_window builds it.
  WindowId open_chat() {
    EXPECT_TRUE(core().create_window(kChat));
    const WindowId id = backend_.created.rbegin()->first;
    commit(id, "chat.html");
    backend_.take();
    return id;
  }

  // Sends a page message from the window's page; the reply's envelope (or "gone" when the
  // shell says the page is gone) lands in replies_.
  void send(WindowId window, const std::string& message, std::string_view page = "index.html") {
    events().page_message(window, std::string(kOrigin) + "/" + std::string(page), message,
                          [this](std::optional<std::string> envelope) {
                            replies_.push_back(envelope.value_or("gone"));
                          });
  }
  void listen(WindowId window, std::string_view event, int handler, std::string_view page = "index.html") {
    send(window,
         R"({"cmd":"shell:event_listen","args":{"event":")" + std::string(event) + R"(","handler":)" +
             std::to_string(handler) + "}}",
         page);
    ASSERT_FALSE(replies_.empty());
    ASSERT_TRUE(replies_.back().starts_with(R"({"ok":true)")) << replies_.back();
  }

  bool take(Invocation&& call) {
    if (!call.command.starts_with("probe_")) return false;
    invoked_.push_back(std::move(call));
    return true;
  }

  static constexpr WindowId kMain = 1;
  AppConfig config_;
  RecordingBackend backend_;
  std::shared_ptr<test::RecordingUrlOpener> opener_ = std::make_shared<test::RecordingUrlOpener>();
  std::optional<ShellCore> core_;
  std::vector<std::string> replies_;
  std::vector<Invocation> invoked_;
};

TEST_F(WindowTableTest, StartBuildsTheConfiguredWindowOnTheHostBeforeTheSetUpHook) {
  std::vector<std::string> seen_by_setup;
  ShellOptions options;
  options.automation = false;
  options.setup = [&](ShellHandle& shell) {
    seen_by_setup.push_back(shell.has_window("main") ? "main open" : "no main");
    shell.show_window("main");
    shell.unminimize_window("main");
    shell.set_always_on_top("main", true);
    shell.focus_window("main");
    shell.set_always_on_top("main", false);
  };
  options.url_opener = opener_;
  core_.emplace(backend_, config_, std::move(options));
  ASSERT_TRUE(core_->start());

  EXPECT_EQ(backend_.take(), (Calls{"create 1 main", "load 1 zorvanel://localhost/index.html", "show 1", "unminimize 1",
                                    "on-top 1", "focus 1", "not-on-top 1"}));
  EXPECT_EQ(seen_by_setup, (std::vector<std::string>{"main open"}));
  const WindowSettings& main = backend_.created.at(kMain);
  EXPECT_EQ(main.title, "Zorvanel");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(960, 600));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(720, 480));
  // Every page gets the bridge and the link interceptor, in this order.
  std::vector<std::string_view> scripts;
  for (const auto& script : main.scripts) scripts.push_back(script.name);
  EXPECT_EQ(scripts, (std::vector<std::string_view>{"bridge.js", "link_interceptor.js"}));
  EXPECT_EQ(backend_.started.product_name, "Zorvanel Launcher");
  EXPECT_EQ(backend_.started.icon_rgba.size(), 4096u);
  EXPECT_EQ(backend_.started.automation, std::optional(false));
}

TEST_F(WindowTableTest, AConfiguredWindowTheHostRefusesFailsTheStart) {
  backend_.refuse_create = "shell: cannot open the display";
  ShellOptions options;
  options.url_opener = opener_;
  core_.emplace(backend_, config_, std::move(options));
  Status started = core_->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "shell: cannot open the display");
}

TEST_F(WindowTableTest, OneOpenWindowPerLabel) {
  start();
  const WindowId chat = open_chat();
  EXPECT_EQ(backend_.created.at(chat).title, "Zorvanel — chat");

  const std::pair<WindowConfig, std::string> refused[] = {
      {kChat, "shell: a window labelled \"chat\" already exists"},
      {{"main", "index.html", "Zorvanel"}, "shell: a window labelled \"main\" already exists"},
      {{"", "chat.html", "no label"}, "shell: a window needs a label"},
  };
  for (const auto& [config, error] : refused) {
    Status built = core().create_window(config);
    ASSERT_FALSE(built) << config.label;
    EXPECT_EQ(built.error(), error);
  }
  EXPECT_EQ(backend_.take(), Calls{});  // the host was asked for nothing

  // A window the host cannot build leaves nothing behind: its label stays free.
  backend_.refuse_create = "shell: no display";
  Status built = core().create_window({"extra", "index.html", "Extra"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "shell: no display");
  EXPECT_FALSE(core().has_window("extra"));
  backend_.refuse_create.clear();
  EXPECT_TRUE(core().create_window({"extra", "index.html", "Extra"}));
}

TEST_F(WindowTableTest, APageThatLetGoFreesItsLabelAtOnceAndEventsFollowTheLabel) {
  start();
  const WindowId old_chat = open_chat();
  listen(old_chat, "chat-event", 1, "chat.html");
  events().close_requested(old_chat, CloseRequest::Frame);
  EXPECT_EQ(backend_.take(), (Calls{"timer 1500ms", "blank " + std::to_string(old_chat)}));
  EXPECT_TRUE(core().has_window("chat"));  // the page has not let go yet
  EXPECT_FALSE(core().create_window(kChat));

  events().load_started(old_chat);  // it lets go: hidden, the label is free
  EXPECT_EQ(backend_.take(), (Calls{"hide " + std::to_string(old_chat)}));
  EXPECT_FALSE(core().has_window("chat"));
  const WindowId new_chat = open_chat();
  EXPECT_NE(new_chat, old_chat);
  listen(new_chat, "chat-event", 2, "chat.html");

  // The old page still unloads in its hidden window, but events to "chat" reach the new one.
  EXPECT_TRUE(core().emit_to("chat", "chat-event", R"({"n":1})"));
  EXPECT_EQ(backend_.take(), (Calls{"script " + std::to_string(new_chat)}));
  EXPECT_EQ(backend_.scripts.at(new_chat),
            (std::vector<std::string>{R"(window.__ZORVANEL_BRIDGE__.deliver([[[2],{"n":1}]]);)"}));

  // The old window's end leaves the new one its label.
  events().page_committed(old_chat, std::string(kOrigin) + "/");
  backend_.run_posted();
  EXPECT_EQ(backend_.take(), (Calls{"destroy " + std::to_string(old_chat), "cancel timer"}));
  EXPECT_TRUE(core().has_window("chat"));
  EXPECT_TRUE(core().emit_to("chat", "chat-event", R"({"n":2})"));
  EXPECT_EQ(backend_.take(), (Calls{"script " + std::to_string(new_chat)}));
}

TEST_F(WindowTableTest, EventsReachThePagesShownWhenTheyWereSent) {
  start();
  const WindowId chat = open_chat();
  listen(kMain, "mc-log", 1);
  listen(kMain, "chat-event", 2);
  listen(chat, "chat-event", 3, "chat.html");

  EXPECT_TRUE(core().emit_to("chat", "chat-event", R"("to chat")"));
  EXPECT_TRUE(core().emit_all("mc-log", R"("to all")"));
  EXPECT_FALSE(core().emit_to("nobody", "mc-log", R"("lost")"));
  EXPECT_FALSE(core().emit_all("mc-log", "not JSON"));
  EXPECT_EQ(backend_.take(), (Calls{"script " + std::to_string(chat), "script 1"}));
  EXPECT_EQ(backend_.scripts.at(chat),
            (std::vector<std::string>{R"(window.__ZORVANEL_BRIDGE__.deliver([[[3],"to chat"]]);)"}));
  EXPECT_EQ(backend_.scripts.at(kMain),
            (std::vector<std::string>{R"(window.__ZORVANEL_BRIDGE__.deliver([[[1],"to all"]]);)"}));

  // From another thread: one script per page and turn. An event sent before the main page
  // is reloaded is the old page's: the new one never hears of it.
  std::thread([this] {
    core().emit_all("mc-log", R"("a")");
    core().emit_to("chat", "chat-event", R"("b")");
    core().emit_to("chat", "chat-event", R"("c")");
  }).join();
  commit(kMain);
  backend_.take();
  backend_.run_posted();
  EXPECT_EQ(backend_.take(), (Calls{"script " + std::to_string(chat)}));
  EXPECT_EQ(backend_.scripts.at(chat).back(), R"(window.__ZORVANEL_BRIDGE__.deliver([[[3],"b"],[[3],"c"]]);)");

  // The reloaded page listens afresh; a closing window takes no events.
  listen(kMain, "mc-log", 4);
  events().close_requested(chat, CloseRequest::Frame);
  backend_.take();
  EXPECT_TRUE(core().emit_all("chat-event", R"("late")"));
  EXPECT_TRUE(core().emit_all("mc-log", R"("d")"));
  EXPECT_EQ(backend_.take(), (Calls{"script 1"}));
  EXPECT_EQ(backend_.scripts.at(kMain).back(), R"(window.__ZORVANEL_BRIDGE__.deliver([[[4],"d"]]);)");
}

TEST_F(WindowTableTest, AClosingPageIsHeardUntilItHasUnloadedThenItsWindowGoes) {
  std::vector<std::string> closed;
  ShellOptions options;
  options.setup = [&](ShellHandle& shell) {
    shell.on_window_closed([&](std::string_view label) { closed.emplace_back(label); });
  };
  start(std::move(options));
  const WindowId chat = open_chat();
  const std::string id = std::to_string(chat);

  events().close_requested(chat, CloseRequest::Frame);
  send(chat, R"({"cmd":"probe_note","args":{"event":"beforeunload"}})", "chat.html");
  events().load_started(chat);
  send(chat, R"({"cmd":"probe_note","args":{"event":"pagehide"}})", "chat.html");
  ASSERT_EQ(invoked_.size(), 2u);
  for (const auto& call : invoked_) EXPECT_EQ(call.window_label, "chat");
  invoked_[0].respond(true, "null");  // still unloading: the reply reaches the page
  EXPECT_EQ(replies_.back(), R"({"ok":true,"value":null})");

  events().page_committed(chat, std::string(kOrigin) + "/");  // unloaded
  EXPECT_EQ(backend_.take(), (Calls{"timer 1500ms", "blank " + id, "hide " + id}));
  EXPECT_TRUE(closed.empty());
  backend_.run_posted();  // the window goes once the host is done with the commit
  EXPECT_EQ(backend_.take(), (Calls{"destroy " + id, "cancel timer"}));
  EXPECT_EQ(closed, (std::vector<std::string>{"chat"}));
  EXPECT_FALSE(backend_.timer_pending());

  // A late answer to the page that is gone is only let go by the host.
  invoked_[1].respond(true, "null");
  EXPECT_EQ(replies_.back(), "gone");
  EXPECT_TRUE(core().has_window("main"));
}

TEST_F(WindowTableTest, APageThatHoldsOnLosesItsWindowWhenTheGraceEnds) {
  test::LogCapture log;
  start();
  const WindowId chat = open_chat();
  const std::string id = std::to_string(chat);
  events().close_requested(chat, CloseRequest::Frame);
  events().close_requested(chat, CloseRequest::Frame);  // asked again: already on its way
  EXPECT_EQ(backend_.take(), (Calls{"timer 1500ms", "blank " + id}));

  backend_.fire_timers();  // stuck in its beforeunload, or asked to stay
  EXPECT_EQ(backend_.take(), (Calls{"destroy " + id}));
  EXPECT_FALSE(core().has_window("chat"));
  EXPECT_EQ(log.containing("page did not unload in time; window closed without it").size(), 1u);

  // Its page letting go afterwards changes nothing.
  events().load_started(chat);
  events().page_committed(chat, std::string(kOrigin) + "/");
  backend_.run_posted();
  EXPECT_EQ(backend_.take(), Calls{});
}

TEST_F(WindowTableTest, APageThatClosesItsWindowHasLetGoAlready) {
  start();
  const WindowId chat = open_chat();
  const std::string id = std::to_string(chat);
  events().close_requested(chat, CloseRequest::Page);
  EXPECT_EQ(backend_.take(), (Calls{"timer 1500ms", "blank " + id, "hide " + id}));
  EXPECT_FALSE(core().has_window("chat"));
  // The window manager's close of the hidden window adds nothing.
  events().close_requested(chat, CloseRequest::Frame);
  EXPECT_EQ(backend_.take(), Calls{});
}

TEST_F(WindowTableTest, TheLoopEndsWithTheLastWindowWhicheverItIs) {
  start();
  const WindowId chat = open_chat();
  events().close_requested(kMain, CloseRequest::Page);
  events().page_committed(kMain, std::string(kOrigin) + "/");
  backend_.run_posted();
  EXPECT_EQ(backend_.take(), (Calls{"timer 1500ms", "blank 1", "hide 1", "destroy 1", "cancel timer"}));
  EXPECT_TRUE(core().has_window("chat"));  // the chat window keeps the process alive

  events().window_destroyed(chat);  // gone by the window system's own hand
  EXPECT_EQ(backend_.take(), (Calls{"quit"}));
  EXPECT_FALSE(core().emit_to("chat", "chat-event", "null"));
}

TEST_F(WindowTableTest, WindowsFromOtherThreadsAreBuiltOnTheMainThreadUntilTheLoopHasEnded) {
  start();
  std::optional<Status> built;
  std::thread worker([&] { built = core().create_window(kChat); });
  ASSERT_TRUE(backend_.wait_for_posted());
  backend_.run_posted();
  worker.join();
  ASSERT_TRUE(built && *built);
  EXPECT_TRUE(core().has_window("chat"));
  EXPECT_EQ(backend_.take(), (Calls{"create 2 chat", "load 2 zorvanel://localhost/chat.html"}));

  // Focus from another thread waits for its turn too.
  std::thread([this] { core().focus_window("chat"); }).join();
  EXPECT_EQ(backend_.take(), Calls{});
  backend_.run_posted();
  EXPECT_EQ(backend_.take(), (Calls{"focus 2"}));

  events().window_destroyed(2);
  events().window_destroyed(kMain);
  core().run();  // nothing open: no loop, and no more work taken
  std::thread([&] { built = core().create_window(kChat); }).join();
  ASSERT_FALSE(*built);
  EXPECT_EQ(built->error(), "shell: the application is closing");
}

TEST_F(WindowTableTest, RepliesReachTheAskingPageOnTheMainThreadOrAreLetGo) {
  start();
  send(kMain, R"({"cmd":"probe_later"})");
  send(kMain, R"({"cmd":"probe_reloaded"})");
  ASSERT_EQ(invoked_.size(), 2u);
  EXPECT_TRUE(replies_.empty());
  std::thread([this] { invoked_[0].respond(true, R"("done")"); }).join();
  EXPECT_TRUE(replies_.empty());  // not on the worker's thread
  backend_.run_posted();
  EXPECT_EQ(replies_, (std::vector<std::string>{R"({"ok":true,"value":"done"})"}));

  commit(kMain);  // the page that asked is replaced
  invoked_[1].respond(true, "null");
  EXPECT_EQ(replies_.back(), "gone");

  // Pages of another origin reach no command; an unknown window gets nothing.
  events().page_message(kMain, "https://example.org/", R"({"cmd":"probe_x"})",
                        [this](std::optional<std::string> envelope) { replies_.push_back(envelope.value_or("gone")); });
  EXPECT_EQ(invoked_.size(), 2u);
  EXPECT_TRUE(replies_.back().starts_with(R"({"ok":false)")) << replies_.back();
  send(99, R"({"cmd":"probe_x"})");
  EXPECT_EQ(replies_.back(), "gone");
}

TEST_F(WindowTableTest, OnlyTheApplicationsOwnPagesAreShownAndServed) {
  start();
  const std::pair<const char*, bool> navigations[] = {
      {"zorvanel://localhost/chat.html", true},
      {"zorvanel://localhost/", true},
      {"https://example.org/", false},
      {"zorvanel://other/index.html", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : navigations) EXPECT_EQ(events().navigation_allowed(kMain, uri), allowed) << uri;

  PageResponse page = events().page_requested("zorvanel://localhost/chat.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.security_policy.starts_with("default-src 'self'")) << page.security_policy;
  EXPECT_EQ(events().page_requested("zorvanel://other/chat.html").status, 404);
}

// A page's window.open or a link with a target gets no window: the address goes to the
// desktop by the pages' opening rule, as the link interceptor's openings do, and nothing
// else is opened or built.
TEST_F(WindowTableTest, APagesNewWindowOpensNoneAndItsAddressGoesOutByThePagesRule) {
  start();
  for (const char* uri : {"https://example.org/news", "mailto:admin@example.org", "ftp://example.org/file",
                          "file:///C:/windows/win.ini", "zorvanel://localhost/chat.html", "javascript:alert(1)"}) {
    events().new_window_requested(kMain, uri);
  }
  EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://example.org/news", "mailto:admin@example.org"}));
  EXPECT_EQ(backend_.take(), Calls{}) << "no window is built for a page";
  events().new_window_requested(99, "https://example.org/other");  // no window of the shell's
  EXPECT_EQ(opener_->opened().size(), 2u);
}

TEST_F(WindowTableTest, AWebDriverGetsTheMainWindowFirstThenNewOnesOnTheMainPage) {
  start();
  EXPECT_EQ(events().automation_window(), std::optional<WindowId>(kMain));
  auto second = events().automation_window();
  ASSERT_TRUE(second);
  EXPECT_EQ(backend_.take(), (Calls{"create 2 automation-2", "load 2 zorvanel://localhost/index.html"}));
  EXPECT_EQ(backend_.created.at(*second).title, "Zorvanel");
}

}  // namespace
}  // namespace zorvanel::shell
