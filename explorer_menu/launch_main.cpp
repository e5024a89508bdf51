/*
 * Starts the main program for the first selected folder when a menu command is invoked.
 * launch_for_selection extracts the path and launch_main_app searches for the executable near the
 * extension, then at the registered install location, then in the usual program folders. The
 * program gets a switch and the folder on its command line, with a Shell launch as the second
 * attempt. Failures are only logged, so Explorer is told of success either way.
 */
#include "explorer_menu/launch_main.h"

#include <cstdio>

#include "common/text.h"
#include "explorer_menu/extension_paths.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/wide_text.h"

namespace explorer_menu {

using namespace platform;

namespace {

constexpr const char* kExeNames[] = {"Brindlecove.exe", "brindlecove.exe"};
// Looked up in both the machine and the user hive; the WOW6432Node variant below, where 32-bit
// installers' entries land on 64-bit Windows, is tried in the machine hive only.
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brindlecove";
constexpr const char* kUninstallKey32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brindlecove";
// RegQueryValueExW's buffer: a longer value does not fit and is passed over.
constexpr size_t kValueBufferBytes = 1024;
// How many folders above the extension's own the search climbs.
constexpr int kLevelsUp = 4;

// Every action other than "vault-encrypt" maps to "--replace", including an unknown or empty one.
std::string switch_for(std::string_view action) {
  return action == "vault-encrypt" ? "--vault-encrypt" : "--replace";
}

// Going through uintptr_t prints the value as unsigned hexadecimal: 42 becomes "0x2a".
std::string pointer_text(intptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(uintptr_t(value)));
  return buf;
}

}  // namespace

