#include "folder_icons/icon_apply.h"

#include <tuple>

#include <fmt/format.h>

#include "common/app_identity.h"
#include "common/applied_icons.h"
#include "common/bytes.h"
#include "common/digest.h"
#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "folder_icons/applied_records.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/utf16_text.h"
#include "icon_images/image_codec.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {

nlohmann::ordered_json icon_result_value(const IconOpResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["folderPath"] = r.folder_path;
  j["iconPath"] = r.icon_path;
  return j;
}

void icon_result_json(const IconOpResult& r, std::string& out) {
  out += icon_result_value(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string applied_icons_path() {
  auto v = platform::get_env_text("LOCALAPPDATA");
  if (!v) return std::string(common::kAppliedIconsFolder);
  return platform::join(*v, common::kAppIdentifier, common::kAppliedIconsFolder);
}

std::expected<std::string, std::string> applied_icons_dir() {
  std::string dir = applied_icons_path();
  if (auto st = platform::create_dir_all(dir); !st) {
    return std::unexpected(fmt::format("创建图标存储目录失败: {}", st.error().display()));
  }
  // Hiding the store only keeps it out of sight; a visible store works the same.
  std::ignore = platform::set_attributes(dir, kSystemHidden);
  return dir;
}

std::optional<std::string> canonical_store_text(std::string_view store_dir) {
  auto canon = platform::canonicalize(store_dir);
  if (!canon) return std::nullopt;
  return std::string(strip_long_prefix(*canon));
}

std::expected<std::string, std::string> store_applied_icon(
    std::string_view store_dir, std::string_view canonical_folder, std::string_view icon_bytes,
    std::optional<std::string_view> canonical_store, std::optional<std::string_view> icon_hash) {
  const std::string name = common::applied_icon_name(
      canonical_folder, icon_hash ? std::string(*icon_hash) : short_hash(icon_bytes));
  const std::string file = platform::join(store_dir, name);
  // Same folder and same content: the name matches and the copy is already there.
  // Creating only a new file tells in one step whether the copy is already there.
  bool existed = false;
  bool hidden = false;
  auto created = platform::File::open(file, platform::OpenMode::CreateNew);
  if (!created && created.error().code == platform::kErrorFileExists) {
    existed = true;
  } else if (!created && platform::stat_target(file)) {
    existed = true;  // there, but refused as a new file for another reason
  } else {
    platform::Status st = created ? created->write_all(icon_bytes)
                                  : platform::Status(std::unexpected(created.error()));
    // The new file is hidden through its handle: no second look-up of its name.
    hidden = st && created->set_attributes(kSystemHidden);
    if (created) created->close();
    if (!st) return std::unexpected(fmt::format("写入图标文件失败: {}", st.error().display()));
  }
  // As for the store folder: a visible copy works the same.
  if (!hidden) std::ignore = platform::set_attributes(file, kSystemHidden);
  // A file just written carries the name as given, so the resolved folder joined with it is
  // its canonical path; an older copy may differ in letter case and is asked for.
  if (!existed && canonical_store) return platform::join(*canonical_store, name);
  if (auto canon = platform::canonicalize(file)) return std::string(strip_long_prefix(*canon));
  return file;
}

std::expected<std::string, std::string> read_icon_file(std::string_view icon_path) {
  auto bytes = platform::read_file(icon_path);
  if (!bytes) {
    return std::unexpected(fmt::format("读取图标文件失败: {}", bytes.error().display()));
  }
  if (auto icon = icon_images::check_ico_directory(common::byte_view(*bytes)); !icon)
    return std::unexpected(fmt::format("图标文件不是有效的 ICO 图标: {}", icon.error()));
  return std::move(*bytes);
}

std::expected<void, std::string> ensure_folder_customisable(std::string_view folder,
                                                            std::optional<uint32_t> current) {
  auto r = set_folder_readonly(folder, current);
  if (r) return {};
  if (auto a = get_file_attributes(folder);
      a && (*a & (platform::kAttrReadonly | platform::kAttrSystem))) {
    return {};
  }
  return std::unexpected(fmt::format("设置文件夹只读属性失败: {}", r.error()));
}

std::expected<std::optional<uint32_t>, std::string> make_folder_customisable(
    std::string_view folder, platform::Folder* opened) {
  if (auto before = opened && opened->is_open()
                        ? opened->add_attributes(platform::kAttrReadonly)
                        : platform::add_attributes(folder, platform::kAttrReadonly);
      before && *before != platform::kInvalidFileAttributes)
    return *before;
  // The step by step way, which also says what failed.
  std::optional<uint32_t> before;
  if (auto a = platform::get_attributes(folder); a && *a != platform::kInvalidFileAttributes)
    before = *a;
  BC_TRY(ensure_folder_customisable(folder, before));
  return before;
}

FolderAttributesGuard::FolderAttributesGuard(std::string_view folder) : folder_(folder) {
  if (auto a = platform::get_attributes(folder_); a && *a != platform::kInvalidFileAttributes)
    attrs_ = *a;
}

FolderAttributesGuard::~FolderAttributesGuard() {
  if (kept_ || !attrs_) return;
  // Undoing on a failure path: the apply's own error is what the caller reports.
  if (auto now = platform::get_attributes(folder_); now && *now != *attrs_)
    std::ignore = platform::set_attributes(folder_, *attrs_);
}

std::expected<IconOpResult, std::string> replace_folder_icon(std::string_view folder,
                                                             std::string_view icon,
                                                             std::string_view icon_id) {
  auto canon = BC_TRY(validate_folder_path(folder));
  auto icon_path = BC_TRY(validate_icon_path(icon));
  const std::string& full = canon;
  const std::string key(strip_long_prefix(full));

  FolderAttributesGuard folder_attrs(full);
  // An early try; ensure_folder_customisable below checks the outcome before it matters.
  std::ignore = set_folder_readonly(full);
  if (!platform::stat_target(icon_path)) {
    return std::unexpected(fmt::format("图标文件不存在: {}", icon_path));
  }
  const std::string bytes = BC_TRY(read_icon_file(icon_path));
  auto store = BC_TRY(applied_icons_dir());
  auto stored = BC_TRY(store_applied_icon(store, full, bytes));
  BC_TRY(ensure_folder_customisable(full));
  BC_TRY(write_folder_desktop_ini(full, stored));
  folder_attrs.keep();
  const std::string ini = platform::join(full, "desktop.ini");
  // write_folder_desktop_ini has already hidden the file (with retries); this only repeats it.
  if (platform::exists(ini)) std::ignore = hide_desktop_ini(ini);
  apply_folder_custom_settings(full);

  // The icon is on the folder whether or not its row is written (a locked database skips it),
  // but a skipped row is recorded in the diagnostics log.
  if (auto db = open_records_db()) {
    if (auto row = upsert_applied_record(*db, {key, std::string(icon_id), stored},
                                         platform::unix_now_ms());
        !row) {
      core::diag_log(fmt::format("applied icon record of {} not written: {}", key, row.error()));
    }
  }
  spawn_replace_refresh(full);
  request_shell_refresh();
  return IconOpResult{true, "图标替换成功", key, stored};
}

}  // namespace folder_icons
