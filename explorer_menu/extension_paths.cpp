/*
 * Finds the extension's own folder, the shared data folder and the icon shown in the menu, and
 * provides the task-memory strings and debug log used elsewhere in the extension. Most lookups
 * start from get_dll_dir, which falls back to the host executable's folder when the library's own
 * name cannot be read.
 */
#include "explorer_menu/extension_paths.h"

#include <cstring>
#include <tuple>

#include "common/app_identity.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/wide_text.h"

namespace explorer_menu {

namespace {

constexpr std::string_view kAppId = common::kAppIdentifier;
// GetModuleFileNameW's buffer: longer names come back cut, as in the extension's 512-unit buffer.
constexpr size_t kModuleNameUnits = 512;

// A name of 600 units is cut to 511, leaving one of the 512 for the terminator. The cut may split
// a surrogate pair, hence the lossy conversion back. A missing or empty name gives nothing.
[[nodiscard]] std::optional<std::string> module_name_cut(std::optional<std::string> name) {
  if (!name || name->empty()) return std::nullopt;
  std::u16string w = platform::utf8_to_utf16(*name);
  if (w.size() >= kModuleNameUnits) w.resize(kModuleNameUnits - 1);
  return platform::utf16_to_utf8_lossy(w);
}

// Turns an empty parent into nothing, so callers need not test for an empty folder.
[[nodiscard]] std::optional<std::string> parent_of(const std::string& file) {
  std::string p = platform::parent(file);
  if (p.empty()) return std::nullopt;
  return p;
}

[[nodiscard]] std::optional<std::string> host_executable() {
  return module_name_cut(platform::current_exe());
}

}  // namespace

std::optional<std::string> get_dll_dir() {
  // The module that holds this very function: the extension's library, not the host program.
  if (auto name = module_name_cut(
          platform::module_file_name(reinterpret_cast<const void*>(&get_dll_dir)))) {
    shell_log("get_dll_dir: " + *name);
    return parent_of(*name);
  }
  shell_log("get_dll_dir: GetModuleFileNameW(hmodule) returned 0, trying None");
  // In Explorer this is the host's folder rather than the extension's, so files looked for beside
  // the library may not be there.
  auto exe = host_executable();
  if (!exe) return std::nullopt;
  shell_log("get_dll_dir (fallback): " + *exe);
  return parent_of(*exe);
}

std::string extension_data_dir() {
  return platform::join(platform::get_env_text("LOCALAPPDATA").value_or(""), kAppId);
}

// An empty path counts as missing without asking the file system; folders count as existing too.
bool entry_exists(std::string_view path) {
  return !path.empty() && platform::stat_target(path).has_value();
}

bool is_resources_folder(std::string_view folder) {
  return platform::file_name(folder) == "resources";
}

// For a library in "C:\App\resources" the program is looked for in "C:\App"; otherwise in the
// library's own folder. The ",0" suffix selects the first icon in the file.
platform::WCHAR* app_icon_resource() {
  if (auto dll = get_dll_dir()) {
    std::string base = *dll;
    if (is_resources_folder(*dll)) {
      std::string up = platform::parent(*dll);
      if (!up.empty()) base = up;
    }
    for (const char* exe : {"Brindlecove.exe", "brindlecove.exe"}) {
      std::string candidate = platform::join(base, exe);
      if (entry_exists(candidate)) return to_com_string(candidate + ",0");
    }
  }
  auto host = host_executable();
  if (!host) return nullptr;
  return to_com_string(*host + ",0");
}

platform::WCHAR* to_com_string(std::string_view text) {
  std::u16string w = platform::utf8_to_utf16(text);
  // The extra unit is the terminator, which c_str() supplies to the copy: "ab" takes 6 bytes.
  size_t bytes = (w.size() + 1) * sizeof(platform::WCHAR);
  auto* p = static_cast<platform::WCHAR*>(platform::co_task_mem_alloc(bytes));
  if (!p) return nullptr;
  std::memcpy(p, w.c_str(), bytes);
  return p;
}

// The file is opened anew for each message, so no handle or state is kept between calls.
void shell_log(std::string_view message) {
  if (!platform::get_env("ZQ_SHELL_LOG")) return;
  std::string path = platform::join(extension_data_dir(), "dll_debug.log");
  auto file = platform::File::open(path, platform::OpenMode::Append);
  if (!file) return;
  std::string line = "[" + std::to_string(platform::unix_now_secs()) + "] ";
  line.append(message);
  line += '\n';
  // A debug log line that cannot be written is simply missing.
  std::ignore = file->write_all(line);
}

}  // namespace explorer_menu
