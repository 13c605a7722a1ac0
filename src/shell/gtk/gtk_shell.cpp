// The GTK/WebKitGTK host behind run_shell: one GtkWindow with one web view per label, the
// embedded pages on the application's scheme, and the carrying of page messages, replies
// and events between WebKit and the bridge (shell/bridge.hpp), which does the rest.
// Everything that touches GTK runs on the main thread; other threads post to it.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/http_url.hpp"
#include "core/log.hpp"
#include "shell/bridge.hpp"
#include "shell/page_serving.hpp"
#include "shell/shell.hpp"
#include "shell/startup_scripts.hpp"
#include "shell/turn_queue.hpp"

namespace zorvanel {
namespace {

constexpr const char* kChannel = "zorvanel";
const log::Logger kLog{"shell"};

std::string origin_of(const char* uri) {
  if (!uri) return {};
  auto origin = http::url_origin(uri);
  return origin ? *origin : std::string();
}

class GtkShell;

struct Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string page_uri;     // the document committed in the view: the calls' sender
  shell::PageId page = 0;   // the document shown, numbered shell-wide; answers to an older one are dropped
  // Closing: the view loads a blank document, so that the page runs its beforeunload and,
  // when it lets go, unloads (pagehide, unload) while its messages still arrive. The
  // window goes at that commit, or when the grace timer ends.
  bool closing = false;
  guint close_grace = 0;
  // The page let go (the blank document's load started): the window is hidden and its
  // label free for a new window.
  bool unloading = false;
};

class GtkShell final : public ShellHandle {
 public:
  GtkShell(const ui_config::AppContext& context, ShellOptions options)
      : config_(context), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    if (!options_.url_opener) options_.url_opener = desktop_url_opener();
    automation_ = options_.automation.value_or(automation_requested());
  }

  Result<int> run();

