#include "explorer_menu/icon_apply.h"

#include <optional>
#include <tuple>

#include "common/applied_icons.h"
#include "common/digest.h"
#include "explorer_menu/extension_paths.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/wide_text.h"

namespace explorer_menu {

using namespace platform;

namespace {

constexpr size_t kFoldersPerNotifier = 8;

// Every attribute change of this path replaces the whole set; a failure changes nothing else.
void set_attrs(std::string_view path, uint32_t attributes) {
  std::ignore = set_attributes(path, attributes);
}

void delete_if_exists(const std::string& path) {
  if (!entry_exists(path)) return;
  set_attrs(path, kAttrNormal);
  // Best effort, as every file step here.
  std::ignore = remove_file(path);
}

bool readable_file(std::string_view path) {
  if (path.empty()) return false;
  auto info = stat_target(path);
  if (!info || info->is_dir()) return false;
  return File::open(path, OpenMode::Read).has_value();
}

std::string_view without_verbatim(std::string_view p) {
  return p.starts_with("\\\\?\\") ? p.substr(4) : p;
}

// A copy of the icon in the program's applied-icon store, named as the program names its own
// copies. The menu's icons live in the program's icon cache, which its start-up maintenance
// empties of week-old files; the folder names the copy, which nothing cleans away but a restore.
// The copy's path, or nothing when it cannot be made.
std::optional<std::string> store_icon_copy(std::string_view folder, std::string_view icon) {
  auto canonical_folder = canonicalize(folder);
  auto bytes = read_file(icon);
  if (!canonical_folder || !bytes) return std::nullopt;
  const std::string store = join(extension_data_dir(), common::kAppliedIconsFolder);
  if (!create_dir_all(store)) return std::nullopt;
  set_attrs(store, kAttrSystem | kAttrHidden);
  const std::string file =
      join(store, common::applied_icon_name(*canonical_folder, common::short_hash(*bytes)));
  // The same folder and content give the same name: a copy already there is that copy.
  if (auto made = File::open(file, OpenMode::CreateNew)) {
    const bool written = made->write_all(*bytes) && made->flush();
    made->close();
    if (!written) {
      // A partial copy would be taken for the whole one next time.
      std::ignore = remove_file(file);
      return std::nullopt;
    }
  } else if (made.error().code != kErrorFileExists) {
    return std::nullopt;
  }
  set_attrs(file, kAttrSystem | kAttrHidden);
  auto canonical = canonicalize(file);
  return canonical ? std::string(without_verbatim(*canonical)) : file;
}

}  // namespace

std::vector<std::string> get_folder_paths_from_array(IShellItemArray* items) {
  std::vector<std::string> out;
  if (!items) return out;
  ULONG count = 0;
  if (!succeeded(items->GetCount(&count))) count = 0;
  for (ULONG i = 0; i < count; ++i) {
    IShellItem* item = nullptr;
    if (!succeeded(items->GetItemAt(i, &item)) || !item) continue;
    WCHAR* name = nullptr;
    if (succeeded(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
      if (auto path = utf16_to_utf8_strict(name)) out.push_back(std::move(*path));
      co_task_mem_free(name);
    }
    item->Release();
  }
  shell_log("get_folder_paths_from_array: count=" + std::to_string(out.size()));
  return out;
}

HRESULT apply_icon_to_selection(IShellItemArray* items, std::string_view icon_path) {
  auto folders = get_folder_paths_from_array(items);
  for (const auto& folder : folders) apply_folder_icon(folder, icon_path);
  launch_refresh_process(folders);
  return S_OK;
}

void apply_folder_icon(std::string_view folder, std::string_view icon) {
  shell_log("apply_folder_icon: folder=" + std::string(folder) + ", icon=" + std::string(icon));
  if (!readable_file(icon)) {
    shell_log("apply_folder_icon: resolved is empty, aborting");
    return;
  }
  shell_log("apply_folder_icon: resolved=" + std::string(icon));
  std::string shown(icon);
  if (auto copy = store_icon_copy(folder, icon)) {
    shown = std::move(*copy);
    shell_log("apply_folder_icon: stored=" + shown);
  } else {
    shell_log("apply_folder_icon: no stored copy, the icon is used in place");
  }
  // Has the Shell load the icon once, so its cache knows it before the folder is redrawn.
  std::ignore = file_icon(shown);
  write_desktop_ini(folder, shown);
  shell_log("apply_folder_icon: write_desktop_ini done");
  notify_folder(folder);
  shell_log("apply_folder_icon: notify done");
}

std::string desktop_ini_bytes(std::string_view icon) {
  std::string text = "[.ShellClassInfo]\r\nIconResource=" + std::string(icon) + ",0\r\n";
  std::u16string w = utf8_to_utf16(text);
  std::string bytes = "\xFF\xFE";
  for (char16_t u : w) {
    bytes += char(u & 0xFF);
    bytes += char(u >> 8);
  }
  return bytes;
}

void write_desktop_ini(std::string_view folder, std::string_view icon) {
  shell_log("write_desktop_ini: folder=" + std::string(folder) +
            ", icon_path=" + std::string(icon));
  if (!entry_exists(icon)) {
    shell_log("write_desktop_ini: source ico missing: " + std::string(icon));
    return;
  }
  std::string legacy = join(folder, "folder_icon.ico");
  if (entry_exists(legacy)) {
    set_attrs(legacy, kAttrNormal);
    // Best effort, as every file step here.
    std::ignore = remove_file(legacy);
    shell_log("write_desktop_ini: removed legacy folder_icon.ico");
  }
  std::string ini = join(folder, "desktop.ini");
  set_attrs(ini, kAttrNormal);
  // Best effort, as every file step here.
  if (entry_exists(ini)) std::ignore = remove_file(ini);
  set_attrs(folder, kAttrNormal);
  set_attrs(folder, kAttrReadonly);

  std::string bytes = desktop_ini_bytes(icon);
  if (auto file = File::open(ini, OpenMode::Write)) {
    // Best effort, as every file step here.
    std::ignore = file->write_all(bytes);
    std::ignore = file->flush();
    file->close();
  }
  set_attrs(ini, kAttrSystem | kAttrHidden);
  set_attrs(folder, kAttrNormal);
  set_attrs(folder, kAttrReadonly);
}

void notify_folder(std::string_view folder) {
  std::string path(without_verbatim(folder));
  std::string_view settings_path = without_verbatim(path);
  if (!settings_path.empty()) {
    FolderCustomSettings settings;
    settings.mask = kFcsmLogo;
    // The change notices below redraw the folder either way.
    std::ignore = sh_get_set_folder_custom_settings(settings, settings_path, kFcsForceWrite);
  }
  std::string ini = join(path, "desktop.ini");
  if (entry_exists(ini)) sh_change_notify(kShcneUpdateItem, kShcnfPathW | kShcnfFlush, ini);
  sh_change_notify(kShcneUpdateItem, kShcnfPathW | kShcnfFlushNoWait, path);
  std::string up = parent(path);
  if (!up.empty()) sh_change_notify(kShcneUpdateDir, kShcnfPathW | kShcnfFlushNoWait, up);
  sh_change_notify(kShcneAssocChanged, kShcnfIdList | kShcnfFlushNoWait);
}

void launch_refresh_process(const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  auto dll = get_dll_dir();
  if (!dll) return;
  std::string notifier = join(*dll, "qov-notify.exe");
  if (!entry_exists(notifier)) {
    shell_log("launch_refresh_process: qov-notify.exe missing");
    return;
  }
  for (size_t at = 0; at < folders.size(); at += kFoldersPerNotifier) {
    std::string params;
    for (size_t i = at; i < folders.size() && i < at + kFoldersPerNotifier; ++i) {
      if (!params.empty()) params += ' ';
      params += '"' + folders[i] + '"';
    }
    // The notifier only speeds up the redraw.
    std::ignore = shell_execute("open", notifier, params, {}, 0);
  }
  shell_log("launch_refresh_process: launched for " + std::to_string(folders.size()) + " folders");
}

HRESULT restore_folder_icon_command(IShellItemArray* items, IBindCtx*) {
  for (const auto& folder : get_folder_paths_from_array(items)) {
    delete_if_exists(join(folder, "desktop.ini"));
    delete_if_exists(join(folder, "folder_icon.ico"));
    set_attrs(folder, kAttrNormal);
    notify_folder(folder);
  }
  return S_OK;
}

}  // namespace explorer_menu
