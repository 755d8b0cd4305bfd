/*
 * Decides whether a window may call a given plugin command, by looking it up in a fixed list. The
 * names are kept grouped by interface and joined once, on first use, into a flat table of full
 * names: the group "window" and its command "close" become "plugin:window|close". Both lists are
 * function-local statics that nothing changes after they are built, so a caller may keep the
 * returned reference. A command missing from the table is refused for every window.
 */
#include <algorithm>

#include "context/context.h"

namespace orvane::desktop {

namespace {

// The views point at string literals, which last as long as the program. A name built at run time
// would be left dangling here.
struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The default sets of the core interfaces, the four commands of the
// page's own title bar (close, minimize, toggle_maximize, start_dragging)
// and the two that ask for and test the right to notify.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification", {"is_permission_granted", "request_permission"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
        "theme", "title", "toggle_maximize"}},
  };
  return g;
}

}  // namespace

const std::vector<Permission>& permission_table() {
  // The first caller builds the table, and other threads wait until it is done. Only the command
  // is given per row; window and local_only are left to Permission's own defaults.
  static const std::vector<Permission> table = [] {
    std::vector<Permission> t;
    for (const auto& g : groups())
      for (auto c : g.commands) t.push_back({"plugin:" + std::string(g.name) + "|" + std::string(c)});
    return t;
  }();
  return table;
}

bool permission_allows(std::string_view command, std::string_view window, bool embedded_content) {
  const auto& t = permission_table();
  return std::any_of(t.begin(), t.end(), [&](const Permission& p) {
    // The match is exact, case included. With embedded_content true, local_only plays no part;
    // with it false, a row marked local_only cannot match.
    return p.command == command && p.window == window && (embedded_content || !p.local_only);
  });
}

}  // namespace orvane::desktop