  // ---- ShellHandle, callable from any thread ----
  bool emit_all(std::string_view event, std::string payload_json) override {
    return emit(std::nullopt, event, std::move(payload_json));
  }
  bool emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    return emit(std::string(label), event, std::move(payload_json));
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
  }
  void show_window(std::string_view label) override {
    with_window(label, [](Window& w) { gtk_widget_show(w.window); });
  }
  void unminimize_window(std::string_view label) override {
    with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  void on_window_closed(WindowClosedListener listener) override {
    std::lock_guard lock(closed_mutex_);
    closed_listeners_.push_back(std::move(listener));
  }
  void set_always_on_top(std::string_view label, bool on_top) override {
    with_window(label, [on_top](Window& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top); });
  }
  void focus_window(std::string_view label) override {
    with_window(label, [](Window& w) {
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  Status create_window(const WindowConfig& config) override;
  Status open_url(const std::string& url) override { return options_.url_opener->open(url); }

  // ---- main thread ----
  // Runs `job` on the main thread in the order of the calls (after the events handed over
  // before it have been delivered).
  bool post(std::function<void()> job) { return turns_.post(std::move(job)); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  Window* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // The window showing the page of that load, open or unloading.
  Window* find_page(shell::PageId page);
  void finish_reply(shell::PageId page, WebKitScriptMessageReply* reply, JSCContext* context,
                    const std::string& envelope);

 private:
  struct Signals;
  friend struct Signals;

  bool emit(std::optional<std::string> label, std::string_view event, std::string payload_json);
  void with_window(std::string_view label, std::function<void(Window&)> fn);
  Status build_window(const WindowConfig& config);
  void window_destroyed(Window* w);
  void close_requested(Window& w);
  void let_go(Window& w);
  void page_committed(Window& w);
  void tell_window_closed(const std::string& label);
  void serve(WebKitURISchemeRequest* request);
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void flush_deliveries();
  WebKitWebView* automation_view();
  static gboolean run_turn(gpointer self);

  const ui_config::AppContext& config_;
  ShellOptions options_;
  std::thread::id main_thread_;
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<shell::Bridge> bridge_;
  std::string shell_version_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> unloading_;  // let go by their pages, not yet gone
  shell::PageId next_page_ = 1;
  int automation_windows_ = 0;

  // The open windows by label, each with the page it shows (0 before the first): an event
  // goes to the pages shown when it is sent.
  std::mutex labels_mutex_;
  std::map<std::string, shell::PageId, std::less<>> labels_;

  std::mutex closed_mutex_;
  std::vector<WindowClosedListener> closed_listeners_;

  // What other threads hand to the main thread; each wake asks GLib for one turn.
  shell::TurnQueue turns_{[this] { g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::run_turn, this, nullptr); }};
};

Window* GtkShell::find_page(shell::PageId page) {
  for (auto& [label, w] : windows_) {
    if (w->page == page) return w.get();
  }
  for (auto& w : unloading_) {
    if (w->page == page) return w.get();
  }
  return nullptr;
}

void GtkShell::finish_reply(shell::PageId page, WebKitScriptMessageReply* reply, JSCContext* context,
                            const std::string& envelope) {
  if (page != 0 && find_page(page)) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// ---- the main thread's turns ----------------------------------------------------------

// One turn: the jobs handed over so far, the events among them gathered per page and each
// page's run as one script (a burst of log lines is one evaluation, not one per line).
gboolean GtkShell::run_turn(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->turns_.run_turn([shell] { shell->flush_deliveries(); });
  return G_SOURCE_REMOVE;
}

void GtkShell::flush_deliveries() {
  for (const auto& delivery : bridge_->take_deliveries()) {
    Window* w = find_page(delivery.page);
    if (!w || w->closing) continue;
    webkit_web_view_evaluate_javascript(w->view, delivery.script.data(), static_cast<gssize>(delivery.script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkShell::with_window(std::string_view label, std::function<void(Window&)> fn) {
  auto job = [this, label = std::string(label), fn = std::move(fn)] {
    if (Window* w = find(label)) fn(*w);
  };
  if (on_main_thread()) job();
  else post(std::move(job));
}

bool GtkShell::emit(std::optional<std::string> label, std::string_view event, std::string payload_json) {
  auto payload = shell::page_json(payload_json);
  if (!payload) return false;
  // The pages shown now: one that its window replaces or closes before the delivery takes
  // the event with it, and the next page never hears of it.
  std::vector<shell::PageId> pages;
  {
    std::lock_guard lock(labels_mutex_);
    if (label) {
      auto it = labels_.find(*label);
      if (it == labels_.end()) return false;
      pages.push_back(it->second);
    } else {
      for (const auto& [name, page] : labels_) pages.push_back(page);
    }
  }
  auto job = [this, pages = std::move(pages), event = std::string(event), payload = std::move(*payload)] {
    for (shell::PageId page : pages) bridge_->queue_event(page, event, payload);
  };
  // The main thread delivers at once, unless events handed over before wait for their
  // turn; inside a turn, with the turn's events.
  if (on_main_thread() && (turns_.in_turn() || !turns_.waiting())) {
    job();
    if (!turns_.in_turn()) flush_deliveries();
    return true;
  }
  return turns_.post(std::move(job), /*event=*/true);
}

// ---- windows ------------------------------------------------------------------------------

struct GtkShell::Signals {
  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->window_destroyed(w);
  }
  // Closed by its script or by the WebDriver: the page lets go and unloads, then the
  // window goes.
  static void close_requested(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->close_requested(*w);
    w->shell->let_go(*w);
  }
  // The window manager's close (the frame's button, Alt+F4): the page unloads first.
  static gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->close_requested(*w);
    return TRUE;  // not destroyed here; the blank document's commit or the grace timer does it
  }
  static gboolean close_grace_over(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->close_grace = 0;
    kLog.warn("page did not unload in time; window closed without it", {{"window", w->label}});
    gtk_widget_destroy(w->window);
    return G_SOURCE_REMOVE;
  }
  static GtkWidget* create_requested(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new web views from a page
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // Only the application's own pages are shown; any other address (a link, a
        // script's navigation, a file dropped on the window) is refused.
        if (origin_of(uri) == kAppOrigin) {
          webkit_policy_decision_use(decision);
        } else {
          kLog.info("navigation refused", {{"uri", uri ? uri : ""}});
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // While closing, the start of the blank document's load means the page let go.
    if (event == WEBKIT_LOAD_STARTED && w->closing) w->shell->let_go(*w);
    if (event == WEBKIT_LOAD_COMMITTED) w->shell->page_committed(*w);
  }
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Nothing may leave a GLib signal handler; the bridge throws nothing, this is the last guard.
    try {
      w->shell->handle_message(*w, value, reply);
    } catch (const std::exception& e) {
      kLog.error("a page message could not be handled", {{"window", w->label}, {"error", e.what()}});
    } catch (...) {
      kLog.error("a page message could not be handled", {{"window", w->label}});
    }
    return TRUE;
  }
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve(request);
  }
  static WebKitWebView* automation_create(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->automation_view();
  }
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    webkit_application_info_set_version(info, shell->config_.version.major, shell->config_.version.minor,
                                        shell->config_.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create), shell);
  }
};

Status GtkShell::create_window(const WindowConfig& config) {
  if (on_main_thread()) return build_window(config);
  auto done = std::make_shared<std::promise<Status>>();
  auto future = done->get_future();
  if (!post([this, config, done] { done->set_value(build_window(config)); }))
    return fail("shell: the application is closing");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("shell: the application is closing");
  }
}

Status GtkShell::build_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("shell: a window needs a label");
  if (find(config.label)) return fail("shell: a window labelled \"" + config.label + "\" already exists");
  std::string page = config.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  if (!shell::resolve_page(*config_.assets, page)) return fail("shell: no page " + config.page);

  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = config.label;

  w->content = webkit_user_content_manager_new();
  for (const auto& script : shell::startup_scripts()) {
    std::string source(script.source);
    WebKitUserScript* user_script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
  }
  g_signal_connect(w->content, "script-message-with-reply-received::zorvanel",
                   G_CALLBACK(Signals::message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kChannel,
                                                                        nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                         "web-context", web_context_,
                                         "user-content-manager", w->content,
                                         "settings", settings,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                         nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Signals::decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(Signals::create_requested), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(Signals::close_requested), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Signals::load_changed), w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (icon_) gtk_window_set_icon(win, icon_);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(Signals::destroyed), w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Signals::delete_requested), w.get());

  std::string uri = std::string(kAppOrigin) + "/" + page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->window);

  {
    std::lock_guard lock(labels_mutex_);
    labels_.emplace(config.label, 0);
  }
  windows_.emplace(config.label, std::move(w));
  return {};
}

