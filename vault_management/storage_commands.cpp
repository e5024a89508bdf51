#include "vault_management/storage_commands.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "app_shell/picked_paths.h"
#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "icon_images/output_paths.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/container_records.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_store/library_catalog.h"
#include "vault_store/storage_drives.h"
#include "vault_store/vault_files.h"

namespace vault_management {

namespace {

constexpr std::string_view kOnlySystemDriveWarning =
    "没有找到合适的非系统盘，加密数据仍会存放在 C 盘。建议清理出一个非系统盘空间后再加密";
constexpr std::string_view kSystemDriveChosenWarning =
    "你选的是系统盘：重装系统后需要用「找回已有加密文件夹」重新登记，且系统盘空间有限";

using common::ascii_lower;

[[nodiscard]] bool is_hex_name(std::string_view s) {
  return !s.empty() && common::is_hex_text(s);
}

// A regular file, links followed.
[[nodiscard]] bool is_regular_file(std::string_view path) {
  auto info = platform::stat_target(path);
  return info && !info->is_dir();
}

nlohmann::json candidate_json(const vault_store::StorageCandidate& c) {
  nlohmann::json o = nlohmann::json::object();
  o["drive"] = c.drive;
  o["label"] = common::sanitize_utf8(c.label);
  o["isSystem"] = c.isSystem;
  o["totalBytes"] = c.totalBytes;
  o["freeBytes"] = c.freeBytes;
  o["volumeSerial"] = c.volumeSerial;
  o["root"] = common::sanitize_utf8(c.root);
  o["recommended"] = c.recommended;
  o["usable"] = c.usable;
  o["warning"] = c.warning;
  return o;
}

// The root lies on the system drive: an absolute drive path whose letter is the system drive's.
// A relative root or one with another kind of prefix ("\\?\C:\…", a share) does not.
[[nodiscard]] bool on_system_drive(std::string_view root) {
  platform::ParsedPath p = platform::parse_path(root);
  if (p.kind != platform::PathKind::DriveAbsolute) return false;
  std::string sys = vault_store::system_drive();
  return ascii_lower(p.drive) == ascii_lower(sys[0]);
}

// Folders in the root that hold a "header.json"; an unreadable folder counts none.
uint64_t count_containers(std::string_view root) {
  auto list = platform::list_dir(root);
  if (!list) return 0;
  uint64_t n = 0;
  for (const auto& e : *list)
    if (is_regular_file(platform::join(root, e.name, vault_engine::kHeaderFile))) ++n;
  return n;
}

// The display name of a locked folder: its last component, or none ("D:\", "a\..", "").
[[nodiscard]] std::optional<std::string> last_component(std::string_view folder) {
  std::string name = platform::file_name(folder);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

// A share, or a verbatim or device form other than a drive path: opening it connects to
// another machine or a device before the path can be judged.
[[nodiscard]] bool reached_before_judged(std::string_view path) {
  switch (platform::path_kind(path)) {
    case platform::PathKind::Unc:
    case platform::PathKind::VerbatimUnc:
    case platform::PathKind::Verbatim:
    case platform::PathKind::Device:
      return true;
    default:
      return false;
  }
}

// Anything at all at the path, a dangling link included.
[[nodiscard]] bool place_taken(std::string_view path) {
  return platform::stat_entry(path).has_value() || platform::stat_target(path).has_value();
}

// Writes a lock file for a locked folder whose lock file is gone. The folder path comes from a
// header anyone can edit, so only the lock file beside a plain folder path on a drive of this
// machine is written (a share is never reached), only where the folder's place is empty (a
// folder standing there is not locked, and a lock file beside it would have the next unlock or
// repair treat it as the vault's), and never over anything already there (a link included).
[[nodiscard]] bool rebuild_lock_file(const std::string& folder, const std::string& id,
                                     const std::string& name, const std::string& root,
                                     const std::string& serial) {
  if (!vault_engine::is_drive_folder_path(folder)) return false;
  if (place_taken(folder)) return false;
  std::string shell = folder + std::string(vault_engine::kLockExt);
  if (place_taken(shell)) return false;
  std::string parent = platform::parent(shell);
  if (parent.empty() || !platform::is_directory(parent)) return false;
  nlohmann::json record = {{"id", id},     {"name", name}, {"original_path", folder},
                           {"root", root}, {"v", 2},       {"volume", serial}};
  vault_engine::Bytes bytes =
      vault_engine::build_shell_file(std::nullopt, vault_engine::compact_json(record), true);
  return platform::write_file(shell, std::span<const uint8_t>(bytes)).has_value();
}

// The libraries the scan looks at: the known ones, then folders at a drive's root that hold a
// library catalog (a library renamed since its locator was written), each once.
std::vector<std::string> scanned_roots() {
  std::vector<std::string> roots = vault_store::list_library_roots();
  for (auto& root : vault_store::list_drive_root_libraries())
    if (std::none_of(roots.begin(), roots.end(),
                     [&](const std::string& r) { return vault_store::same_path(r, root); }))
      roots.push_back(std::move(root));
  return roots;
}

// Vaults in the root: the entries of its "catalog.json", else its containers.
uint64_t library_count(const std::string& root, const vault_store::VaultCatalog& catalog) {
  uint64_t count = catalog.vaults.size();
  return count == 0 ? count_containers(root) : count;
}

// What a refusal of a library's place says, per command.
struct LibraryChoiceTexts {
  std::string_view missing;        // nothing on the machine at or above the root
  std::string_view data_folder;    // inside the program's data folder
  std::string_view output_folder;  // inside the tools' output folders
  std::string_view unlisted;       // neither one the program lists nor a picked folder
};

// The one rule for a library root the page names, made or not: never inside the program's data
// folder (the default library itself excepted) or the tools' output folders, judged where the
// root leads (links resolved); then a folder picked in the folder dialog this run, or one the
// program lists (`listed`). Names are compared as Windows compares them, so that no other
// spelling of the data folder slips by.
[[nodiscard]] std::expected<void, std::string> library_choice(const std::string& root,
                                                              const std::function<bool()>& listed,
                                                              const LibraryChoiceTexts& texts) {
  auto canonical = platform::canonicalize_for_create(root);
  if (!canonical) return std::unexpected(std::string(texts.missing));
  auto place = [](std::string_view folder) { return platform::canonicalize_for_create(folder); };
  auto inside = [&](std::string_view folder) {
    auto p = place(folder);
    return p && platform::path_starts_with(*canonical, *p);
  };
  auto default_library = place(vault_store::default_library_dir());
  if (!(default_library && platform::path_equals(*canonical, *default_library)) &&
      (inside(core::app_data_dir()) || inside(vault_store::vault_data_dir())))
    return std::unexpected(std::string(texts.data_folder));
  if (auto output = icon_images::output_root(); output && inside(*output))
    return std::unexpected(std::string(texts.output_folder));
  if (app_shell::PickedPaths::global().picked_folder(*canonical)) return {};
  if (listed()) return {};
  return std::unexpected(std::string(texts.unlisted));
}

// Where an import may read from. What the import registers lets the library's vaults be listed
// and unlocked: only a library the scan reports or a folder the user picked.
[[nodiscard]] std::expected<void, std::string> importable_root(const std::string& root) {
  return library_choice(root,
                        [&] {
                          for (const auto& r : scanned_roots())
                            if (vault_store::same_path(r, root) &&
                                library_count(r, vault_store::load_vault_catalog(r)) > 0)
                              return true;
                          return false;
                        },
                        {.missing = "该目录不存在，请确认磁盘已连接",
                         .data_folder = "不能从程序的数据目录找回保管库",
                         .output_folder = "不能从程序的输出文件夹找回保管库",
                         .unlisted = "只能找回扫描到的保管库，或在文件夹对话框中选择的文件夹"});
}

// A root the storage answer offers: a fixed drive's library, the current or the default one.
[[nodiscard]] bool listed_storage_root(const std::string& root) {
  auto same = [&](std::string_view r) { return !r.empty() && vault_store::same_path(r, root); };
  for (const auto& c : vault_store::choose_vault_storage_root(std::nullopt))
    if (same(c.root)) return true;
  return same(vault_store::current_storage_root()) || same(vault_store::default_library_dir());
}

}  // namespace

std::expected<void, std::string> storage_root_allowed(std::string_view root_arg) {
  std::string root(root_arg);
  BC_TRY(vault_store::check_storage_root_form(root));
  return library_choice(
      root, [&] { return listed_storage_root(root); },
      {.missing = "无法识别保管库所在磁盘",
       .data_folder = "不能把加密数据保存在本软件的数据目录里，请另选一个文件夹",
       .output_folder = "不能把加密数据保存在程序的输出文件夹里，请另选一个文件夹",
       .unlisted =
           "只能把加密数据保存在列出的磁盘上，或在「自定义位置…」的文件夹对话框中选择的文件夹里"});
}

nlohmann::json vault_storage_info(std::optional<uint64_t> required_bytes) {
  nlohmann::json drives = nlohmann::json::array();
  for (const auto& c : vault_store::choose_vault_storage_root(required_bytes))
    drives.push_back(candidate_json(c));
  std::string current = common::sanitize_utf8(vault_store::current_storage_root());
  std::string recommended = common::sanitize_utf8(vault_store::recommended_storage_root());
  std::string legacy = common::sanitize_utf8(vault_store::default_library_dir());
  nlohmann::json roots = nlohmann::json::array();
  for (const auto& r : vault_store::load_library_catalog().roots)
    roots.push_back(common::sanitize_utf8(r));

  nlohmann::json out = nlohmann::json::object();
  out["defaultRoot"] = current;
  out["recommendedRoot"] = recommended;
  out["legacyRoot"] = legacy;
  out["drives"] = std::move(drives);
  out["roots"] = std::move(roots);
  out["warning"] =
      common::ascii_iequals(current, legacy) ? std::string(kOnlySystemDriveWarning) : "";
  return out;
}

std::expected<nlohmann::json, std::string> vault_set_storage(std::string_view root_arg) {
  std::string root = vault_store::tidy_storage_root(root_arg);
  std::string warning = on_system_drive(root) ? std::string(kSystemDriveChosenWarning) : "";
  BC_TRY(storage_root_allowed(root));
  BC_TRY(vault_store::validate_storage_root(root));
  {
    auto lock = vault_store::catalog_write_lock();
    vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
    catalog.default_root = root;
    vault_store::add_library_root(catalog.roots, root);
    BC_TRY(vault_store::save_library_catalog(catalog));
  }
  nlohmann::json out = nlohmann::json::object();
  out["root"] = common::sanitize_utf8(root);
  out["warning"] = warning;
  return out;
}

nlohmann::json vault_scan_libraries() {
  std::string current = vault_store::current_storage_root();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& root : scanned_roots()) {
    vault_store::VaultCatalog catalog = vault_store::load_vault_catalog(root);
    uint64_t count = library_count(root, catalog);
    if (count == 0) continue;
    std::optional<std::string> drive = vault_store::drive_root(root);
    vault_store::VolumeLabelSerial vol =
        drive ? vault_store::volume_info(*drive) : vault_store::VolumeLabelSerial{};
    nlohmann::json o = nlohmann::json::object();
    o["root"] = common::sanitize_utf8(root);
    o["drive"] = drive.value_or("");
    o["volumeSerial"] =
        common::sanitize_utf8(catalog.volume_serial.empty() ? vol.serial : catalog.volume_serial);
    o["count"] = count;
    o["isCurrent"] = vault_store::same_path(root, current);
    o["label"] = common::sanitize_utf8(vol.label);
    out.push_back(std::move(o));
  }
  return out;
}

std::expected<nlohmann::json, std::string> vault_import_library(std::string_view root_arg) {
  std::string root = std::string(common::trim_white_space(root_arg));
  // Libraries live on this machine's drives; a share or device path is refused before anything
  // opens it.
  if (reached_before_judged(root))
    return std::unexpected("只能找回本机磁盘上的保管库，请选择带盘符的文件夹");
  if (!platform::is_directory(root)) return std::unexpected("该目录不存在，请确认磁盘已连接");
  BC_TRY(importable_root(root));
  std::string serial = vault_engine::volume_serial_for(root);
  auto list = platform::list_dir(root);
  if (!list) return std::unexpected(fmt::format("读取保管库失败: {}", list.error().display()));

  std::vector<std::string> ids;
  for (const auto& e : *list) {
    if (!common::is_valid_utf8(e.name)) continue;
    if (is_regular_file(platform::join(root, e.name, vault_engine::kHeaderFile)))
      ids.push_back(e.name);
  }
  std::sort(ids.begin(), ids.end());
  std::erase_if(ids, [](const std::string& id) { return !is_hex_name(id); });

  std::string root_text = common::sanitize_utf8(root);
  // A container the user's records already list as theirs stays so; any other is listed and
  // can be unlocked, but the start-up repair leaves it alone until an unlock with its key.
  const vault_engine::OwnVaults own = vault_engine::OwnVaults::load();
  uint64_t imported = 0, rebuilt = 0;
  for (const auto& id : ids) {
    auto bytes = platform::read_file(platform::join(root, id, vault_engine::kHeaderFile));
    if (!bytes) continue;
    auto header = vault_engine::read_json_value(*bytes);
    if (!header) continue;
    std::string folder;
    if (header->is_object())
      if (auto it = header->find("original_path"); it != header->end() && it->is_string())
        folder = it->get<std::string>();
    std::string name = last_component(folder).value_or(id);
    const bool foreign = !own.owns(platform::join(root, id), folder);
    BC_TRY(vault_store::register_vault_in_library(root, id, name, folder, serial, foreign));
    if (!folder.empty() && rebuild_lock_file(folder, id, name, root_text, serial)) ++rebuilt;
    ++imported;
  }
  {
    auto lock = vault_store::catalog_write_lock();
    vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
    vault_store::add_library_root(catalog.roots, root);
    BC_TRY(vault_store::save_library_catalog(catalog));
  }
  nlohmann::json out = nlohmann::json::object();
  out["imported"] = imported;
  out["rebuilt"] = rebuilt;
  out["root"] = root_text;
  return out;
}

void bind_storage_commands(core::CommandTable& table) {
  table.add_sync("vault_storage_info", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(required_bytes, args.opt_u64("requiredBytes"));
    return vault_storage_info(required_bytes);
  });
  table.add_sync("vault_set_storage", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(root, args.path("root", core::Shares::HandedOver));
    return vault_set_storage(root);
  });
  table.add_sync("vault_scan_libraries",
                 [](const core::Args&) -> core::CommandResult { return vault_scan_libraries(); });
  table.add_sync("vault_import_library", [](const core::Args& args) -> core::CommandResult {
    BC_ARG(root, args.path("root", core::Shares::HandedOver));
    return vault_import_library(root);
  });
}

}  // namespace vault_management
