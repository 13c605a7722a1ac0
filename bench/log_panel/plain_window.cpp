// The reference of the log panel benchmark's UI process: a plain WebKitGTK window showing
// the same built pages as the launcher's main window (960 x 600, the pages' folder on the
// launcher's scheme), with the shell's own page scripts (the bridge's page side) and
// nothing of the shell: its message handler answers the page from a fixed table, and a
// burst of lines is the least a host can do to deliver it, one script for the whole burst
// written straight from the lines and evaluated once. It takes the same commands as the
// benchmark's application (log_panel_app.cpp) and is driven through WebKitWebDriver by the
// same log_panel.mjs.
//
//   bench_log_panel_plain_window [PAGES_DIR] [--automation]   (PAGES_DIR: the build's pages)
//
//   shell:event_listen / shell:event_unlisten  kept per event: the handler numbers a
//                                             burst's script names
//   bench_log_burst {first, count, event}      the lines first .. first+count-1 as `event`
//                                             ("mc-log" when left out), with the marker
//                                             events "bench-burst" around them, in one script
//   bench_cpu                                  the process's CPU time so far, in ms
//   the main page's start commands             as log_panel_app answers them
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "common/page_folder.hpp"
#include "panel_bench.hpp"
#include "shell/startup_scripts.hpp"

using nlohmann::json;

namespace {

std::string pages_dir;
WebKitWebView* view = nullptr;
std::map<std::string, std::vector<long long>> listeners;  // the page's: event -> handler numbers
long long next_listener = 1;

// A line as a JSON string in ASCII only, written straight: the escapes JSON needs, and a
// \u escape for every other character (a pair beyond U+FFFF; the lines are well-formed UTF-8).
std::string quoted(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto unit = [&](unsigned u) {
    const char escape[] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
    out.append(escape, sizeof escape);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      if (c < 0x20) unit(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned code = c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += static_cast<std::size_t>(length);
  }
  out += '"';
  return out;
}

// [[handlers], payload] for the listeners of `event`, or nothing when none listens.
void add_event(std::string& script, bool& first, const std::string& event, const std::string& payload_json) {
  auto it = listeners.find(event);
  if (it == listeners.end() || it->second.empty()) return;
  script += first ? "[[" : ",[[";
  first = false;
  for (std::size_t i = 0; i < it->second.size(); ++i) {
    if (i) script += ',';
    script += std::to_string(it->second[i]);
  }
  script += "],";
  script += payload_json;
  script += ']';
}

void burst(long first_line, long count, const std::string& event) {
  std::string script = "window.__ZORVANEL_BRIDGE__.deliver([";
  bool first = true;
  add_event(script, first, "bench-burst", R"({"edge":"start"})");
  for (long i = first_line; i < first_line + count; ++i)
    add_event(script, first, event, quoted(zorvanel::bench::line(i)));
  add_event(script, first, "bench-burst", R"({"edge":"end","next":)" + std::to_string(first_line + count) + "}");
  script += "]);";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// {"ok": true, "value": V} or {"ok": false, "error": E}, as the shell answers.
json answer(const json& call) {
  const std::string cmd = call.value("cmd", "");
  const json args = call.contains("args") ? call["args"] : json::object();
  if (cmd == "shell:event_listen") {
    listeners[args.value("event", "")].push_back(args.value("handler", 0LL));
    return {{"ok", true}, {"value", next_listener++}};
  }
  if (cmd == "shell:event_unlisten") return {{"ok", true}, {"value", nullptr}};
  if (cmd == "shell:app_version") return {{"ok", true}, {"value", "0.2.69"}};
  if (cmd == "bench_cpu") return {{"ok", true}, {"value", zorvanel::bench::cpu_ms()}};
  if (cmd == "bench_log_burst") {
    burst(args.value("first", 0L), args.value("count", 0L), args.value("event", "mc-log"));
    return {{"ok", true}, {"value", nullptr}};
  }
  bool ok = false;
  if (const char* text = zorvanel::bench::start_answer(cmd, ok)) {
    return {{"ok", ok}, {ok ? "value" : "error", json::parse(text)}};
  }
  return {{"ok", false}, {"error", "Command " + cmd + " not found"}};
}

gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  json call = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  const std::string envelope = answer(call.is_object() ? call : json::object()).dump();
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// A new document: the last one's listeners are gone with it.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) listeners.clear();
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Zorvanel Launcher");
  webkit_application_info_set_version(info, 0, 2, 69);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  pages_dir = ZORVANEL_BENCH_PAGES;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--automation") automation = true;
    else pages_dir = argv[i];
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  zorvanel::bench::serve_pages_folder(context, pages_dir);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : zorvanel::shell::startup_scripts()) {
    std::string source(script.source);
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  g_signal_connect(content, "script-message-with-reply-received::zorvanel", G_CALLBACK(message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zorvanel", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zorvanel");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  webkit_web_view_load_uri(view, "zorvanel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