// Leaving the page for a blank document of the application's origin runs the page's
// beforeunload and, once it lets go, its pagehide and unload. The same origin keeps the
// same page process, so whatever the page posts meanwhile arrives before the commit that
// ends it, and the message handler is still there for it. A page still holding on when
// the grace ends (stuck in a script, or behind a confirmation box that asks to stay) loses
// its window anyway: no page keeps its window open.
void GtkShell::close_requested(Window& w) {
  if (w.closing) return;  // already on its way
  w.closing = true;
  w.close_grace = g_timeout_add(static_cast<guint>(options_.close_grace.count()), &Signals::close_grace_over, &w);
  std::string blank = std::string(kAppOrigin) + "/";
  webkit_web_view_load_html(w.view, "", blank.c_str());
}

// The page lets go: the window disappears and its label is free at once; it stays, hidden,
// until its page has unloaded.
void GtkShell::let_go(Window& w) {
  if (w.unloading) return;
  auto it = windows_.find(w.label);
  if (it == windows_.end() || it->second.get() != &w) return;
  w.unloading = true;
  unloading_.push_back(std::move(it->second));
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(w.label);
  }
  gtk_widget_hide(w.window);
}

void GtkShell::page_committed(Window& w) {
  bridge_->forget_page(w.page);
  if (w.closing) {
    // The page has unloaded: nothing of it is left to hear. The window goes once WebKit
    // is done with this commit (unless the grace took it first).
    post([this, gone = &w] {
      bool open = std::any_of(windows_.begin(), windows_.end(), [&](const auto& e) { return e.second.get() == gone; });
      bool hidden = std::any_of(unloading_.begin(), unloading_.end(), [&](const auto& u) { return u.get() == gone; });
      if (open || hidden) gtk_widget_destroy(gone->window);
    });
    return;
  }
  w.page = next_page_++;
  {
    std::lock_guard lock(labels_mutex_);
    if (auto it = labels_.find(w.label); it != labels_.end()) it->second = w.page;
  }
  const char* uri = webkit_web_view_get_uri(w.view);
  w.page_uri = uri ? uri : "";
}

