// The baseline of the window benchmark: the least a WebKitGTK program needs to show the
// launcher's built pages. One 960 x 600 window titled like the launcher's main window, one
// web view, the pages' folder served on the launcher's scheme (zorvanel://localhost/,
// registered as secure like the launcher's), no page bridge, nothing else; it prints the
// page's first contentful paint for the benchmark.
//   bench_bare_window PAGES_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "common/page_folder.hpp"

namespace {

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
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  zorvanel::bench::serve_pages_folder(context, argv[1]);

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
