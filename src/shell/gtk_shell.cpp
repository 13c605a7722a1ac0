// The GTK/WebKitGTK shell behind run_shell: one GtkWindow with one web view per label,
// the embedded pages on the application's scheme, the page bridge and the grant check.
// Everything that touches GTK runs on the main thread; other threads post to it.
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "shell/operations.hpp"
#include "shell/page_serving.hpp"
#include "shell/shell.hpp"
#include "shell/startup_scripts.hpp"

namespace zorvanel {
namespace {

using json = nlohmann::ordered_json;  // keeps the key order of records and payloads

// Name of the script message channel. It is used when the handler is registered and unregistered,
// and it matches the "::zorvanel" detail of the signal connected in build_window, so the two must
// change together.
constexpr const char* kChannel = "zorvanel";
// How long a window asked to close waits for its page to unload before it goes anyway.
constexpr guint kCloseGraceMs = 2000;
// Every log line from this shell goes through this logger under the "shell" name.
const log::Logger kLog{"shell"};

// Payloads cross to the pages as JSON that was parsed and written again with every
// non-ASCII character escaped, so nothing but data reaches the page's script.
std::optional<std::string> safe_json(std::string_view text) {
  // With exceptions turned off, bad input yields a discarded value instead of throwing. An
  // unfinished text such as "{\"a\":1" therefore comes back as nullopt.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

// Turns plain text into a JSON string literal, escaping quotes. For example, a"b becomes "a\"b".
// The refusals use it so their message is a JSON value that PendingReply::answer can parse.
std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// A null URI, or one url_origin cannot read, gives an empty string. Callers then compare that
// string against kAppOrigin.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  auto origin = url_origin(uri);
  return origin ? *origin : std::string();
}

// One page subscription. `id` is handed out by the shell and used to unlisten. `handler` is the
// page's own number, which deliver passes back to the bridge script.
struct Listener {
  std::string event;
  long long id = 0;
  long long handler = 0;
};

class GtkShell;

// Per-label state, owned by GtkShell::windows_. Its address is the user data for every GTK and
// WebKit signal, so it must stay valid until "destroy" has run.
struct Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<Listener> listeners;
  unsigned generation = 0;  // counts page loads; answers to an older page are dropped
  guint close_grace = 0;    // while asked to close: the timer that closes it anyway
};

// One pending page call. Answered at most once; answered with a refusal when dropped
// unanswered. Its GObjects are only touched on the main thread.
class PendingReply {
 public:
  // Takes its own references on the reply and the JS context. finish_reply releases them once the
  // envelope has been handed over or dropped.
  PendingReply(GtkShell* shell, std::string label, unsigned generation, std::string command,
               WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), label_(std::move(label)), generation_(generation),
        command_(std::move(command)), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // From any thread. `value_json` is the result (ok) or the error value (not ok).
  void answer(bool ok, std::string value_json);

 private:
  // Hands the envelope to the page on the main thread (now, when already there).
  void deliver(std::string envelope);

  GtkShell* shell_;
  std::string label_;
  unsigned generation_;
  std::string command_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  // Set by whichever of answer or the destructor comes first. The exchange lets only that one
  // build and send an envelope.
  std::atomic<bool> answered_{false};
};

class GtkShell final : public ShellHandle {
 public:
  // The constructing thread counts as the main thread. run, and every GTK call, must happen on it.
  GtkShell(const AppContext& context, ShellOptions options)
      : ctx_(context), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    if (!options_.url_opener) options_.url_opener = desktop_url_opener();
    // An explicit automation option wins; otherwise value_or falls back to automation_requested().
    automation_ = options_.automation.value_or(automation_requested());
  }

  Result<int> run();