void GtkShell::window_destroyed(Window* w) {
  std::unique_ptr<Window> gone;
  if (auto it = windows_.find(w->label); it != windows_.end() && it->second.get() == w) {
    gone = std::move(it->second);
    windows_.erase(it);
    std::lock_guard lock(labels_mutex_);
    labels_.erase(w->label);
  } else if (auto u = std::find_if(unloading_.begin(), unloading_.end(),
                                   [&](const auto& p) { return p.get() == w; });
             u != unloading_.end()) {
    gone = std::move(*u);
    unloading_.erase(u);
  } else {
    return;
  }
  if (w->close_grace != 0) g_source_remove(w->close_grace);
  bridge_->forget_page(w->page);
  webkit_user_content_manager_unregister_script_message_handler(w->content, kChannel);
  g_object_unref(w->content);
  std::string label = w->label;
  gone.reset();
  tell_window_closed(label);
  if (windows_.empty() && unloading_.empty()) gtk_main_quit();
}

void GtkShell::tell_window_closed(const std::string& label) {
  std::vector<WindowClosedListener> listeners;
  {
    std::lock_guard lock(closed_mutex_);
    listeners = closed_listeners_;
  }
  for (const auto& listener : listeners) {
    try {
      listener(label);
    } catch (const std::exception& e) {
      kLog.error("a window-closed listener failed", {{"window", label}, {"error", e.what()}});
    } catch (...) {
      kLog.error("a window-closed listener failed", {{"window", label}});
    }
  }
}

// A browsing context asked for by the WebDriver: the main window's view first, then new
// windows showing the main page.
WebKitWebView* GtkShell::automation_view() {
  if (!config_.windows.empty()) {
    if (Window* w = find(config_.windows.front().label); w && automation_windows_ == 0) {
      ++automation_windows_;
      return w->view;
    }
  }
  WindowConfig config = config_.windows.empty() ? WindowConfig{} : config_.windows.front();
  config.label = "automation-" + std::to_string(++automation_windows_);
  if (config.page.empty()) config.page = "index.html";
  if (!build_window(config)) return nullptr;
  return find(config.label)->view;
}

// ---- serving the pages ------------------------------------------------------------------

void GtkShell::serve(WebKitURISchemeRequest* request) {
  auto not_found = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != kAppOrigin) return not_found("not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = shell::resolve_page(*config_.assets, path ? path : "");
  if (!found) return not_found("not found");
  auto bytes = config_.assets->get(*found);
  if (!bytes) return not_found("page data damaged: " + *found);

  GBytes* data = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, bytes->size());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type = shell::content_type_for(*found);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (shell::is_html(*found)) {
    std::string policy = shell::policy_with_script_hashes(config_.security_policy,
                                                          config_.assets->script_hashes(*found));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// ---- the bridge ---------------------------------------------------------------------------

void GtkShell::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    if (chars) text = chars;
    g_free(chars);
  }
  // The reply goes back on the main thread, to the page that asked, if it is still there.
  auto send = [this, page = w.page, reply = webkit_script_message_reply_ref(reply),
               context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))](std::string envelope) {
    if (on_main_thread()) {
      finish_reply(page, reply, context, envelope);
    } else if (!post([=, this] { finish_reply(page, reply, context, envelope); })) {
      // The loop has ended; the page is gone with it.
    }
  };
  bridge_->handle({w.label, w.page, w.page_uri}, text, std::move(send));
}

// ---- start and loop -----------------------------------------------------------------------

Result<int> GtkShell::run() {
  if (!config_.assets) return fail("shell: the configuration has no pages");
  if (!gtk_init_check(nullptr, nullptr)) return fail("shell: cannot open the display");
  shell_version_ = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                   "." + std::to_string(webkit_get_micro_version());
  bridge_ = std::make_unique<shell::Bridge>(config_, *this, *options_.url_opener, options_.commands, shell_version_);

  web_context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, Signals::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::automation_started), this);
  }

  const ui_config::WindowIcon& icon = config_.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    icon_ = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                      icon.height, icon.width * 4);
    g_bytes_unref(pixels);
    gtk_window_set_default_icon(icon_);
  }

  for (const auto& config : config_.windows) {
    if (auto built = build_window(config); !built) return fail(built.error());
  }
  if (options_.setup) options_.setup(*this);
  if (!windows_.empty()) gtk_main();

  auto left = turns_.close();
  left.clear();  // outside the queue's lock: dropped replies try to post and are told no
  return 0;
}

}  // namespace

Result<int> run_shell(const ui_config::AppContext& context, ShellOptions options) {
  // The shell lives until the process ends: worker threads may still hold its handle
  // (their emissions fail once the loop has ended).
  auto* shell = new GtkShell(context, std::move(options));
  return shell->run();
}

}  // namespace zorvanel
