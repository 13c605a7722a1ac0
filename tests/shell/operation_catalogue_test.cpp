// The shell's own operations: the whole grant the pages get, by facility, and the
// catalogue it comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/detail/operation_catalogue.hpp"
#include "ui_config/embedded_pages.hpp"

namespace zorvanel {
namespace {

using shell::Facility;

// One facility and the operation names expected to be granted under it, so each name can be
// checked against the facility and granted flag of its catalogue entry.
struct FacilityGrant {
  Facility facility;
  std::vector<std::string_view> operations;
};

// The default set of every built-in facility and the opener's "open": what the pages of
// both windows may call, and nothing else.
const FacilityGrant kGranted[] = {
    {Facility::App,
     {"shell:app_version", "shell:app_name", "shell:app_shell_version", "shell:app_identifier",
      "shell:app_package_type", "shell:app_listen", "shell:app_unlisten", "shell:app_supports_multiple_windows"}},
    {Facility::Event, {"shell:event_listen", "shell:event_unlisten", "shell:event_emit", "shell:event_emit_to"}},
    {Facility::Image,
     {"shell:image_new", "shell:image_from_bytes", "shell:image_from_path", "shell:image_rgba", "shell:image_size"}},
    {Facility::Menu,
     {"shell:menu_new",
      "shell:menu_append",
      "shell:menu_prepend",
      "shell:menu_insert",
      "shell:menu_remove",
      "shell:menu_remove_at",
      "shell:menu_items",
      "shell:menu_get",
      "shell:menu_popup",
      "shell:menu_create_default",
      "shell:menu_set_as_app_menu",
      "shell:menu_set_as_window_menu",
      "shell:menu_set_as_windows_menu",
      "shell:menu_set_as_help_menu",
      "shell:menu_text",
      "shell:menu_set_text",
      "shell:menu_is_enabled",
      "shell:menu_set_enabled",
      "shell:menu_set_accelerator",
      "shell:menu_is_checked",
      "shell:menu_set_checked",
      "shell:menu_set_icon"}},
    {Facility::Path,
     {"shell:path_resolve_directory", "shell:path_resolve", "shell:path_normalize", "shell:path_join",
      "shell:path_dirname", "shell:path_extname", "shell:path_basename", "shell:path_is_absolute"}},
    {Facility::Resources, {"shell:resources_close"}},
    {Facility::Tray,
     {"shell:tray_new", "shell:tray_get_by_id", "shell:tray_remove_by_id", "shell:tray_set_icon", "shell:tray_set_menu",
      "shell:tray_set_tooltip", "shell:tray_set_title", "shell:tray_set_visible", "shell:tray_set_temp_dir_path",
      "shell:tray_set_icon_as_template", "shell:tray_set_icon_with_as_template",
      "shell:tray_set_show_menu_on_left_click"}},
    {Facility::Webview,
     {"shell:webview_get_all_webviews", "shell:webview_position", "shell:webview_size",
      "shell:webview_internal_toggle_devtools"}},
    {Facility::Window,
     {"shell:window_get_all_windows",
      "shell:window_scale_factor",
      "shell:window_inner_position",
      "shell:window_outer_position",
      "shell:window_inner_size",
      "shell:window_outer_size",
      "shell:window_is_fullscreen",
      "shell:window_is_minimized",
      "shell:window_is_maximized",
      "shell:window_is_focused",
      "shell:window_is_decorated",
      "shell:window_is_resizable",
      "shell:window_is_maximizable",
      "shell:window_is_minimizable",
      "shell:window_is_closable",
      "shell:window_is_visible",
      "shell:window_is_enabled",
      "shell:window_is_always_on_top",
      "shell:window_title",
      "shell:window_current_monitor",
      "shell:window_primary_monitor",
      "shell:window_monitor_from_point",
      "shell:window_available_monitors",
      "shell:window_cursor_position",
      "shell:window_theme",
      "shell:window_activity_name",
      "shell:window_scene_identifier",
      "shell:window_internal_toggle_maximize"}},
    {Facility::Opener, {"shell:opener_open"}},
};

// Checks the grant from two directions: every name in the table must be a granted catalogue entry
// of its facility, and every grant built from the embedded pages must cover the windows "chat" and
// "main" from a local origin.
TEST(OperationCatalogue, TheGrantIsExactlyTheDefaultSetsForBothWindowsFromLocalPages) {
  auto ctx = shell::build_app_config(ui_config::embedded_pages());
  ASSERT_TRUE(ctx) << ctx.error();
  std::vector<std::string> expected;
  for (const auto& [facility, operations] : kGranted) {
    for (std::string_view name : operations) {
      expected.emplace_back(name);
      // find_operation gives nullptr for an unknown name, and the ASSERT stops the test before op
      // is dereferenced below.
      const shell::ShellOperation* op = shell::find_operation(name);
      ASSERT_NE(op, nullptr) << name << " is not in the catalogue";
      EXPECT_EQ(op->facility, facility) << name;
      EXPECT_TRUE(op->granted) << name;
    }
  }
  // The window list is compared as a vector, so each grant must name exactly "chat" then "main",
  // in that order.
  std::vector<std::string> granted;
  for (const auto& g : ctx->access.granted) {
    granted.push_back(g.operation);
    EXPECT_EQ(g.windows, (std::vector<std::string>{"chat", "main"})) << g.operation;
    EXPECT_EQ(g.origin, shell::OriginKind::Local) << g.operation;
  }
  // Sorting makes the comparison independent of the order the config lists its grants in, while a
  // name granted twice survives the sort and makes the lists differ.
  std::sort(expected.begin(), expected.end());
  std::sort(granted.begin(), granted.end());
  // Equal sorted lists: the same operations, each granted once.
  EXPECT_EQ(granted, expected);
  // The table holds 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 + 1 = 93 names, so dropping an operation
  // from both the table and the config still fails here.
  EXPECT_EQ(expected.size(), 93u);
}

// Walks the whole catalogue rather than the grant, so entries never granted are checked too.
TEST(OperationCatalogue, EveryOperationIsTheShellsAndTheBridgeCarriesOutOnlyGrantedOnes) {
  for (const auto& op : shell::operation_catalogue()) {
    EXPECT_TRUE(op.name.starts_with(shell::kOperationPrefix)) << op.name;
    // find_operation must return this very entry; if a name appeared twice, the lookup would
    // return the first copy and the second would fail.
    EXPECT_EQ(shell::find_operation(op.name), &op) << op.name << " twice in the catalogue";
    // Fails only for an operation the bridge carries out without it being granted; a granted
    // operation the bridge does not carry out passes.
    EXPECT_FALSE(shell::Bridge::carries_out(op.name) && !op.granted) << op.name << " carried out but never granted";
  }
  // An unknown name with the right prefix still finds nothing.
  EXPECT_EQ(shell::find_operation("shell:no_such_operation"), nullptr);
}

}  // namespace
}  // namespace zorvanel