  // ---- ShellHandle, callable from any thread ----
  bool emit_all(std::string_view event, std::string payload_json) override {
    return emit(std::nullopt, event, std::move(payload_json));
  }
  // Fails only when the payload is not valid JSON, the label is not open, or the loop has ended.
  bool emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    return emit(std::string(label), event, std::move(payload_json));
  }
  // Reads the labels_ mirror under its mutex, because windows_ may only be touched on the main
  // thread.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(labels_mutex_);
    return labels_.count(std::string(label)) > 0;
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
  // Runs on the calling thread and returns the opener's error text; an empty string means success.
  std::string open_url(const std::string& url) override { return options_.url_opener->open(url); }

  // ---- main thread ----
  bool post(std::function<void()> job);
  // Compares with the id recorded in the constructor.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Main thread only. Returns null for an unknown label.
  Window* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void finish_reply(const std::string& label, unsigned generation, WebKitScriptMessageReply* reply,
                    JSCContext* context, const std::string* envelope);

 private:
  struct Signals;
  friend struct Signals;

  bool emit(std::optional<std::string> label, std::string_view event, std::string payload_json);
  void with_window(std::string_view label, std::function<void(Window&)> fn);
  Status build_window(const WindowConfig& config);
  void window_destroyed(Window* w);
  void close_requested(Window& w);
  void tell_window_closed(const std::string& label);
  void serve(WebKitURISchemeRequest* request);
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void run_builtin(Window& w, const std::string& name, const json& args,
                   const std::shared_ptr<PendingReply>& reply);
  void deliver(Window& w, const std::string& event, const std::string& payload);
  WebKitWebView* automation_view();
  static gboolean drain(gpointer self);

  // A reference that is held, not copied: the context, including the icon pixels, must outlive the
  // shell.
  const AppContext& ctx_;
  ShellOptions options_;
  std::thread::id main_thread_;
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  // Owned windows keyed by label. The map gives stable addresses, so the raw Window* handed to
  // signals stays valid while its entry exists.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  // Shared by all windows and starting at 1, so listener ids are unique across the whole shell.
  long long next_listener_ = 1;
  // Counts the views handed to the WebDriver and numbers the automation windows it creates.
  int automation_windows_ = 0;

  std::mutex labels_mutex_;
  std::set<std::string> labels_;

  std::mutex closed_mutex_;
  std::vector<WindowClosedListener> closed_listeners_;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // Cleared by run once the loop has returned, which makes post refuse any later job.
  bool running_ = true;
};

PendingReply::~PendingReply() {
  // If answer already ran, the exchange returns true and nothing more is sent.
  if (!answered_.exchange(true)) {
    // Dropped by its command without an answer: the page still hears of it.
    deliver(json{{"ok", false}, {"error", "command " + command_ + " ended without an answer"}}.dump());
  }
}

void PendingReply::deliver(std::string envelope) {
  // The fields are copied into locals so the posted job never touches *this. The destructor calls
  // this method, and the object is gone before the job runs.
  auto* shell = shell_;
  auto label = label_;
  auto generation = generation_;
  auto* reply = reply_;
  auto* context = context_;
  if (shell->on_main_thread()) {
    // The [=] lambda holds its own copy of envelope, so &envelope points into the job, not at this
    // stack frame.
    shell->finish_reply(label, generation, reply, context, &envelope);
  } else if (!shell->post([=] { shell->finish_reply(label, generation, reply, context, &envelope); })) {
    // The loop has ended; the page is gone with it.
  }
}

void PendingReply::answer(bool ok, std::string value_json) {
  // Only the first answer counts. A command that calls respond twice has its second call ignored.
  if (answered_.exchange(true)) return;
  json envelope{{"ok", ok}};
  // The value is parsed again, not embedded as it came. answer(true, "42") yields
  // {"ok":true,"value":42}, and answer(false, "\"x\"") yields {"ok":false,"error":"x"}.
  json value = json::parse(value_json, nullptr, false);
  if (value.is_discarded()) {
    envelope = json{{"ok", false}, {"error", "command " + command_ + " answered malformed JSON"}};
  } else {
    envelope[ok ? "value" : "error"] = std::move(value);
  }
  // Escaped to ASCII just as safe_json does, so the page receives only data.
  deliver(envelope.dump(-1, ' ', true, json::error_handler_t::replace));
}

