#pragma once
// The cursor roles, the registry values of the cursor feature and the calls that read, write
// and load them; shared by applying, restoring, the keeper threads and the size commands.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"
#include "common/app_identity.h"

namespace cursor_schemes {

struct CursorRole {
  std::string_view name;  // registry value name in "Control Panel\Cursors"
  uint32_t id;            // system cursor identifier for SetSystemCursor
};

// The 17 roles the system keeps, in the order every loop over roles uses.
inline constexpr std::array<CursorRole, 17> CURSOR_ROLES = {{
    {"Arrow", 32512},
    {"Help", 32651},
    {"AppStarting", 32650},
    {"Wait", 32514},
    {"Crosshair", 32515},
    {"IBeam", 32513},
    {"NWPen", 32631},
    {"No", 32648},
    {"SizeNS", 32645},
    {"SizeWE", 32644},
    {"SizeNWSE", 32642},
    {"SizeNESW", 32643},
    {"SizeAll", 32646},
    {"UpArrow", 32516},
    {"Hand", 32649},
    {"Pin", 32671},
    {"Person", 32672},
}};

// The image sizes a ".cur" file of ours carries; the load size is chosen from them.
inline constexpr std::array<uint32_t, 15> CURSOR_IMAGE_SIZES = {
    32, 40, 48, 56, 64, 72, 80, 96, 112, 128, 144, 160, 192, 224, 256};

// Registry value name -> path (may hold %VAR% references); nothing = the role has no file.
using CursorValues = std::map<std::string, std::optional<std::string>>;

// Advanced by every apply and restore; a keeper thread stops when it differs from its own.
extern std::atomic<uint64_t> CURSOR_APPLY_GENERATION;

// Held while an apply or restore advances the generation and writes its values, and while a
// keeper checks its generation and writes its own back: a keeper never puts an older scheme over
// one applied after its check.
std::mutex& cursor_write_mutex();

// Registry keys and values.
inline constexpr std::string_view kCursorsKey = "Control Panel\\Cursors";
inline constexpr std::string_view kSchemesKey = "Control Panel\\Cursors\\Schemes";
inline constexpr std::string_view kWindowMetricsKey = "Control Panel\\Desktop\\WindowMetrics";
inline constexpr std::string_view kSystemSchemesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes";
inline constexpr std::string_view kBackupPrefix = "Brindlecove.Bak.";
inline constexpr std::string_view kBackupMissing = "Brindlecove.Bak.Missing";
inline constexpr std::string_view kBackupScheme = "Brindlecove.Bak.Scheme";
using common::kAppIdentifier;

// Access masks (the Windows values).
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_READ = 0x20019;

// Registry value types as RegQueryValueExW reports them.
inline constexpr uint32_t REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3,
                          REG_DWORD = 4, REG_DWORD_BIG_ENDIAN = 5, REG_MULTI_SZ = 7, REG_QWORD = 11;

// An open registry key: the stand-in registry has no handles, so the key is its path plus the
// access it was opened with (a read through a key without KEY_QUERY_VALUE, or a write without
// KEY_SET_VALUE, fails with 5 as on Windows).
struct RegKey {
  platform::Hive root = platform::Hive::CurrentUser;
  std::string path;
  uint32_t access = 0;
};

struct RawRegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// RegOpenKeyExW: fails with 2 when the key does not exist.
[[nodiscard]] platform::Result<RegKey> open_reg_key(platform::Hive root, std::string_view path,
                                                    uint32_t access);
// HKCU "Control Panel\Cursors"; "打开注册表失败: {}".
[[nodiscard]] std::expected<RegKey, std::string> open_cursors_key(uint32_t access);
// RegQueryValueExW: the value's type and bytes (strings as UTF-16LE with their 0 unit).
[[nodiscard]] platform::Result<RawRegValue> read_reg_raw(const RegKey& key, std::string_view name);
// REG_DWORD (or REG_DWORD_BIG_ENDIAN) of exactly 4 bytes; 13 for another length, 222 (bad file
// type) for another type.
[[nodiscard]] platform::Result<uint32_t> read_reg_dword(const RegKey& key, std::string_view name);
// Any value read as UTF-16LE text up to its first 0 unit (lossy); nothing when unreadable.
[[nodiscard]] std::optional<std::string> read_reg_string(const RegKey& key, std::string_view name);
// UTF-16LE bytes of the text plus one 0 unit.
std::vector<uint8_t> reg_wide_bytes(std::string_view text);
// RegSetValueExW.
[[nodiscard]] platform::Status set_reg_value(const RegKey& key, std::string_view name,
                                             std::span<const uint8_t> data, uint32_t type);
[[nodiscard]] platform::Status set_reg_dword(const RegKey& key, std::string_view name,
                                             uint32_t value);
// REG_EXPAND_SZ; "写入指针 {} 失败: {}".
[[nodiscard]] std::expected<void, std::string> set_reg_expand_string(const RegKey& key,
                                                                     std::string_view name,
                                                                     std::string_view text);
// REG_SZ; "写入 {} 失败: {}".
[[nodiscard]] std::expected<void, std::string> set_registry_value_or_error(const RegKey& key,
                                                                           std::string_view name,
                                                                           std::string_view text);

// Interface role ("arrow", "text", "hand", "wait", "appstarting") -> registry value name.
[[nodiscard]] std::optional<std::string> registry_cursor_name(std::string_view role);
// The 17 role names in order.
std::vector<std::string_view> cursor_role_names();
// Reads each name; unreadable or blank values give no path, others are kept untrimmed.
CursorValues read_cursor_values(const RegKey& key, std::span<const std::string_view> names);
// Role values (REG_EXPAND_SZ, in role order, only those in the map), the default value = scheme
// name (REG_SZ) and "Scheme Source" = 2.
[[nodiscard]] std::expected<void, std::string> write_cursor_values(const RegKey& key,
                                                                   const CursorValues& values,
                                                                   std::string_view scheme_name);
// "Control Panel\Cursors\Schemes" value `scheme_name` = the 17 paths joined by ",".
[[nodiscard]] std::expected<void, std::string> write_cursor_scheme(std::string_view scheme_name,
                                                                   const CursorValues& values);
// The system's default cursor files: the "Windows Aero" scheme of HKLM, else the built-in table
// under %SystemRoot%\cursors (files that exist only).
CursorValues default_cursor_values();

struct CursorApplyReport {
  uint32_t ok = 0;
  uint32_t fail = 0;
  std::string first_error;
};
// Loads every role with a path at the size chosen from the base size and the DPI and installs it
// as the system cursor.
CursorApplyReport apply_system_cursors(const CursorValues& values);
// The load size for a base size and a DPI (both already clamped).
uint32_t cursor_load_size(uint32_t base_size, uint32_t dpi);
// "CursorBaseSize", 32 when unreadable; "读取指针大小失败: {}" when the key cannot be opened.
[[nodiscard]] std::expected<uint32_t, std::string> read_cursor_base_size();
// SPI_SETCURSORS with SPIF_SENDCHANGE, once more without flags when that fails.
void reload_system_cursors();
// %VAR% references replaced by the variables' values.
std::string expand_env_vars(std::string_view text);

}  // namespace cursor_schemes
