// The GTK/WebKitGTK host behind run_shell: the window backend of shell/window_backend.hpp,
// one GtkWindow with one web view for each window of the shell's table, the embedded pages
// on the application's scheme, and the carrying of page messages, replies and scripts
// between WebKit and the shell's window model (entered by run_shell_on), which decides everything else.
// GTK and WebKit calls only. Everything runs on the main thread; other threads post to it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/detail/automation.hpp"
#include "shell/gtk/detail/gobject_ref.hpp"
#include "shell/shell.hpp"
#include "shell/host_guard.hpp"
#include "shell/window_backend.hpp"

namespace zorvanel {
namespace {

using shell::WindowId;

// The application's own origin, where the embedded pages are served.
constexpr const char* kScheme = "zorvanel";
// Handed to the shell in HostInfo by start() and used as the base of load_blank's empty document,
// so it must stay on kScheme.
constexpr const char* kOrigin = "zorvanel://localhost";
// The detailed signal name in new_view spells this name out literally
// ("script-message-with-reply-received::zorvanel"), so the two must change together.
constexpr const char* kChannel = "zorvanel";

class GtkBackend;

// One record per host window, owned by host_windows_ through a unique_ptr so its address stays
// put: that address is the user data of every signal handler the window and its view connect,
// which is why destroyed() disconnects them before freeing it.
struct HostWindow {
  GtkBackend* host = nullptr;
  WindowId id = 0;
  std::string label;
  GtkWidget* window = nullptr;    // GTK's own until it is destroyed
  WebKitWebView* view = nullptr;  // the window's child
  gtk::Ref<WebKitUserContentManager> content;
  std::string committed_uri;  // the document committed in the view: its messages' sender
};

// Nothing may leave a signal handler: every one goes through the shell's guard.
using shell::guarded;

// Each call that takes a WindowId looks the window up first and does nothing for an id that has no
// host window (not yet created, or already destroyed).
class GtkBackend final : public shell::WindowBackend {
 public:
  Result<shell::HostInfo> start(shell::WindowEvents& events, const shell::HostSettings& settings) override;
  Status create_window(WindowId id, const shell::WindowSettings& settings) override;
  void load_page(WindowId id, const std::string& url) override;
  void load_blank(WindowId id) override;
  void run_script(WindowId id, std::string_view script) override;
  void show(WindowId id) override;
  void hide(WindowId id) override;
  void unminimize(WindowId id) override;
  void set_always_on_top(WindowId id, bool on_top) override;
  void focus(WindowId id) override;
  void destroy(WindowId id) override;
  void run_loop() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  void post(std::function<void()> job) override;
  shell::TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel_timer(shell::TimerId timer) override;

 private:
  struct Signals;
  // Allocated by start_timer and owned by its GLib source from then on: drop_timer frees it when
  // the source goes, whether it fired or was cancelled.
  struct Timer {
    GtkBackend* host = nullptr;
    shell::TimerId id = 0;
    std::function<void()> fire;
  };

