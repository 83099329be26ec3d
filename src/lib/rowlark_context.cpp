/*
 * Builds the application context in one pass: the main window and bundle settings, a plain
 * generated icon, package data taken from the parsed version, and an access list. Each step that
 * can fail returns a message in place of a context, and the build stops at the first failure.
 * Every allowed operation is limited to local content and to the window named "main".
 */
#include "lib/rowlark_context.h"

#include "shell/access.h"
#include "text/file_url.h"

namespace rowlark::lib {
namespace {

// The shell's default sets granted as a whole, and the seven operations granted one by one.
constexpr const char* kDefaultGroups[] = {"app",       "event", "image",   "menu",  "path",
                                          "resources", "tray",  "webview", "window"};
constexpr const char* kGrants[] = {
    "window.destroy", "webview.set_zoom", "clipboard.read_text",   "clipboard.write_text",
    "dialog.open",    "dialog.save",      "deep_link.get_current",
};

}  // namespace

shell::GlobPattern main_window_pattern() { return *shell::GlobPattern::parse("main"); }

std::variant<shell::AppContext, std::string> build_app_context(shell::Assets assets) {
  shell::AppContext context;
  shell::Config& config = context.config;
  config.product_name = "Rowlark";
  config.version = "0.1.0";
  config.identifier = "io.rowlark.Rowlark";
  config.windows.push_back(shell::WindowConfig{
      "main", "index.html", "Rowlark", {1100, 700}, shell::WindowSize{600, 400}, std::nullopt});
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon_logo.icns", "icons/icon_logo.ico"};
  config.minimum_macos_version = "10.13";
  if (!text::parse_url(config.dev_url)) return "invalid development address " + config.dev_url;

  context.assets = std::move(assets);

  context.default_icon.width = 32;
  context.default_icon.height = 32;
  // Every pixel gets the same four RGBA bytes, so 32 × 32 pixels leave rgba holding 4096 bytes.
  for (int pixel = 0; pixel < 32 * 32; ++pixel) {
    context.default_icon.rgba.insert(context.default_icon.rgba.end(), {0x58, 0xA6, 0xFF, 0xFF});
  }

  auto version = shell::SemVer::parse(config.version);
  if (!version) return "invalid version " + config.version;
  context.package = {"Rowlark", *version, "you", "Rowlark \u2013 lightweight CSV editor",
                     "rowlark"};

  std::vector<std::string> allowed;
  // Each named group adds its default operations. A group the shell does not know ends the build
  // with that group's name, so a missing group is reported instead of quietly granting less.
  for (const char* name : kDefaultGroups) {
    const auto* group = shell::find_group(name);
    if (!group) return std::string("the shell has no permission group ") + name;
    allowed.insert(allowed.end(), group->default_set.begin(), group->default_set.end());
  }
  allowed.insert(allowed.end(), std::begin(kGrants), std::end(kGrants));
  // Operations from whole groups and from single grants all get an identical entry. Each entry is
  // local only and carries the "main" window pattern.
  for (const auto& operation : allowed) {
    shell::AccessEntry entry;
    entry.local_only = true;
    entry.windows.push_back(main_window_pattern());
    context.access.allowed.emplace(operation, std::move(entry));
  }
  return context;
}

}  // namespace rowlark::lib
