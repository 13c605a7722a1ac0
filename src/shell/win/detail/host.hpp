// The inside of the Win32/WebView2 host, shared by its three parts: the windows and their
// messages (window_host.cpp), the web view's set-up and policy (web_view.cpp), and the
// serving of the pages and the carrying of their messages (page_serving.cpp). Everything
// here runs on the thread that called start() (the main thread), but post(), which other
// threads call.
#pragma once

#include <windows.h>

#include "WebView2.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win/detail/com.hpp"
#include "shell/window_backend.hpp"

namespace zorvanel::shell::win {

class WebView2Backend;

// The path of the empty document a closing window's web view goes to: a document of the
// host's own origin, which the host answers itself (the page table has no such path).
inline constexpr std::string_view kBlankPath = "/.blank";

// One window of the shell's table: its Win32 window and the web view in it.
struct HostWindow {
  WebView2Backend* host = nullptr;
  WindowId id = 0;
  std::string label;
  HWND hwnd = nullptr;
  int width = 800, height = 600, min_width = 0, min_height = 0;
  std::vector<std::string> scripts;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> web_view;
  // The environment the web view belongs to: a web view of an environment that has
  // been replaced reports nothing more of its end.
  int environment = 0;
  // The document the shell asked for last (a page, or the empty document of a close): what
  // a new web view shows when the old one's process is gone.
  std::string document;
  // What the shell asked for before the web view was there.
  std::optional<std::string> pending_url;
  bool pending_focus = false;
  // Its web view is being made anew after the browser process ended: failing to, the
  // launcher gives up.
  bool bringing_back = false;
  // When the window's page was last brought back after its page's process ended.
  std::optional<std::chrono::steady_clock::time_point> page_brought_back;
};

// What the Win32 and COM calls answer, as the host's log lines and the player's messages
// say it.
std::string hresult_text(HRESULT hr);
// Logs a failed call of the web view with its code; answers whether it succeeded.
bool checked(HRESULT hr, std::string_view call, const HostWindow* window = nullptr);
// A message box in front of everything, as the player is told what went wrong.
void tell_player(const std::wstring& text);

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class WebView2Backend final : public WindowBackend {
 public:
  Result<HostInfo> start(WindowEvents& events, const HostSettings& settings) override;
  Status create_window(WindowId window, const WindowSettings& settings) override;
  void load_page(WindowId window, const std::string& url) override;
  void load_blank(WindowId window) override;
  void run_script(WindowId window, std::string_view script) override;
  void show(WindowId window) override;
  void hide(WindowId window) override;
  void unminimize(WindowId window) override;
  void set_always_on_top(WindowId window, bool on_top) override;
  void focus(WindowId window) override;
  void destroy(WindowId window) override;
  void run_loop() override;
  void quit() override { PostQuitMessage(0); }
  void post(std::function<void()> job) override;
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel_timer(TimerId timer) override;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  // ---- window_host.cpp ----
  Status register_classes(const HostSettings& settings);
  LRESULT handle(HostWindow& w, UINT msg, WPARAM wp, LPARAM lp);
  void window_gone(HostWindow& w);
  void run_jobs();
  void fire_timer(UINT_PTR timer);

  // ---- web_view.cpp ----
  Status load_loader();
  HRESULT request_environment(std::function<void(HRESULT, ICoreWebView2Environment*)> done);
  Status create_environment();
  HRESULT create_web_view(HostWindow& w);
  void web_view_ready(WindowId window, int environment, HRESULT hr, ICoreWebView2Controller* controller);
  void configure(HostWindow& w);
  void configure_settings(HostWindow& w);
  void configure_context_menu(HostWindow& w, ICoreWebView2Settings* settings);
  void add_handlers(HostWindow& w);
  void add_page_handlers(HostWindow& w);
  void apply_pending(HostWindow& w);
  void go_to(HostWindow& w, const std::string& url);
  HRESULT navigation_starting(WindowId window, ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  void process_failed(WindowId window, ICoreWebView2ProcessFailedEventArgs* args);
  void bring_back_windows();
  void bring_back_page(HostWindow& w);
  void give_up(HRESULT hr);

  // ---- page_serving.cpp ----
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  bool respond(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& page);
  void page_message(WindowId window, ICoreWebView2WebMessageReceivedEventArgs* args);

  HostWindow* find(WindowId window) {
    auto it = host_windows_.find(window);
    return it == host_windows_.end() ? nullptr : it->second.get();
  }
  template <class F>
  void with_hwnd(WindowId window, F&& fn) {
    if (HostWindow* w = find(window); w && w->hwnd) fn(w->hwnd);
  }

  WindowEvents* events_ = nullptr;
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  HWND pump_ = nullptr;
  HICON icon_ = nullptr;
  CreateEnvironment create_environment_ = nullptr;
  std::wstring data_folder_;
  ComRef<ICoreWebView2Environment> environment_;
  int environment_number_ = 1;
  bool giving_up_ = false;
  // When the browser process's windows were last brought back.
  std::optional<std::chrono::steady_clock::time_point> windows_brought_back_;
  std::map<WindowId, std::unique_ptr<HostWindow>> host_windows_;
  bool loop_running_ = false;

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;

  std::map<TimerId, std::function<void()>> timers_;
  TimerId next_timer_ = 1;
};

}  // namespace zorvanel::shell::win