  HostWindow* find(WindowId id) {
    auto it = host_windows_.find(id);
    return it == host_windows_.end() ? nullptr : it->second.get();
  }
  WebKitWebView* new_view(HostWindow& w, const shell::WindowSettings& settings);
  void committed(HostWindow& w);
  void message(HostWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void destroyed(HostWindow& w);
  void serve(WebKitURISchemeRequest* request);
  WebKitWebView* automation_view();
  void automation_started(WebKitAutomationSession* session);

  shell::WindowEvents* events_ = nullptr;
  shell::HostSettings settings_;
  // Decided once in start(); each view built afterwards is marked as controlled by automation when
  // it is set.
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;  // WebKit's default context
  gtk::Ref<GdkPixbuf> icon_;
  std::map<WindowId, std::unique_ptr<HostWindow>> host_windows_;
  // The shell's timer ids mapped to GLib source ids, for pending timers only: an entry is erased
  // when its timer fires or is cancelled.
  std::map<shell::TimerId, guint> timers_;
  shell::TimerId next_timer_ = 1;
};

struct GtkBackend::Signals {
  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    // The GtkWidget "destroy" signal, however the window went: the record is freed inside
    // destroyed().
    guarded("a window's end could not be handled", [w] { w->host->destroyed(*w); });
  }
  // Closed by its script or by the WebDriver: the page has let go.
  static void close_requested(WebKitWebView*, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    guarded("a close could not be handled",
            [w] { w->host->events_->close_requested(w->id, shell::CloseRequest::Page); });
  }
  // The window manager's close (the frame's button, Alt+F4): the shell decides.
  static gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    guarded("a close could not be handled",
            [w] { w->host->events_->close_requested(w->id, shell::CloseRequest::Frame); });
    // TRUE stops GTK's default handling, which would destroy the window; it stays until the shell
    // calls destroy().
    return TRUE;  // not destroyed here
  }
  static GtkWidget* create_requested(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new web views from a page
  }
  // The address a navigation or a new window's decision is about ("" when it has none).
  static const char* action_uri(WebKitPolicyDecision* decision) {
    // The cast holds for both decision types it is called for (navigation and new window); other
    // decision types never reach it.
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const char* uri = action_uri(decision);
        // Starts refused: when the shell's check throws, the guard leaves it false and the
        // navigation is ignored.
        bool allowed = false;
        guarded("a navigation could not be decided",
                [&] { allowed = w->host->events_->navigation_allowed(w->id, uri); });
        if (allowed) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // No window of the page's own: the shell decides what becomes of the address.
        const char* uri = action_uri(decision);
        // Settled before the shell is told, so the view never opens anything even when the shell's
        // handler throws.
        webkit_policy_decision_ignore(decision);
        guarded("a new window could not be handled", [&] { w->host->events_->new_window_requested(w->id, uri); });
        return TRUE;
      }
      // Other decisions, such as responses, return FALSE so WebKit's default handling applies.
      default: return FALSE;
    }
  }
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      guarded("a load could not be handled", [w] { w->host->events_->load_started(w->id); });
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      guarded("a load could not be handled", [w] { w->host->committed(*w); });
    }
  }
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    guarded("a page message could not be taken", [&] { w->host->message(*w, value, reply); });
    // TRUE marks the message as handled here; the answer goes later through the reply reference
    // that message() takes.
    return TRUE;
  }
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    // The data is the backend itself, as registered in start().
    guarded("a page request could not be answered", [&] { static_cast<GtkBackend*>(data)->serve(request); });
  }
  static WebKitWebView* automation_create(WebKitAutomationSession*, gpointer data) {
    WebKitWebView* view = nullptr;
    // Stays null when the shell's answer throws, so WebKit gets no view for the session.
    guarded("a WebDriver window could not be made", [&] { view = static_cast<GtkBackend*>(data)->automation_view(); });
    return view;
  }
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guarded("a WebDriver session could not be set up",
            [&] { static_cast<GtkBackend*>(data)->automation_started(session); });
  }
  static gboolean run_posted(gpointer data) {
    // Runs the job once; G_SOURCE_REMOVE ends the source, and GLib then calls drop_posted to
    // delete the function.
    guarded("work for the main thread failed", [data] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
  }
  static void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
  static gboolean timer_fired(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    // Erased before firing, so a cancel_timer for this id, from inside fire or later, finds
    // nothing and does not remove the source being dispatched.
    timer->host->timers_.erase(timer->id);
    guarded("a timer failed", [timer] { timer->fire(); });
    return G_SOURCE_REMOVE;
  }
  static void drop_timer(gpointer data) { delete static_cast<Timer*>(data); }
};

// ---- start and loop -----------------------------------------------------------------------

Result<shell::HostInfo> GtkBackend::start(shell::WindowEvents& events, const shell::HostSettings& settings) {
  // Set first: every signal handler reaches the shell through events_.
  events_ = &events;
  settings_ = settings;
  // An explicit setting wins over the command line; value_or evaluates its argument eagerly, so
  // /proc/self/cmdline is read even when the setting is given.
  automation_ = settings.automation.value_or(gtk::automation_requested());
  // Fails before anything is registered with WebKit.
  if (!gtk_init_check(nullptr, nullptr)) return fail("shell: cannot open the display");
  // For example major 2, minor 42, micro 1 gives "2.42.1", returned to the shell in HostInfo.
  std::string version = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                        "." + std::to_string(webkit_get_micro_version());

  web_context_ = webkit_web_context_get_default();
  // Every request on the scheme goes to serve() with this backend as data; there is no destroy
  // notify, since the backend lives until the process ends.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, Signals::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Marks the scheme secure and CORS-enabled in WebKit's security manager, for the pages served on
  // it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    // Only connected when automation is allowed; without it no session starts and automation_view
    // is never asked.
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::automation_started), this);
  }

  const int width = settings.icon_width, height = settings.icon_height;
  // The buffer must be exactly width × height × 4 bytes of RGBA: a 32×32 icon needs 4096 bytes;
  // any other size leaves the default icon unset.
  if (width > 0 && settings.icon_rgba.size() == static_cast<std::size_t>(width * height * 4)) {
    gtk::BytesRef pixels(g_bytes_new_static(settings.icon_rgba.data(), settings.icon_rgba.size()));
    // Packed rows of width × 4 bytes, 8 bits per channel, with alpha.
    icon_.reset(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
    gtk_window_set_default_icon(icon_.get());
  }
  return shell::HostInfo{kOrigin, version};
}

