// The application configuration compiled into the program.
#include "web_ui/app_context.h"
#include "web_ui/embedded_assets.h"

#include "common/app_identity.h"
#include "core/program_version.h"
#include "platform/service_origin.h"

namespace web_ui {

namespace {

// The fixed origin of the asset protocol. The web service's origin and the update key are build
// settings that a test build's run may replace (platform/service_origin.h): the policy and the
// updater follow them.
constexpr const char* kAssetHttpOrigin = "http://asset.localhost";

// "https:" already admits the service's pictures; an origin of another scheme is named.
std::vector<std::string> image_sources() {
  // The asset origin is plain http, so "https:" does not cover it and it needs its own entry.
  std::vector<std::string> sources = {"'self'", "data:", "https:", "asset:", kAssetHttpOrigin};
  // With an https service origin the list stays at five entries; with an http one, as a test run
  // may use, the origin becomes the sixth.
  if (std::string origin = platform::service_origin(); !origin.starts_with("https:"))
    sources.push_back(origin);
  return sources;
}

std::vector<std::string> connect_sources() {
  // Unlike the picture list, this one has no blanket "https:", so the service is named whatever
  // its scheme is. A page request to a further host needs its own entry here.
  std::vector<std::string> sources = {"'self'", platform::service_origin()};
  // The www origin is optional; skipping an empty one keeps a blank source out of the policy.
  if (auto www = platform::service_origin_www(); !www.empty()) sources.push_back(www);
  sources.push_back(kAssetHttpOrigin);
  sources.push_back("asset:");
  return sources;
}

// What the pages show from the program's data folder: its pictures and caches. The folder also
// holds the default vault library, the keys and the records, which reach the page only through
// the commands, so it is never in a scope whole.
std::vector<std::string> page_picture_folders() {
  std::vector<std::string> out;
  for (const char* name : {"applied_icons", "assets", "cursors", "drop_cache", "icon_cache",
                           "icon_webcache", "icons", "uploads"})
    out.push_back(std::string("$APPLOCALDATA/") + name + "/**");
  return out;
}

// Fills the configuration step by step: identity, the two windows, the content policy, the file
// scopes, the allowed commands and the updater. The service's origin is asked for at run time
// through the platform layer, not fixed here, so the policy and the update address agree on it.
app_shell::AppConfig make_config() {
  app_shell::AppConfig c;
  c.product_name = "Brindlecove";
  // The version the installed file says: after an update, the one installed.
  c.version = core::program_version();
  c.identifier = std::string(common::kAppIdentifier);
  c.description = "Brindlecove - Customize your folder icons";
  c.window_icon_resource = 32512;

  // The main window opens at 1280 by 820 and its minimum size is 1000 by 640. Its label is
  // repeated in `windows_with_permissions` below, so a rename has to change both places.
  app_shell::WindowConfig main;
  main.label = "main";
  main.title = "Brindlecove";
  main.width = 1280;
  main.height = 820;
  main.min_width = 1000;
  main.min_height = 640;
  c.windows.push_back(main);

  app_shell::WindowConfig vault;
  vault.label = "vault";
  vault.title = "加密文件夹";
  vault.width = 500;
  vault.height = 480;
  // The minimum equals the opening size and resizing is off, so this window is meant to stay at
  // 500 by 480.
  vault.min_width = 500;
  vault.min_height = 480;
  vault.resizable = false;
  c.windows.push_back(vault);

  // Kinds of content without a line of their own, such as frames or media, fall back to
  // `default-src` and so to the page's own origin. Scripts and styles are limited to 'self' with
  // no inline allowance, so page code has to come from the embedded files.
  c.csp = {
      {"default-src", {"'self'"}},        {"img-src", image_sources()},
      {"connect-src", connect_sources()}, {"style-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},  {"script-src", {"'self'"}},
  };
  c.asset_protocol_enabled = true;
  // The two scopes are separate lists and differ: the asset protocol gets "$APPDATA", while file
  // reads get the desktop, downloads and pictures folders. Documents and the temporary folder are
  // in both.
  c.asset_scope.allow = {"$APPDATA/**", "$TEMP/**", "$DOCUMENT/**"};
  c.fs_read_scope.allow = {"$DESKTOP/**", "$DOWNLOAD/**", "$PICTURE/**", "$DOCUMENT/**",
                           "$TEMP/**"};
  // This has to follow the two assignments above, since each of them replaces its whole list and
  // would discard folders added earlier.
  for (const auto& folder : page_picture_folders()) {
    c.asset_scope.allow.push_back(folder);
    c.fs_read_scope.allow.push_back(folder);
  }
  // These are window labels, not titles; they must match the `label` values set above.
  c.windows_with_permissions = {"main", "vault"};
  // Entries have the form "plugin:name|command" and are exact names without wildcards, so each
  // command is listed singly. For files, `read_file` is the only entry: the list has no command of
  // the fs plugin that writes or deletes.
  c.allowed_commands = {
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|app_shell_version",
      "plugin:app|version",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:fs|read_file",
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:shell|open",
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|set_webview_zoom",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|hide",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|minimize",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|set_focus",
      "plugin:window|show",
      "plugin:window|theme",
      "plugin:window|title",
  };
  // The path is simply appended, so the origin is expected without a trailing slash.
  c.updater.endpoints = {platform::service_origin() + "/updates/latest.json"};
  // The list gets an entry only when a test certificate is set, and that entry ties the
  // certificate to the service's host. Otherwise it is left as it was constructed.
  if (auto cert = platform::service_test_certificate())
    c.trusted_test_certificates.push_back({platform::service_host(), *cert});
  // The key comes from the same platform settings as the origin in the endpoint, so a test run can
  // point the updater at its own server and its own signing key together.
  c.updater.pubkey = platform::updater_pubkey();
  return c;
}

}  // namespace

// Each call builds a new context and returns it by value, so a caller can change its copy without
// affecting a later call. The configuration and the asset table do not depend on each other; the
// order of the two steps is free.
app_shell::AppContext generate_app_context() {
  app_shell::AppContext ctx;
  ctx.config = make_config();
  ctx.assets = embedded_assets();
  return ctx;
}

}  // namespace web_ui