void GtkShell::finish_reply(const std::string& label, unsigned generation,
                            WebKitScriptMessageReply* reply, JSCContext* context,
                            const std::string* envelope) {
  Window* w = find(label);
  // The reply is dropped when the window has closed or has loaded another page since the call: its
  // generation moved on with each committed load. A null envelope means release only.
  if (w && w->generation == generation && envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // Runs in every case, balancing the refs taken by PendingReply's constructor.
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// ---- posting to the main thread ------------------------------------------------------

bool GtkShell::post(std::function<void()> job) {
  std::lock_guard lock(queue_mutex_);
  if (!running_) return false;
  // An idle source is added only when the queue goes from empty to non-empty. One drain then takes
  // the whole batch, and later posts join it until it runs.
  bool first = queue_.empty();
  queue_.push_back(std::move(job));
  // The idle callback calls drain with this shell, which lives until the process ends.
  if (first) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
  return true;
}

gboolean GtkShell::drain(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(shell->queue_mutex_);
    // Jobs are swapped out under the lock and run outside it. A job may post again, and that finds
    // an empty queue and schedules a new idle.
    jobs.swap(shell->queue_);
  }
  for (auto& job : jobs) job();
  // One run per batch; the next post adds a fresh source.
  return G_SOURCE_REMOVE;
}

void GtkShell::with_window(std::string_view label, std::function<void(Window&)> fn) {
  // The label is copied because the caller's string_view may not outlive a posted job. A window
  // closed before the job runs is skipped quietly.
  auto job = [this, label = std::string(label), fn = std::move(fn)] {
    if (Window* w = find(label)) fn(*w);
  };
  if (on_main_thread()) job();
  else post(std::move(job));
}

bool GtkShell::emit(std::optional<std::string> label, std::string_view event,
                    std::string payload_json) {
  auto payload = safe_json(payload_json);
  if (!payload) return false;
  // Checked from any thread through labels_. The job checks again with find, since the window may
  // close in between.
  if (label && !has_window(*label)) return false;
  // The payload has already been re-escaped, so deliver can paste it straight into a script.
  auto job = [this, label = std::move(label), event = std::string(event), payload = std::move(*payload)] {
    if (label) {
      if (Window* w = find(*label)) deliver(*w, event, payload);
      return;
    }
    // With no label, every open window gets the event, and each one filters by its own listeners.
    for (auto& [name, w] : windows_) deliver(*w, event, payload);
  };
  // On the main thread the event is delivered before emit returns.
  if (on_main_thread()) {
    job();
    return true;
  }
  return post(std::move(job));
}

void GtkShell::deliver(Window& w, const std::string& event, const std::string& payload) {
  // Collects the page handler numbers subscribed to this event. Listeners with handlers 7 and 9 on
  // "save" produce deliver([7,9],payload).
  json ids = json::array();
  for (const auto& l : w.listeners) {
    if (l.event == event) ids.push_back(l.handler);
  }
  // A window with no listener for the event gets no script at all.
  if (ids.empty()) return;
  // Guarded on the bridge object, so a page that lacks it does nothing instead of throwing.
  std::string script = "window.__ZORVANEL_BRIDGE__&&window.__ZORVANEL_BRIDGE__.deliver(" +
                       ids.dump() + "," + payload + ");";
  // Fire and forget: there is no callback, so the script's result and errors are ignored.
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// ---- windows ------------------------------------------------------------------------------

struct GtkShell::Signals {
  // Runs for every destroy, whatever caused it. window_destroyed drops the entry and may end the
  // loop.
  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->window_destroyed(w);
  }
  // The page is done (closed by its script, by the WebDriver, or unloaded after the
  // window was asked to close): the window goes.
  static void close_requested(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Destroying the widget fires "destroy", which frees `w`; nothing may use `w` afterward.
    gtk_widget_destroy(w->window);
  }
  // The window manager's close (the frame's button, Alt+F4): the page unloads first.
  static gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->close_requested(*w);
    // Returning TRUE stops GTK's default handling, which would destroy the window at once and skip
    // the page's unload.
    return TRUE;  // not destroyed here; "close" or the grace timer does it
  }
  static gboolean close_grace_over(gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The source ends by returning G_SOURCE_REMOVE. Zeroing the id first keeps window_destroyed
    // from removing it a second time.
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
      // Every navigation is judged by origin alone, including the first load of the window's own
      // page, which passes because build_window loads a kAppOrigin URI.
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
        // TRUE tells WebKit the decision was made here.
        return TRUE;
      }
      // Requests for a new window are always ignored, matching create_requested and the settings
      // that keep scripts from opening windows.
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        // Other decision types, such as responses, keep WebKit's default handling.
        return FALSE;
    }
  }
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Only a committed load counts: that is when the old page's document is replaced.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<Window*>(data);
    // The new page's handler numbers have nothing to do with the old ones, so the subscriptions
    // go. The generation bump makes finish_reply drop answers meant for the old page.
    w->listeners.clear();
    ++w->generation;
  }
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->handle_message(*w, value, reply);
    // TRUE keeps the reply; handle_message's PendingReply answers it later.
    return TRUE;
  }
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve(request);
  }
  static WebKitWebView* automation_create(WebKitAutomationSession*, gpointer data) {
    // Called for each browsing context the session asks for.
    return static_cast<GtkShell*>(data)->automation_view();
  }
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->ctx_.product_name.c_str());
    webkit_application_info_set_version(info, shell->ctx_.version.major, shell->ctx_.version.minor,
                                        shell->ctx_.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Each new session gets the product name and version before it can ask for views.
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create), shell);
  }
};