// Any thread: g_idle_add_full attaches the job to the default main context, which gtk_main runs.
void GtkBackend::post(std::function<void()> job) {
  // GLib owns it from here: run once, then dropped (also when the loop never runs it).
  auto* held = new std::function<void()>(std::move(job));
  g_idle_add_full(G_PRIORITY_DEFAULT, &Signals::run_posted, held, &Signals::drop_posted);
}

shell::TimerId GtkBackend::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  // Counts up from 1; the shell only ever sees this id, never the GLib source id.
  const shell::TimerId id = next_timer_++;
  auto* timer = new Timer{this, id, std::move(fire)};
  // The delay goes to GLib in whole milliseconds; the Timer is freed by drop_timer once the source
  // ends.
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &Signals::timer_fired, timer,
                                   &Signals::drop_timer);
  return id;
}

void GtkBackend::cancel_timer(shell::TimerId timer) {
  auto it = timers_.find(timer);
  // An unknown id, or one whose timer has already fired, is ignored, since timer_fired erased it.
  if (it == timers_.end()) return;
  // Removing the source makes GLib call drop_timer, which frees the Timer and its fire function.
  g_source_remove(it->second);
  timers_.erase(it);
}

// ---- windows ------------------------------------------------------------------------------

WebKitWebView* GtkBackend::new_view(HostWindow& w, const shell::WindowSettings& settings) {
  // Each window gets its own content manager, so its startup scripts and message handler belong to
  // that window alone; the record holds the reference.
  w.content.reset(webkit_user_content_manager_new());
  for (const auto& script : settings.scripts) {
    std::string source(script.source);
    // Injected at document start into the top frame only, so the scripts run before the page's own
    // in each document the view loads.
    gtk::UserScriptRef user_script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr));
    webkit_user_content_manager_add_script(w.content.get(), user_script.get());
  }
  // Connected before the handler is registered, with the record as data; the detail after "::"
  // must equal kChannel.
  g_signal_connect(w.content.get(), "script-message-with-reply-received::zorvanel", G_CALLBACK(Signals::message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), kChannel, nullptr);

  gtk::Ref<WebKitSettings> web_settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(web_settings.get(), TRUE);
  // Together with create_requested returning null, a page's script gets no new window of its own.
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(web_settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings.get(), FALSE);

  // A floating reference, which the window takes.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            w.content.get(), "settings", web_settings.get(),
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // Every handler gets &w, so the record must outlive these connections; destroyed() disconnects
  // them before freeing it.
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), &w);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create_requested), &w);
  g_signal_connect(view, "close", G_CALLBACK(Signals::close_requested), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), &w);
  return view;
}

Status GtkBackend::create_window(WindowId id, const shell::WindowSettings& settings) {
  auto owned = std::make_unique<HostWindow>();
  HostWindow& w = *owned;
  w.host = this;
  w.id = id;
  w.label = settings.label;
  // The view is built first; its floating reference is taken by the window at gtk_container_add
  // below.
  w.view = new_view(w, settings);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, settings.title.c_str());
  gtk_window_set_default_size(win, settings.width, settings.height);
  // Minimum size hints only when either minimum is set; the other minimum is left at 0.
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (icon_) gtk_window_set_icon(win, icon_.get());
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(Signals::destroyed), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(Signals::delete_requested), &w);
  // From here find(id) reaches the window; the map owns the record until destroyed() takes it out.
  host_windows_.emplace(id, std::move(owned));
  gtk_widget_show_all(w.window);
  return {};
}

void GtkBackend::load_page(WindowId id, const std::string& url) {
  // Loads the shell-given address; navigation to it still goes through decide_policy.
  if (HostWindow* w = find(id)) webkit_web_view_load_uri(w->view, url.c_str());
}

// An empty document of the application's origin: the same origin keeps the same page
// process, so whatever the page posts while it unloads arrives before the commit that
// ends it, and the message handler is still there for it.
void GtkBackend::load_blank(WindowId id) {
  const std::string blank = std::string(kOrigin) + "/";
  if (HostWindow* w = find(id)) webkit_web_view_load_html(w->view, "", blank.c_str());
}

