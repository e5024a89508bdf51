#pragma once
// The application configuration the shell is built from, and the embedded web assets. The values
// are compiled into the program (web_ui::generate_app_context); nothing here is read from disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  int width = 800, height = 600;      // inner size, logical pixels
  int min_width = 0, min_height = 0;  // 0: none
  bool center = true;
  bool resizable = true;
  bool visible = false;
  bool decorations = true;
  bool minimizable = true, maximizable = true, closable = true;
  bool focus = true, focusable = true;
  bool transparent = false, fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool shadow = true;
  bool drag_drop_handler = false;  // off: dropped files reach the page as DOM events
  std::string background_color = "#eefaf5";
  bool incognito = false, zoom_hotkeys = false, browser_extensions = false;
  bool use_https_scheme = false;
};

// A list of allow patterns over folder variables: "$TEMP/**", "$APPLOCALDATA/icon_cache/**" ...
// `withheld`, when set, names canonical paths no pattern admits whatever folder they lie in (the
// program's records that reach the page only through its commands).
struct PathScope {
  std::vector<std::string> allow;
  std::function<bool(std::string_view canonical)> withheld;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign-style public-key file
};

// A certificate that the web view accepts for one host although no authority vouches for it:
// only for a test run that names it (the stand-in web service's own certificate).
struct TrustedTestCertificate {
  std::string host;
  std::string pem_file;  // host path
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  int window_icon_resource = 32512;
  std::vector<WindowConfig> windows;
  // Directive by directive, in order; script-src and style-src are completed per response.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  bool asset_protocol_enabled = true;
  PathScope asset_scope;
  PathScope fs_read_scope;                            // for "plugin:fs|read_file"
  std::vector<std::string> allowed_commands;          // shell commands the pages may call
  std::vector<std::string> windows_with_permissions;  // labels granted the set
  UpdaterConfig updater;
  std::vector<TrustedTestCertificate> trusted_test_certificates;
};

// One embedded file: its key ("/index.html"), its Brotli-compressed bytes and, computed when the
// program was built, the CSP hash sources of its inline scripts (HTML only).
struct EmbeddedAsset {
  std::string key;
  std::span<const uint8_t> brotli;
  std::vector<std::string> inline_script_hashes;  // "'sha256-…'"
};

struct AssetTable {
  std::vector<EmbeddedAsset> assets;
  // "'sha256-…'" of every .js asset, added to script-src of every HTML response.
  std::vector<std::string> script_hashes;
  const EmbeddedAsset* find(std::string_view key) const;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
};

// The placeholder in index.html's inline style element that each response's nonce replaces.
inline constexpr std::string_view kStyleNoncePlaceholder = "__BC_STYLE_NONCE__";

}  // namespace app_shell
