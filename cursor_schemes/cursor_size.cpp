// Cursor size: the stored logical size, the rebuild of our cursor files for it, and the delayed
// system reload.
#include "cursor_schemes/cursor_size.h"

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <tuple>

#include "common/try.h"
#include "core/app_paths.h"
#include "core/startup.h"
#include "cursor_schemes/cursor_files.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace cursor_schemes {

namespace {

std::atomic<uint32_t> g_reloads_in_flight{0};

void rebuild_tree(const std::string& dir) {
  auto entries = platform::list_dir(dir);
  if (!entries) return;  // a folder that cannot be listed is skipped
  for (const auto& entry : *entries) {
    const std::string path = platform::join(dir, entry.name);
    if (entry.info.is_dir() && !entry.info.is_link()) {
      rebuild_tree(path);
      continue;
    }
    // The ".cur" rebuilder refuses anything that is not a ".cur" file, so every other entry
    // falls through to the ".ani" rebuilder, which does the same for its own extension.
    if (!rebuild_cur_file(path, true)) std::ignore = rebuild_ani_file(path);
  }
}

}  // namespace

std::expected<uint32_t, std::string> get_cursor_size() {
  return read_cursor_base_size();
}

void rebuild_all_cursor_files() {
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return;
  rebuild_tree(platform::join(*local, core::kAppIdentifier, "cursors"));
}

platform::Status set_reg_string(const RegKey& key, std::string_view name, std::string_view text) {
  return set_reg_value(key, name, reg_wide_bytes(text), REG_SZ);
}

std::expected<uint32_t, std::string> set_cursor_size(uint32_t size, bool reload_system) {
  const uint32_t v = size < 33 ? 32 : size > 256 ? 256 : size;

  rebuild_all_cursor_files();

  auto key = BC_TRY(open_cursors_key(KEY_QUERY_VALUE | KEY_SET_VALUE));
  if (auto st = set_reg_dword(key, "CursorBaseSize", v); !st)
    return std::unexpected(fmt::format("写入指针大小失败: {}", st.error().display()));

  if (reload_system) {
    // Writing the scheme name again marks the cursor settings as changed for the reload.
    if (auto scheme = read_reg_string(key, ""); scheme && !scheme->empty())
      // Rewriting the scheme name only asks for a reload; the sizes are written already.
      std::ignore = set_reg_string(key, "", *scheme);
    spawn_cursor_reload();
  }
  return v;
}

void spawn_cursor_reload() {
  g_reloads_in_flight.fetch_add(1);
  core::spawn_detached([] {
    struct Done {
      ~Done() { g_reloads_in_flight.fetch_sub(1); }
    } done;
    delayed_cursor_reload();
  });
}

void delayed_cursor_reload() {
  platform::clock().sleep_for(std::chrono::milliseconds(600));
  reload_system_cursors();
}

uint32_t cursor_reloads_in_flight() {
  return g_reloads_in_flight.load();
}

}  // namespace cursor_schemes
