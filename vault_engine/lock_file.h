#pragma once
// The lock file that stands in a locked folder's place: a one-picture ICO (the folder's look with
// a padlock badge) followed by "ZQLOCK01", the ShellInfo JSON, its 32-bit length and "ZQLOCK01".
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault_engine/sealed_blob.h"

namespace vault_engine {

inline constexpr std::string_view kShellMagic = "ZQLOCK01";
inline constexpr uint32_t kShellJsonMax = 65'536;

// The folder's own icon file (from its desktop.ini), when it is an absolute path without "%",
// 6 bytes to 8 MiB long and an icon file.
[[nodiscard]] std::optional<Bytes> folder_icon_ico(std::string_view folder);
// The folder icon unchanged, else the system's stock folder icon as a one-picture ICO, or nothing.
[[nodiscard]] std::optional<Bytes> stock_folder_icon_ico(std::optional<Bytes> folder_ico);
// PNG of an 8-bit RGBA picture.
[[nodiscard]] std::expected<Bytes, std::string> rgba_to_png(std::span<const uint8_t> rgba,
                                                            uint32_t width, uint32_t height);
// The whole lock file; never fails (falls back to built-in pictures).
Bytes build_shell_file(const std::optional<Bytes>& ico, std::string_view json, bool draw_badge);
// The lock file's description ("外壳格式错误: {}" when neither the trailer nor the whole file is
// JSON).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_shell_info(
    std::span<const uint8_t> bytes);
[[nodiscard]] inline std::expected<nlohmann::json, std::string> parse_shell_info(
    std::string_view bytes) {
  return parse_shell_info(as_bytes(bytes));
}
// The description's "id": "外壳缺少 id" when it is missing or not text, "外壳 id 非法" unless every
// character is a hex digit. An empty id passes; callers that act on the id check it further.
[[nodiscard]] std::expected<std::string, std::string> shell_info_id(const nlohmann::json& info);
// The description's "lock_counter", or 0 when it has none.
uint64_t shell_info_lock_counter(const nlohmann::json& info);
// Volume serial text (8 upper-case hex digits) of the drive holding the path, or "".
std::string volume_serial_for(std::string_view path);

// ShellInfo as compact JSON with its keys in ascending order; empty optional texts are left out.
struct ShellInfo {
  bool hide_lock = false;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> original_path;
  std::string root;
  std::string volume;  // left out when empty
  // The container's lock count (left out when 0): an unlock refuses a container sealed with a
  // lower one.
  uint64_t lock_counter = 0;
};
std::string shell_info_json(const ShellInfo& info);
// Compact JSON text of a value with keys in ascending order (invalid UTF-8 as U+FFFD).
std::string compact_json(const nlohmann::json& value);

}  // namespace vault_engine
