/*
 * Rates the machine's fixed drives as homes for a library, picks the current or recommended root,
 * and checks and prepares a root the user chose. A rating combines free space, volume data and
 * whether the drive is the system one; the recommendation is read from that rating, and the
 * current root falls back to it. Preparing a root runs from text checks to creating the folder, a
 * write probe, a catalog made under the record lock, and last the locator on the drive. The
 * default library leaves that path early, once its folder exists.
 */
#include "vault_store/storage_drives.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/volume.h"
#include "vault_store/library_catalog.h"

namespace vault_store {

namespace {

// Entries must stay in lower case, because they are searched for in a lowered copy of the path. A
// match anywhere counts, so "D:\MyDropbox2\x" is refused as well.
constexpr std::string_view kCloudSyncMarkers[] = {
    "onedrive", "baidunetdisk", "百度网盘", "坚果云",     "jianguoyun",
    "dropbox",  "googledrive",  "夸克网盘", "quarkcloud",
};

using common::ascii_lower;
using common::ascii_upper;

}  // namespace

std::optional<std::string> drive_root(std::string_view path) {
  // Only the first two characters are looked at, so "d:/x" gives "D:\", while a network path such
  // as "\\host\share" gives none.
  if (path.size() < 2 || path[1] != ':' || !common::is_ascii_letter(path[0])) return std::nullopt;
  return std::string{ascii_upper(path[0]), ':', '\\'};
}

std::string volume_serial_text(uint32_t serial) {
  return fmt::format("{:08X}", serial);
}

VolumeLabelSerial volume_info(std::string_view root) {
  auto info = platform::volume_information(root);
  if (!info) return {};
  return {info->label, volume_serial_text(info->serial)};
}

std::string system_drive() {
  auto env = platform::get_env("SystemDrive");
  if (env && !env->empty() && common::is_ascii_letter((*env)[0]))
    return std::string{ascii_upper((*env)[0]), ':', '\\'};
  if (auto d = drive_root(default_library_dir())) return *d;
  return "C:\\";
}

std::vector<StorageCandidate> choose_vault_storage_root(std::optional<uint64_t> required_bytes) {
  uint64_t required = kFreeSpaceMargin;
  if (required_bytes) {
    // The sum is capped at the largest value; a wrapped one would turn a huge request into a tiny
    // one and make every drive look usable.
    required = *required_bytes > std::numeric_limits<uint64_t>::max() - kFreeSpaceMargin
                   ? std::numeric_limits<uint64_t>::max()
                   : *required_bytes + kFreeSpaceMargin;
  }
  std::string sys = system_drive();
  std::vector<StorageCandidate> out;
  for (const std::string& drive : list_fixed_drives()) {
    StorageCandidate c;
    c.drive = drive;
    // When the query fails both sizes stay 0, and the test of totalBytes below then makes the
    // drive unusable, though it is still listed.
    if (auto space = platform::disk_free_space(drive)) {
      c.freeBytes = space->free_to_caller;
      c.totalBytes = space->total;
    }
    VolumeLabelSerial vol = volume_info(drive);
    c.label = vol.label;
    c.volumeSerial = vol.serial;
    c.isSystem = common::ascii_iequals(drive, sys);
    c.root = drive + std::string(kDriveLibraryName);
    c.usable = c.totalBytes != 0 && c.freeBytes >= required;
    // The system drive's warning takes precedence over the one for low space, so a full system
    // drive shows only the former.
    if (c.isSystem)
      c.warning = "系统盘：重装系统会丢失软件索引，建议改用其它磁盘";
    else if (!c.usable)
      c.warning = "可用空间不足";
    out.push_back(std::move(c));
  }
  // Most free space wins, then the larger volume, then the later letter.
  StorageCandidate* best = nullptr;
  // `best` points into `out`, so this pass must come after the last push_back, which could move
  // the elements.
  for (auto& c : out) {
    if (!c.usable || c.isSystem) continue;
    if (!best || c.freeBytes > best->freeBytes ||
        (c.freeBytes == best->freeBytes && c.totalBytes >= best->totalBytes))
      best = &c;
  }
  if (best) best->recommended = true;
  return out;
}

std::string recommended_storage_root() {
  for (auto& c : choose_vault_storage_root(std::nullopt))
    if (c.recommended) return c.root;
  return default_library_dir();
}

std::string current_storage_root() {
  LibraryCatalog catalog = load_library_catalog();
  // A chosen root whose folder is gone, for instance on an unplugged drive, is passed over here
  // but stays in the catalog.
  if (!catalog.default_root.empty() && platform::is_directory(catalog.default_root))
    return catalog.default_root;
  return recommended_storage_root();
}

std::string tidy_storage_root(std::string_view root) {
  std::string text(common::trim_white_space(root));
  // A relative path is only trimmed; check_storage_root_form refuses it later.
  if (!platform::is_absolute(text)) return text;
  std::string tidy = platform::normalize(text);
  // The drive letter stays as typed.
  if (drive_root(text) && drive_root(tidy)) tidy[0] = text[0];
  return tidy;
}

std::expected<void, std::string> check_storage_root_form(std::string_view root) {
  if (!platform::is_absolute(root)) return std::unexpected("保管库位置必须是绝对路径");
  std::string lower = ascii_lower(root);
  for (std::string_view marker : kCloudSyncMarkers) {
    if (lower.find(marker) != std::string::npos)
      return std::unexpected(
          "不能把保管库放在网盘同步文件夹里（会出现云端占位符、同步锁，甚至把整个加密容器上传）。"
          "请换一个普通目录");
  }
  auto drive = drive_root(root);
  if (!drive) return std::unexpected("无法识别保管库所在磁盘");
  // Comparing the normalized form also catches a root spelled indirectly, such as "D:\Lib\..".
  if (same_path(platform::normalize(root), *drive))
    return std::unexpected("请不要直接把整个磁盘根目录当作保管库，请指定一个子文件夹");
  return {};
}

std::expected<std::string, std::string> validate_storage_root(std::string_view root) {
  BC_TRY(check_storage_root_form(root));
  auto drive = drive_root(root);
  if (auto made = platform::create_dir_all(root); !made)
    return std::unexpected(fmt::format("创建保管库目录失败 {}: {}", root, made.error().display()));
  // The default library gets no write probe, catalog or locator here; only its folder is made.
  if (same_path(root, default_library_dir())) return volume_info(*drive).serial;

  std::string probe = platform::join(root, kWriteTestFileName);
  if (auto w = platform::write_file(probe, std::string_view("ok")); !w)
    return std::unexpected(fmt::format("保管库目录不可写 {}: {}", root, w.error().display()));
  (void)platform::remove_file(probe);

  std::string serial = volume_info(*drive).serial;
  // Another program may make the same library meanwhile, and register a vault in it at once.
  platform::HeldLock held =
      hold_record_file(record_lock_path(platform::join(root, kVaultCatalogFileName)));
  // The check is made under the lock, so a catalog that another program has just written is found
  // and kept rather than replaced by an empty one.
  if (!platform::is_file(platform::join(root, kVaultCatalogFileName))) {
    VaultCatalog fresh;
    fresh.version = 1;
    fresh.volume_serial = serial;
    BC_TRY(save_vault_catalog(root, fresh));
  }
  write_library_locator(*drive, root);
  return serial;
}

void write_library_locator(std::string_view drive_root, std::string_view library_root) {
  LibraryLocator loc{std::string(library_root), 1, volume_info(drive_root).serial};
  (void)platform::write_file(platform::join(drive_root, kLocatorFileName),
                             std::string_view(library_locator_text(loc)));
}

}  // namespace vault_store