// Only item 0 is considered: if it has no file-system path, or its name is not valid UTF-16, the
// result is nothing even when later items would do.
std::optional<std::string> get_first_folder_path(IShellItemArray* items) {
  if (!items) return std::nullopt;
  ULONG count = 0;
  if (!succeeded(items->GetCount(&count)) || count == 0) return std::nullopt;
  IShellItem* item = nullptr;
  if (!succeeded(items->GetItemAt(0, &item)) || !item) return std::nullopt;
  std::optional<std::string> path;
  WCHAR* name = nullptr;
  if (succeeded(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
    path = utf16_to_utf8_strict(name);
    // The name is task memory and the item a counted reference; both are given back before
    // returning, whether or not the conversion worked.
    co_task_mem_free(name);
  }
  item->Release();
  return path;
}

HRESULT launch_for_selection(IShellItemArray* items, std::string_view who,
                             std::string_view action) {
  std::string w(who);
  shell_log(w + "::Invoke 被调用");
  auto folder = get_first_folder_path(items);
  if (!folder) {
    shell_log(w + ": 获取文件夹路径失败");
    return S_OK;
  }
  shell_log(w + ": 文件夹 = " + *folder);
  launch_main_app(*folder, action);
  return S_OK;
}

// Returns the first usable InstallLocation in row order. A missing key, another value type, an
// oversized value or an empty one moves on to the next row.
std::optional<std::string> get_install_dir_from_registry() {
  const std::pair<Hive, const char*> rows[] = {
      {Hive::LocalMachine, kUninstallKey},
      {Hive::CurrentUser, kUninstallKey},
      {Hive::LocalMachine, kUninstallKey32},
  };
  for (auto [hive, key] : rows) {
    if (!reg_key_exists(hive, key)) continue;
    auto v = reg_get(hive, key, "InstallLocation");
    if (!v || v->type != RegType::Sz) continue;
    std::u16string w = utf8_to_utf16(v->str);
    // The size includes the terminator: 511 units make exactly 1024 bytes and fit, 512 units make
    // 1026 and are skipped.
    if ((w.size() + 1) * sizeof(char16_t) > kValueBufferBytes) continue;
    // Text after an embedded NUL is dropped; a value that starts with one becomes empty and is
    // skipped below.
    if (size_t nul = w.find(u'\0'); nul != std::u16string::npos) w.resize(nul);
    if (w.empty()) continue;
    std::string dir = utf16_to_utf8_lossy(w);
    shell_log("get_install_dir_from_registry: 找到 = " + dir);
    return dir;
  }
  return std::nullopt;
}

// The order is the search priority, since find_main_exe takes the first hit. For
// "C:\P\App\resources" the list starts with "C:\P\App", then the folder itself, then its parents.
// The repeated parent only costs a second look.
std::vector<std::string> main_exe_candidate_dirs(const std::string& dll_dir) {
  std::vector<std::string> dirs;
  if (is_resources_folder(dll_dir)) {
    std::string up = parent(dll_dir);
    if (!up.empty()) dirs.push_back(up);
  }
  std::string d = dll_dir;
  // Level 0 is the extension's own folder, so at most five folders are added; an empty parent ends
  // the climb early.
  for (int level = 0; level <= kLevelsUp && !d.empty(); ++level) {
    dirs.push_back(d);
    d = parent(d);
  }
  if (auto reg = get_install_dir_from_registry()) dirs.push_back(*reg);
  if (auto pf = platform::get_env_text("ProgramFiles")) dirs.push_back(join(*pf, "Brindlecove"));
  if (auto pf86 = platform::get_env_text("ProgramFiles(x86)"))
    dirs.push_back(join(*pf86, "Brindlecove"));
  if (auto local = platform::get_env_text("LOCALAPPDATA"))
    dirs.push_back(join(*local, "Programs", "Brindlecove"));
  return dirs;
}

// Tries both spellings in one folder before moving to the next, so a nearer folder wins over the
// spelling.
std::optional<std::string> find_main_exe() {
  auto dll = get_dll_dir();
  if (!dll) return std::nullopt;
  shell_log("find_main_exe: dll_dir = " + common::debug_quoted(*dll));
  auto dirs = main_exe_candidate_dirs(*dll);
  shell_log("find_main_exe: 搜索目录数 = " + std::to_string(dirs.size()));
  for (const auto& dir : dirs)
    for (const char* name : kExeNames) {
      std::string candidate = join(dir, name);
      if (entry_exists(candidate)) {
        shell_log("find_main_exe: 找到 = " + common::debug_quoted(candidate));
        return candidate;
      }
    }
  shell_log("find_main_exe: 未找到主程序 exe");
  return std::nullopt;
}

void launch_main_app(std::string_view folder, std::string_view action) {
  shell_log("launch_main_app: folder=" + std::string(folder) + ", action=" + std::string(action));
  auto exe = find_main_exe();
  if (!exe) {
    shell_log("launch_main_app: 找不到主程序，放弃启动");
    return;
  }
  std::string sw = switch_for(action);
  // Gives, for example, "C:\App\Brindlecove.exe" --replace "D:\My Pics", with the quotes included
  // so that the spaces do not split a path.
  std::string command = "\"" + *exe + "\" " + sw + " \"" + std::string(folder) + "\"";
  shell_log("launch_main_app: 命令 = " + command);
  ProcessOptions options;
  options.no_window = false;  // a window of its own, shown normally
  auto started = create_process("", command, options);
  if (started) {
    shell_log("launch_main_app: 启动成功");
    return;
  }
  shell_log("launch_main_app: 启动失败，错误码 = " + std::to_string(started.error().code));
  shell_log("launch_main_app: 回退到 ShellExecuteW");
  // The Shell takes the executable as a separate argument, so the parameters repeat only the
  // switch and the folder.
  std::string params = sw + " \"" + std::string(folder) + "\"";
  intptr_t r = shell_execute("open", *exe, params, {}, 1);
  // The result is logged but not acted on, as there is no further fallback.
  shell_log("launch_main_app: ShellExecuteW 返回 = " + pointer_text(r));
}

}  // namespace explorer_menu