Status GtkShell::create_window(const WindowConfig& config) {
  // On the main thread the window is built directly; any other thread waits for the loop to build
  // it.
  if (on_main_thread()) return build_window(config);
  auto done = std::make_shared<std::promise<Status>>();
  auto future = done->get_future();
  // If the job is dropped without running, the promise is destroyed unset and future.get throws
  // broken_promise, which the catch below turns into a closing error.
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
  // A single leading slash is removed, so "/index.html" and "index.html" name the same page.
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  // The page is checked before anything is created, so a bad config leaves no half-built window.
  if (!shell::resolve_page(*ctx_.assets, page)) return fail("shell: no page " + config.page);

  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = config.label;

  w->content = webkit_user_content_manager_new();
  // The startup scripts go into the top frame at document start, so the bridge exists before the
  // page's own scripts run.
  for (const auto& script : shell::startup_scripts()) {
    std::string source(script.source);
    WebKitUserScript* user_script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The signal is connected before the handler is registered, so no message arrives unheard. The
  // detail must equal kChannel.
  g_signal_connect(w->content, "script-message-with-reply-received::zorvanel",
                   G_CALLBACK(Signals::message), w.get());
  // A null world name registers the handler in the default script world, the one the page's
  // scripts use.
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
  // Only this function's reference is dropped here.
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Signals::decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(Signals::create_requested), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(Signals::close_requested), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Signals::load_changed), w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  // Hints are set only if either minimum is positive. With min_width 400 and min_height 0, the
  // hint carries both values.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (icon_) gtk_window_set_icon(win, icon_);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // "destroy" and "delete-event" pass the same Window* as the view's signals.
  g_signal_connect(w->window, "destroy", G_CALLBACK(Signals::destroyed), w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Signals::delete_requested), w.get());

  // Every window starts on the application's own origin, so decide_policy allows this first load.
  std::string uri = std::string(kAppOrigin) + "/" + page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->window);

  {
    std::lock_guard lock(labels_mutex_);
    // labels_ is filled before windows_ takes ownership. Both happen on the main thread, so no job
    // can see one without the other.
    labels_.insert(config.label);
  }
  windows_.emplace(config.label, std::move(w));
  return {};
}

// Asks the page to close through its web view, which runs the page's beforeunload and, on
// its answer, emits "close" (the view also gives up on a page process that does not answer
// at all). A page still holding on when the grace ends, e.g. behind a confirmation box
// that asks to stay, loses its window anyway: no page keeps its window open.
void GtkShell::close_requested(Window& w) {
  // A second close request while the grace timer runs changes nothing.
  if (w.close_grace != 0) return;  // already on its way
  // The timer is armed before try_close, because try_close may destroy the window at once and
  // window_destroyed removes the timer then.
  w.close_grace = g_timeout_add(kCloseGraceMs, &Signals::close_grace_over, &w);
  // May emit "close" at once (no page process to ask): `w` is gone after this call.
  webkit_web_view_try_close(w.view);
}

