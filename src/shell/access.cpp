/*
 * Defines the shell's permission catalogue and decides whether a page call may run. The catalogue
 * is built once on first use and kept for the life of the program, so pointers from find_group
 * stay valid; find_group looks groups up by a linear scan of names. check_access refuses a call in
 * a fixed order: the operation is denied, it is missing from the allowed map, it is local-only and
 * the caller shows remote content, or no window pattern matches the caller's label. Only a call
 * that passes all four checks gets no text back.
 */
#include "shell/access.h"

#include <algorithm>

namespace rowlark::shell {
namespace {

// Every name gets the group's prefix. For example, group("dialog", {}, {"open"}) gives operations
// {"dialog.open"} and an empty default set. The operation list holds the defaults first, then the
// others.
OperationGroup group(std::string name, std::vector<std::string> defaults,
                     std::vector<std::string> others = {}) {
  OperationGroup result;
  for (auto& operation : defaults) operation = name + "." + operation;
  for (auto& operation : others) operation = name + "." + operation;
  result.name = std::move(name);
  // This copy must come before `defaults` is moved into operations below; in the other order it
  // would copy from a moved-from vector.
  result.default_set = defaults;
  result.operations = std::move(defaults);
  result.operations.insert(result.operations.end(), others.begin(), others.end());
  return result;
}

std::vector<OperationGroup> make_catalogue() {
  // The groups are in alphabetical order of name.
  return {
      group("app",
            {"name", "version", "shell_version", "identifier", "bundle_type", "register_listener",
             "remove_listener"},
            {"show", "hide", "set_theme"}),
      group("clipboard", {}, {"read_text", "write_text", "read_image", "write_image", "clear"}),
      group("deep_link", {}, {"get_current", "register", "unregister", "is_registered"}),
      group("dialog", {}, {"open", "save", "message"}),
      group("event", {"emit", "emit_to", "listen", "unlisten"}),
      group("image", {"from_bytes", "from_path", "new_rgba", "rgba", "size"}),
      group("menu", {"new",
                     "create_default",
                     "append",
                     "prepend",
                     "insert",
                     "remove",
                     "remove_at",
                     "items",
                     "get",
                     "popup",
                     "set_as_app_menu",
                     "set_as_window_menu",
                     "set_as_windows_menu",
                     "set_as_help_menu",
                     "text",
                     "set_text",
                     "is_enabled",
                     "set_enabled",
                     "set_accelerator",
                     "is_checked",
                     "set_checked",
                     "set_icon"}),
      group("path", {"resolve", "resolve_directory", "normalize", "join", "dirname", "basename",
                     "extname", "is_absolute"}),
      group("resources", {"close"}),
      group("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                     "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                     "set_tooltip", "set_visible"}),
      group("webview", {"get_all", "position", "size", "toggle_devtools"},
            {"set_zoom", "set_size", "set_position", "set_focus", "print", "close",
             "set_background_color"}),
      group("window",
            {"get_all",
             "scale_factor",
             "inner_position",
             "outer_position",
             "inner_size",
             "outer_size",
             "is_fullscreen",
             "is_minimized",
             "is_maximized",
             "is_focused",
             "is_decorated",
             "is_resizable",
             "is_maximizable",
             "is_minimizable",
             "is_closable",
             "is_visible",
             "is_enabled",
             "is_always_on_top",
             "title",
             "theme",
             "current_monitor",
             "primary_monitor",
             "monitor_from_point",
             "available_monitors",
             "cursor_position",
             "toggle_maximize"},
            {"destroy", "close", "set_title", "set_size", "set_min_size", "set_max_size",
             "set_position", "set_fullscreen", "minimize", "maximize", "unmaximize", "show", "hide",
             "set_focus", "set_always_on_top", "set_resizable", "set_icon", "start_dragging"}),
  };
}

}  // namespace

const std::vector<OperationGroup>& operation_catalogue() {
  // A function-local static is initialized once, thread-safely, on the first call.
  static const std::vector<OperationGroup> catalogue = make_catalogue();
  return catalogue;
}

const OperationGroup* find_group(std::string_view name) {
  for (const auto& group : operation_catalogue()) {
    // This points into the static catalogue, so it stays valid for the rest of the program.
    if (group.name == name) return &group;
  }
  return nullptr;
}

std::optional<std::string> check_access(const AccessList& access, const std::string& operation,
                                        const Caller& caller) {
  const std::string refused = "operation " + operation + " not allowed";
  // Denial wins: an operation on both lists is refused.
  if (std::find(access.denied.begin(), access.denied.end(), operation) != access.denied.end()) {
    return refused + " (denied)";
  }
  auto entry = access.allowed.find(operation);
  if (entry == access.allowed.end()) return refused;
  // Entries are local-only by default, so remote content is refused unless the entry clears that
  // flag.
  if (entry->second.local_only && !caller.local_content) return refused + " for remote content";
  const auto& windows = entry->second.windows;
  // With no window patterns any_of is false, so such an entry allows no caller. For example,
  // patterns {"main*"} and the label "settings" give "operation window.close not allowed on window
  // settings".
  const bool window_ok = std::any_of(windows.begin(), windows.end(), [&](const GlobPattern& p) {
    return p.matches(caller.window_label);
  });
  if (!window_ok) return refused + " on window " + caller.window_label;
  // Nothing returned means the call is allowed.
  return std::nullopt;
}

}  // namespace rowlark::shell
