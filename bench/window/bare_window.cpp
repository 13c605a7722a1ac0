// The baseline of the window benchmark: the least a WebKitGTK program needs to show the
// launcher's built pages. One 960 x 600 window titled like the launcher's main window, one
// web view, the pages' folder served on the launcher's scheme (zorvanel://localhost/,
// registered as secure like the launcher's), no page bridge, nothing else; it prints the
// page's first contentful paint for the benchmark.
//   bench_bare_window PAGES_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string pages_dir;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    const std::string e = ext;
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/missing";
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((pages_dir + path).c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const char* type = content_type(path);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page's own first contentful paint, as the benchmark reads it: once the page has one,
// "first-contentful-paint: <ms since the epoch>" on standard output.
constexpr const char* kFirstPaint =
    "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return p ? performance.timeOrigin + p.startTime : -1; })()";

gboolean ask_first_paint(gpointer view);

void first_paint_answered(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  const double at = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (at > 0) {
    g_print("first-contentful-paint: %.3f\n", at);
    fflush(stdout);
  } else {
    g_timeout_add(10, ask_first_paint, view);
  }
}

gboolean ask_first_paint(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFirstPaint, -1, nullptr, nullptr, nullptr,
                                      first_paint_answered, nullptr);
  return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) ask_first_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bench_bare_window PAGES_DIR\n");
    return 2;
  }
  pages_dir = argv[1];
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "zorvanel", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zorvanel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zorvanel");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zorvanel");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zorvanel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