void GtkShell::window_destroyed(Window* w) {
  auto it = windows_.find(w->label);
  // Ignores a Window that is no longer the one registered under its label.
  if (it == windows_.end() || it->second.get() != w) return;
  // The pending grace timer is removed so it cannot fire on a freed Window.
  if (w->close_grace != 0) g_source_remove(w->close_grace);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(w->label);
  }
  // The channel is unregistered before the manager's reference is dropped.
  webkit_user_content_manager_unregister_script_message_handler(w->content, kChannel);
  g_object_unref(w->content);
  // The label is copied because erasing the entry frees `w` and its label.
  std::string label = w->label;
  windows_.erase(it);
  tell_window_closed(label);
  // Closing the last window ends gtk_main, and run returns.
  if (windows_.empty()) gtk_main_quit();
}

void GtkShell::tell_window_closed(const std::string& label) {
  std::vector<WindowClosedListener> listeners;
  {
    std::lock_guard lock(closed_mutex_);
    // Listeners are copied under the lock and called outside it. A listener may register another
    // without a deadlock, and one registered now waits for the next close.
    listeners = closed_listeners_;
  }
  for (const auto& listener : listeners) {
    // Exceptions are logged, not let out into the GTK signal that called this.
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
  if (!ctx_.windows.empty()) {
    // The first request gets the main window's view if it is open. Later ones, or a first one
    // without it, build "automation-N" windows: if the main view went first, the next request
    // builds "automation-2".
    if (Window* w = find(ctx_.windows.front().label); w && automation_windows_ == 0) {
      ++automation_windows_;
      return w->view;
    }
  }
  WindowConfig config = ctx_.windows.empty() ? WindowConfig{} : ctx_.windows.front();
  config.label = "automation-" + std::to_string(++automation_windows_);
  if (config.page.empty()) config.page = "index.html";
  // The Status converts to false on failure, and the WebDriver is then given no view.
  if (!build_window(config)) return nullptr;
  return find(config.label)->view;
}

// ---- serving the pages ------------------------------------------------------------------

void GtkShell::serve(WebKitURISchemeRequest* request) {
  // Each failure finishes the request with a not-found error, so no request is left unanswered.
  auto not_found = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests for any other origin on the scheme are refused as not found.
  if (origin_of(uri) != kAppOrigin) return not_found("not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = shell::resolve_page(*ctx_.assets, path ? path : "");
  if (!found) return not_found("not found");
  auto bytes = ctx_.assets->get(*found);
  // A resolved name whose data cannot be read counts as damaged.
  if (!bytes) return not_found("page data damaged: " + *found);

  // g_bytes_new copies the bytes, so the stream does not depend on `bytes` living on.
  GBytes* data = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, bytes->size());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type = shell::content_type_for(*found);
  // The type is set on the response and again in the headers below.
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Only HTML gets a Content-Security-Policy: the configured policy plus hashes of this page's
  // scripts.
  if (shell::is_html(*found)) {
    std::string policy = shell::policy_with_script_hashes(ctx_.security_policy,
                                                          ctx_.assets->script_hashes(*found));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop this function's own references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// ---- the bridge ---------------------------------------------------------------------------

void GtkShell::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // "?" marks a malformed call: the message is not a string, is not JSON, or has no string "cmd".
  std::string command = "?";
  json request;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    request = json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (request.is_object() && request.contains("cmd") && request["cmd"].is_string())
    command = request["cmd"].get<std::string>();

  // Every call gets a PendingReply, so even a refused one is answered, through answer or the
  // destructor.
  auto pending = std::make_shared<PendingReply>(this, w.label, w.generation, command, reply,
                                                jsc_value_get_context(value));
  auto refuse = [&](const std::string& text) { pending->answer(false, json_text(text)); };

  if (command == "?") return refuse("shell: malformed call");
  // Commands and shell operations answer only the application's own pages.
  std::string origin = origin_of(webkit_web_view_get_uri(w.view));
  // The view's current URI decides the origin, so a page that is not from the app cannot reach
  // commands or operations.
  if (origin != kAppOrigin) {
    kLog.warn("call from outside the application refused", {{"command", command}, {"origin", origin}});
    return refuse("shell: " + command + " refused: the page is not of the application's origin");
  }

  // Missing args become an empty object. Operations use the JSON directly, while commands get it
  // as text.
  json args = request.contains("args") ? request["args"] : json::object();
  // Names with the operation prefix never reach the application's command handler.
  if (command.starts_with(shell::kOperationPrefix)) return run_builtin(w, command, args, pending);

  Invocation call;
  call.command = command;
  call.args_json = args.dump();
  call.bytes_payload = request.value("bytes", false);
  call.window_label = w.label;
  // The callback holds the shared_ptr, so the reply lives as long as the command keeps respond. A
  // command that drops it unanswered triggers the destructor's refusal.
  call.respond = [pending](bool ok, std::string json_text) {
    pending->answer(ok, std::move(json_text));
  };
  // An empty handler, or one that returns false, counts as not found. If the command had already
  // answered, this refusal is ignored.
  bool handled = options_.commands && options_.commands(std::move(call));
  if (!handled) refuse("Command " + command + " not found");
}

void GtkShell::run_builtin(Window& w, const std::string& name, const json& args,
                           const std::shared_ptr<PendingReply>& reply) {
  auto ok = [&](const json& value) { reply->answer(true, value.dump()); };
  auto refuse = [&](const std::string& text) { reply->answer(false, json_text(text)); };

  const shell::ShellOperation* op = shell::find_operation(name);
  // Unknown operations and ones not granted to this window get the same refusal, so a page cannot
  // tell which case applied.
  if (!op || !ctx_.access.allows(name, w.label, OriginKind::Local)) {
    kLog.info("shell operation refused", {{"operation", name}, {"window", w.label}});
    return refuse(name + " not allowed: not granted to the window \"" + w.label + "\"");
  }
  // An operation that exists and is granted but is marked not implemented is refused with a
  // separate message.
  if (!op->implemented) return refuse(name + ": not supported by this shell");

  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    // Only string values count; a number or a missing key gives nullopt.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto payload_arg = [&]() -> std::string {
    // The payload is written back as JSON text, and a missing one becomes "null", so emit's
    // safe_json check always passes.
    return args.is_object() && args.contains("payload") ? args["payload"].dump() : "null";
  };

  // ok writes the value as JSON, so version text arrives as a JSON string.
  if (name == "shell:app_version") return ok(ctx_.version.text());
  if (name == "shell:app_name") return ok(ctx_.product_name);
  if (name == "shell:app_identifier") return ok(ctx_.identifier);
  if (name == "shell:app_shell_version") {
    return ok(std::to_string(webkit_get_major_version()) + "." +
              std::to_string(webkit_get_minor_version()) + "." +
              std::to_string(webkit_get_micro_version()));
  }
  // A JSON null is returned as the package type.
  if (name == "shell:app_package_type") return ok(nullptr);
  if (name == "shell:app_supports_multiple_windows") return ok(true);

  if (name == "shell:event_listen") {
    auto event = text_arg("event");
    if (!event || !shell::valid_event_name(*event)) return refuse(name + ": invalid event name");
    if (!args.contains("handler") || !args["handler"].is_number_integer())
      return refuse(name + ": invalid handler");
    // The returned id is for unlisten. The page's handler number is kept apart for deliver.
    long long id = next_listener_++;
    w.listeners.push_back({*event, id, args["handler"].get<long long>()});
    return ok(id);
  }
  if (name == "shell:event_unlisten") {
    auto event = text_arg("event");
    if (!event || !args.contains("id") || !args["id"].is_number_integer())
      return refuse(name + ": invalid arguments");
    long long id = args["id"].get<long long>();
    // Only a listener matching both the event and the id is removed. An unknown id still answers
    // ok.
    std::erase_if(w.listeners, [&](const Listener& l) { return l.event == *event && l.id == id; });
    return ok(nullptr);
  }
  if (name == "shell:event_emit") {
    auto event = text_arg("event");
    if (!event || !shell::valid_event_name(*event)) return refuse(name + ": invalid event name");
    // We are on the main thread, so every window, including the sender, receives the event before
    // ok is sent.
    emit_all(*event, payload_arg());
    return ok(nullptr);
  }
  if (name == "shell:event_emit_to") {
    auto event = text_arg("event");
    if (!event || !shell::valid_event_name(*event)) return refuse(name + ": invalid event name");
    std::optional<std::string> target = text_arg("target");
    // The target may be a plain label or an object with a string "label".
    if (!target && args.is_object() && args.contains("target") && args["target"].is_object() &&
        args["target"].contains("label") && args["target"]["label"].is_string())
      target = args["target"]["label"].get<std::string>();
    if (!target) return refuse(name + ": invalid target");
    // An unknown target makes emit_to return false, and the call still answers ok.
    emit_to(*target, *event, payload_arg());
    return ok(nullptr);
  }
  if (name == "shell:opener_open") {
    auto target = text_arg("path");
    if (!target) return refuse(name + ": invalid path");
    // The scope check comes before the opener, so paths outside it are never handed over.
    if (!shell::within_open_scope(*target))
      return refuse("opener: not allowed to open " + *target + ": outside the open scope");
    std::string error = options_.url_opener->open(*target);
    // The opener's error text, when not empty, becomes the refusal.
    if (!error.empty()) return refuse(error);
    return ok(nullptr);
  }
  refuse(name + ": not supported by this shell");
}

// ---- start and loop -----------------------------------------------------------------------

Result<int> GtkShell::run() {
  if (!ctx_.assets) return fail("shell: the configuration has no pages");
  // Fails when no display can be opened, before any WebKit object is made.
  if (!gtk_init_check(nullptr, nullptr)) return fail("shell: cannot open the display");

  web_context_ = webkit_web_context_get_default();
  // Every request on the app scheme goes to serve with this shell.
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, Signals::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The scheme is marked secure and CORS-enabled in the shared web context that all views use.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::automation_started), this);
  }

  const WindowIcon& icon = ctx_.default_window_icon;
  // The pixel buffer must hold exactly width × height × 4 RGBA bytes. A 32×32 icon needs 4096
  // bytes; any other size leaves the default icon unset.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    // g_bytes_new_static does not copy, so the pixbuf reads straight from the context's buffer.
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    icon_ = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                      icon.height, icon.width * 4);
    g_bytes_unref(pixels);
    gtk_window_set_default_icon(icon_);
  }

  for (const auto& config : ctx_.windows) {
    // Windows are built in config order. The first failure ends run, and the windows already built
    // stay open.
    if (auto built = build_window(config); !built) return fail(built.error());
  }
  // setup runs after the configured windows exist and before the loop, on the main thread.
  if (options_.setup) options_.setup(*this);
  // With no windows the loop is skipped entirely, because only the last window's destroy would end
  // it.
  if (!windows_.empty()) gtk_main();

  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(queue_mutex_);
    // From here on post refuses, so nothing can be queued behind this final swap.
    running_ = false;
    left.swap(queue_);
  }
  // Dropping a job may destroy a PendingReply, whose deliver calls post. post locks queue_mutex_,
  // so clearing inside the lock would deadlock on it.
  left.clear();  // outside the lock: dropped replies try to post and are told no
  return 0;
}

}  // namespace

Result<int> run_shell(const AppContext& context, ShellOptions options) {
  // The shell lives until the process ends: worker threads may still hold its handle
  // (their emissions fail once the loop has ended).
  auto* shell = new GtkShell(context, std::move(options));
  // run's result is returned as is; the shell object is never deleted.
  return shell->run();
}

}  // namespace zorvanel
