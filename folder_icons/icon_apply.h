#pragma once
// Putting an icon on a folder: the applied-icon store, the record row and the answer record.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "platform/fs.h"

namespace folder_icons {

// Answer of the single-folder commands and one row of the batch answers.
struct IconOpResult {
  bool success = false;
  std::string message;
  std::string folder_path;  // the record key
  std::string icon_path;
  bool operator==(const IconOpResult&) const = default;
};

// {"success","message","folderPath","iconPath"} in this order.
nlohmann::ordered_json icon_result_value(const IconOpResult& r);
// Appends the compact JSON form.
void icon_result_json(const IconOpResult& r, std::string& out);

// The store's names are the Explorer plug-in's too (common/applied_icons.h).
using common::short_hash;

// "<LOCALAPPDATA>\com.brindlecove.app\applied_icons" without creating it (the relative
// "applied_icons" when LOCALAPPDATA is unusable).
std::string applied_icons_path();
// The store folder, created and marked system and hidden; or "创建图标存储目录失败: {}".
[[nodiscard]] std::expected<std::string, std::string> applied_icons_dir();
// Stores the icon bytes for the folder as "<folder hash>_<content hash>.ico" (written once) and
// returns its canonical path without "\\?\"; or "写入图标文件失败: {}".
// `canonical_store`, when given, is the store folder's canonical text without "\\?\", and
// `icon_hash` short_hash(icon_bytes) (a batch works both out once).
[[nodiscard]] std::expected<std::string, std::string> store_applied_icon(
    std::string_view store_dir, std::string_view canonical_folder, std::string_view icon_bytes,
    std::optional<std::string_view> canonical_store = std::nullopt,
    std::optional<std::string_view> icon_hash = std::nullopt);
// The store folder's canonical text without "\\?\", or nothing.
[[nodiscard]] std::optional<std::string> canonical_store_text(std::string_view store_dir);

// The icon file's bytes, once they are known to be an icon whose directory reads as the ICO
// decoder reads it (icon_images::check_ico_directory): nothing else goes into the store, which the
// page may read back. "读取图标文件失败: {}",
// "图标文件不是有效的 ICO 图标: {}".
[[nodiscard]] std::expected<std::string, std::string> read_icon_file(std::string_view icon_path);

// Marks the folder read-only so Explorer reads its desktop.ini. A folder that ends up neither
// read-only nor system would not show the icon: that is an error,
// "设置文件夹只读属性失败: {}".
// `current`: the folder's attributes, when the caller has just read them.
[[nodiscard]] std::expected<void, std::string> ensure_folder_customisable(
    std::string_view folder, std::optional<uint32_t> current = std::nullopt);

// ensure_folder_customisable for a folder whose attributes were not read yet, finding it once
// where that works; the attributes it had before, when they could be read.
// `opened`, when given and open, is the folder.
[[nodiscard]] std::expected<std::optional<uint32_t>, std::string> make_folder_customisable(
    std::string_view folder, platform::Folder* opened = nullptr);

// Puts a folder's attributes back as they were when it was made, unless `keep()` was called:
// a failed apply leaves the folder as it found it.
class FolderAttributesGuard {
 public:
  explicit FolderAttributesGuard(std::string_view folder);
  // With the attributes as found already read (nothing: unknown, nothing is put back).
  FolderAttributesGuard(std::string_view folder, std::optional<uint32_t> original)
      : folder_(folder), attrs_(original) {}
  ~FolderAttributesGuard();
  FolderAttributesGuard(const FolderAttributesGuard&) = delete;
  FolderAttributesGuard& operator=(const FolderAttributesGuard&) = delete;
  void keep() { kept_ = true; }
  // The attributes as found, when they could be read.
  [[nodiscard]] std::optional<uint32_t> original() const { return attrs_; }

 private:
  std::string folder_;
  std::optional<uint32_t> attrs_;
  bool kept_ = false;
};

// The body of replace_folder_icon.
[[nodiscard]] std::expected<IconOpResult, std::string> replace_folder_icon(
    std::string_view folder, std::string_view icon, std::string_view icon_id);

}  // namespace folder_icons
