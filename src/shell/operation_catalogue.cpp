/*
 * Lists every operation a page may name, each tagged with its facility and with whether the pages'
 * default grant includes it. `operation_catalogue` hands out the whole table in the order the rows
 * are written. `find_operation` looks one entry up by its full name. The table is a constexpr
 * array with static storage, so it never changes while the program runs. Both the span and the
 * pointers these functions return refer straight into it and stay valid for the whole run. An
 * operation missing from the table is neither granted nor refused here; it is simply unknown, and
 * the lookup returns null for it.
 */
#include "shell/detail/operation_catalogue.hpp"

#include <algorithm>
#include <array>

namespace zorvanel::shell {
namespace {

using F = Facility;
// Marks a row as part of the default grant. The one-letter name keeps each row readable as name,
// facility, grant. Moving an operation into or out of the grant means flipping only this letter on
// its row; its facility and its place in the table stay as they are.
constexpr bool G = true;   // granted
// Marks a row as outside the default grant. This is distinct from an unlisted name. A row marked D
// is still found by `find_operation`, which returns its entry, while an unlisted name yields null.
// Callers that care about the difference must check both.
constexpr bool D = false;  // not granted

// One entry per operation. The pages' grant is the default set of every facility: read
// the application, window and system state, events, images, menus, trays and paths, and
// the opener's "open". Changing, creating or closing windows and web views, and starting
// processes, are outside it.
constexpr std::array kOperations{
    // application information
    ShellOperation{"shell:app_version", F::App, G},
    ShellOperation{"shell:app_name", F::App, G},
    ShellOperation{"shell:app_shell_version", F::App, G},
    ShellOperation{"shell:app_identifier", F::App, G},
    ShellOperation{"shell:app_package_type", F::App, G},
    ShellOperation{"shell:app_listen", F::App, G},
    ShellOperation{"shell:app_unlisten", F::App, G},
    ShellOperation{"shell:app_supports_multiple_windows", F::App, G},
    ShellOperation{"shell:app_show", F::App, D},
    ShellOperation{"shell:app_hide", F::App, D},
    ShellOperation{"shell:app_set_theme", F::App, D},
    ShellOperation{"shell:app_default_window_icon", F::App, D},
    ShellOperation{"shell:app_fetch_data_store_identifiers", F::App, D},
    ShellOperation{"shell:app_remove_data_store", F::App, D},
    ShellOperation{"shell:app_set_dock_visibility", F::App, D},
    // events
    ShellOperation{"shell:event_listen", F::Event, G},
    ShellOperation{"shell:event_unlisten", F::Event, G},
    ShellOperation{"shell:event_emit", F::Event, G},
    ShellOperation{"shell:event_emit_to", F::Event, G},
    // images
    ShellOperation{"shell:image_new", F::Image, G},
    ShellOperation{"shell:image_from_bytes", F::Image, G},
    ShellOperation{"shell:image_from_path", F::Image, G},
    ShellOperation{"shell:image_rgba", F::Image, G},
    ShellOperation{"shell:image_size", F::Image, G},
    // menus
    ShellOperation{"shell:menu_new", F::Menu, G},
    ShellOperation{"shell:menu_append", F::Menu, G},
    ShellOperation{"shell:menu_prepend", F::Menu, G},
    ShellOperation{"shell:menu_insert", F::Menu, G},
    ShellOperation{"shell:menu_remove", F::Menu, G},
    ShellOperation{"shell:menu_remove_at", F::Menu, G},
    ShellOperation{"shell:menu_items", F::Menu, G},
    ShellOperation{"shell:menu_get", F::Menu, G},
    ShellOperation{"shell:menu_popup", F::Menu, G},
    ShellOperation{"shell:menu_create_default", F::Menu, G},
    ShellOperation{"shell:menu_set_as_app_menu", F::Menu, G},
    ShellOperation{"shell:menu_set_as_window_menu", F::Menu, G},
    ShellOperation{"shell:menu_set_as_windows_menu", F::Menu, G},
    ShellOperation{"shell:menu_set_as_help_menu", F::Menu, G},
    ShellOperation{"shell:menu_text", F::Menu, G},
    ShellOperation{"shell:menu_set_text", F::Menu, G},
    ShellOperation{"shell:menu_is_enabled", F::Menu, G},
    ShellOperation{"shell:menu_set_enabled", F::Menu, G},
    ShellOperation{"shell:menu_set_accelerator", F::Menu, G},
    ShellOperation{"shell:menu_is_checked", F::Menu, G},
    ShellOperation{"shell:menu_set_checked", F::Menu, G},
    ShellOperation{"shell:menu_set_icon", F::Menu, G},
    // paths
    ShellOperation{"shell:path_resolve_directory", F::Path, G},
    ShellOperation{"shell:path_resolve", F::Path, G},
    ShellOperation{"shell:path_normalize", F::Path, G},
    ShellOperation{"shell:path_join", F::Path, G},
    ShellOperation{"shell:path_dirname", F::Path, G},
    ShellOperation{"shell:path_extname", F::Path, G},
    ShellOperation{"shell:path_basename", F::Path, G},
    ShellOperation{"shell:path_is_absolute", F::Path, G},
    // resources
    ShellOperation{"shell:resources_close", F::Resources, G},
    // tray
    ShellOperation{"shell:tray_new", F::Tray, G},
    ShellOperation{"shell:tray_get_by_id", F::Tray, G},
    ShellOperation{"shell:tray_remove_by_id", F::Tray, G},
    ShellOperation{"shell:tray_set_icon", F::Tray, G},
    ShellOperation{"shell:tray_set_menu", F::Tray, G},
    ShellOperation{"shell:tray_set_tooltip", F::Tray, G},
    ShellOperation{"shell:tray_set_title", F::Tray, G},
    ShellOperation{"shell:tray_set_visible", F::Tray, G},
    ShellOperation{"shell:tray_set_temp_dir_path", F::Tray, G},
    ShellOperation{"shell:tray_set_icon_as_template", F::Tray, G},
    ShellOperation{"shell:tray_set_icon_with_as_template", F::Tray, G},
    ShellOperation{"shell:tray_set_show_menu_on_left_click", F::Tray, G},
    // web views
    ShellOperation{"shell:webview_get_all_webviews", F::Webview, G},
    ShellOperation{"shell:webview_position", F::Webview, G},
    ShellOperation{"shell:webview_size", F::Webview, G},
    ShellOperation{"shell:webview_internal_toggle_devtools", F::Webview, G},
    ShellOperation{"shell:webview_create", F::Webview, D},
    ShellOperation{"shell:webview_create_window", F::Webview, D},
    ShellOperation{"shell:webview_close", F::Webview, D},
    ShellOperation{"shell:webview_reparent", F::Webview, D},
    ShellOperation{"shell:webview_set_position", F::Webview, D},
    ShellOperation{"shell:webview_set_size", F::Webview, D},
    ShellOperation{"shell:webview_set_focus", F::Webview, D},
    ShellOperation{"shell:webview_set_auto_resize", F::Webview, D},
    ShellOperation{"shell:webview_set_zoom", F::Webview, D},
    ShellOperation{"shell:webview_set_background_color", F::Webview, D},
    ShellOperation{"shell:webview_show", F::Webview, D},
    ShellOperation{"shell:webview_hide", F::Webview, D},
    ShellOperation{"shell:webview_print", F::Webview, D},
    ShellOperation{"shell:webview_clear_all_browsing_data", F::Webview, D},
    // windows: reading state is granted
    ShellOperation{"shell:window_get_all_windows", F::Window, G},
    ShellOperation{"shell:window_scale_factor", F::Window, G},
    ShellOperation{"shell:window_inner_position", F::Window, G},
    ShellOperation{"shell:window_outer_position", F::Window, G},
    ShellOperation{"shell:window_inner_size", F::Window, G},
    ShellOperation{"shell:window_outer_size", F::Window, G},
    ShellOperation{"shell:window_is_fullscreen", F::Window, G},
    ShellOperation{"shell:window_is_minimized", F::Window, G},
    ShellOperation{"shell:window_is_maximized", F::Window, G},
    ShellOperation{"shell:window_is_focused", F::Window, G},
    ShellOperation{"shell:window_is_decorated", F::Window, G},
    ShellOperation{"shell:window_is_resizable", F::Window, G},
    ShellOperation{"shell:window_is_maximizable", F::Window, G},
    ShellOperation{"shell:window_is_minimizable", F::Window, G},
    ShellOperation{"shell:window_is_closable", F::Window, G},
    ShellOperation{"shell:window_is_visible", F::Window, G},
    ShellOperation{"shell:window_is_enabled", F::Window, G},
    ShellOperation{"shell:window_is_always_on_top", F::Window, G},
    ShellOperation{"shell:window_title", F::Window, G},
    ShellOperation{"shell:window_current_monitor", F::Window, G},
    ShellOperation{"shell:window_primary_monitor", F::Window, G},
    ShellOperation{"shell:window_monitor_from_point", F::Window, G},
    ShellOperation{"shell:window_available_monitors", F::Window, G},
    ShellOperation{"shell:window_cursor_position", F::Window, G},
    ShellOperation{"shell:window_theme", F::Window, G},
    ShellOperation{"shell:window_activity_name", F::Window, G},
    ShellOperation{"shell:window_scene_identifier", F::Window, G},
    ShellOperation{"shell:window_internal_toggle_maximize", F::Window, G},
    // windows: every change is outside the grant
    ShellOperation{"shell:window_create", F::Window, D},
    ShellOperation{"shell:window_close", F::Window, D},
    ShellOperation{"shell:window_destroy", F::Window, D},
    ShellOperation{"shell:window_show", F::Window, D},
    ShellOperation{"shell:window_hide", F::Window, D},
    ShellOperation{"shell:window_set_focus", F::Window, D},
    ShellOperation{"shell:window_minimize", F::Window, D},
    ShellOperation{"shell:window_unminimize", F::Window, D},
    ShellOperation{"shell:window_maximize", F::Window, D},
    ShellOperation{"shell:window_unmaximize", F::Window, D},
    ShellOperation{"shell:window_toggle_maximize", F::Window, D},
    ShellOperation{"shell:window_center", F::Window, D},
    ShellOperation{"shell:window_set_size", F::Window, D},
    ShellOperation{"shell:window_set_min_size", F::Window, D},
    ShellOperation{"shell:window_set_max_size", F::Window, D},
    ShellOperation{"shell:window_set_position", F::Window, D},
    ShellOperation{"shell:window_set_title", F::Window, D},
    ShellOperation{"shell:window_set_fullscreen", F::Window, D},
    ShellOperation{"shell:window_set_always_on_top", F::Window, D},
    ShellOperation{"shell:window_set_resizable", F::Window, D},
    ShellOperation{"shell:window_set_decorations", F::Window, D},
    ShellOperation{"shell:window_set_icon", F::Window, D},
    ShellOperation{"shell:window_start_dragging", F::Window, D},
    ShellOperation{"shell:window_request_user_attention", F::Window, D},
    // opening addresses with the desktop's default handler; no process operations
    ShellOperation{"shell:opener_open", F::Opener, G},
    ShellOperation{"shell:opener_execute", F::Opener, D},
    ShellOperation{"shell:opener_spawn", F::Opener, D},
    ShellOperation{"shell:opener_stdin_write", F::Opener, D},
    ShellOperation{"shell:opener_kill", F::Opener, D},
};

}  // namespace

// Gives the whole table as a read-only span, in the order the rows are written, grouped by
// facility. The span views the static array itself rather than a copy. It is never empty, never
// reallocated, and may be kept for the life of the program.
std::span<const ShellOperation> operation_catalogue() { return kOperations; }

// Looks up an operation by its complete name, such as "shell:window_title". Every stored name
// carries the "shell:" prefix, so "window_title" alone finds nothing. The search is a linear scan
// from the first row, stopping at the first match. Its cost grows with the table, and if a name
// were ever written twice, only its earlier row would be seen.
const ShellOperation* find_operation(std::string_view name) {
  // Names must be equal as whole strings: no trimming, prefix matching or case folding. For
  // example, "shell:Window_Title" or "shell:window_title " with a trailing space both end at the
  // end iterator and return null.
  auto it =
      std::find_if(kOperations.begin(), kOperations.end(), [&](const ShellOperation& op) { return op.name == name; });
  // Returns null for an unknown name. Otherwise it returns a pointer into the static table, which
  // the caller does not own and which stays valid for the whole run. A found entry is not a
  // permission: "shell:window_close" is found, but its grant flag is D, so callers still have to
  // read the flag.
  return it == kOperations.end() ? nullptr : &*it;
}

}  // namespace zorvanel::shell