void GtkBackend::run_script(WindowId id, std::string_view script) {
  // No callback: the result and any script error are dropped; the explicit length means the
  // string_view need not end in a NUL.
  if (HostWindow* w = find(id))
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkBackend::show(WindowId id) {
  if (HostWindow* w = find(id)) gtk_widget_show(w->window);
}

void GtkBackend::hide(WindowId id) {
  if (HostWindow* w = find(id)) gtk_widget_hide(w->window);
}

void GtkBackend::unminimize(WindowId id) {
  if (HostWindow* w = find(id)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

void GtkBackend::set_always_on_top(WindowId id, bool on_top) {
  if (HostWindow* w = find(id)) gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
}

void GtkBackend::focus(WindowId id) {
  if (HostWindow* w = find(id)) {
    gtk_window_present(GTK_WINDOW(w->window));
    // Raises the window, then moves the keyboard focus into its view.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void GtkBackend::destroy(WindowId id) {
  if (HostWindow* w = find(id)) gtk_widget_destroy(w->window);  // "destroy" tells the shell
}

void GtkBackend::committed(HostWindow& w) {
  // WebKit may return no address; it is then stored as "", and recorded before the shell hears of
  // the commit.
  const char* uri = webkit_web_view_get_uri(w.view);
  w.committed_uri = uri ? uri : "";
  events_->page_committed(w.id, w.committed_uri);
}

void GtkBackend::destroyed(HostWindow& w) {
  auto it = host_windows_.find(w.id);
  // Ignores a record that is no longer the one registered under its id, such as a second destroy
  // for the same window.
  if (it == host_windows_.end() || it->second.get() != &w) return;
  // Taken out of the map before the cleanup, so find(id) fails for anything called during it.
  std::unique_ptr<HostWindow> gone = std::move(it->second);
  host_windows_.erase(it);
  // Nothing of WebKit's may call into the window's record any more.
  webkit_user_content_manager_unregister_script_message_handler(gone->content.get(), kChannel);
  // Drops every handler with this record as data on the content manager and view; the window's own
  // handlers go with the widget.
  g_signal_handlers_disconnect_by_data(gone->content.get(), gone.get());
  g_signal_handlers_disconnect_by_data(gone->view, gone.get());
  const WindowId id = gone->id;
  // The record and its content manager reference are gone before the shell hears of it, so nothing
  // the shell calls for this id reaches the window.
  gone.reset();
  events_->window_destroyed(id);
}

// ---- page messages and serving ------------------------------------------------------------

void GtkBackend::message(HostWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  // A message that is not a string reaches the shell as empty text.
  if (jsc_value_is_string(value)) {
    gtk::CharsRef chars(jsc_value_to_string(value));
    if (chars) text = chars.get();
  }
  // Held until the shell settles the call, and let go by that call: a reply still open
  // when the loop ends goes with the process.
  WebKitScriptMessageReply* held_reply = webkit_script_message_reply_ref(reply);
  // The context is held too, so the reply's string value can be made in it after this handler has
  // returned.
  auto* held_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Answered with an error when the shell fails to take it: the page's promise settles.
  shell::page_message(*events_, w.id, w.committed_uri, text,
                      [held_reply, held_context](std::optional<std::string> envelope) {
                        gtk::ScriptReplyRef answer(held_reply);
                        gtk::Ref<JSCContext> context(held_context);
                        // The holders drop both references on every path; with no envelope the
                        // page gets no value from this call.
                        if (!envelope) return;
                        gtk::Ref<JSCValue> value(jsc_value_new_string(context.get(), envelope->c_str()));
                        webkit_script_message_reply_return_value(answer.get(), value.get());
                      });
}

void GtkBackend::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The shell decides what is served; a request with no address is asked for as "".
  shell::PageResponse page = shell::page_request(*events_, uri ? uri : "");
  if (page.status != 200) {
    // Every status other than 200 ends as a not-found error carrying the shell's reason text.
    gtk::ErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.reason.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new copies the body, so the response does not depend on `page` outliving this
  // function.
  gtk::BytesRef data(g_bytes_new(page.body.data(), page.body.size()));
  gtk::Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  gtk::Ref<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  // The policy header is sent only when the shell gives one.
  if (!page.security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", page.security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- WebDriver ------------------------------------------------------------------------------

void GtkBackend::automation_started(WebKitAutomationSession* session) {
  gtk::ApplicationInfoRef info(webkit_application_info_new());
  // The WebDriver session is told the product name and version from the host settings.
  webkit_application_info_set_name(info.get(), settings_.product_name.c_str());
  webkit_application_info_set_version(info.get(), settings_.version_major, settings_.version_minor,
                                      settings_.version_patch);
  webkit_automation_session_set_application_info(session, info.get());
  // Connected per session: each browsing context it asks for comes from automation_view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(Signals::automation_create), this);
}

// A browsing context asked for by the WebDriver: the shell names the window.
WebKitWebView* GtkBackend::automation_view() {
  auto id = events_->automation_window();
  // No view when the shell names no window, or names one with no host window.
  if (!id) return nullptr;
  HostWindow* w = find(*id);
  return w ? w->view : nullptr;
}

}  // namespace

// Builds the GTK backend and hands it, with the configuration and options, to the shell's
// run_shell_on, returning its result.
Result<int> run_shell(const shell::AppConfig& config, ShellOptions options) {
  // The host lives until the process ends, as the shell on it does.
  auto* backend = new GtkBackend();
  return shell::run_shell_on(*backend, config, std::move(options));
}

}  // namespace zorvanel
