#include "tools/installer/installer.h"

#include <system_error>

#include "common/try.h"
#include "platform/env.h"
#include "platform/file_version.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "tools/explorer_host/explorer_host.h"

namespace installer {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegValue;

namespace {

// A built file and where the installer puts it, relative to the install folder.
struct Payload {
  const char* built;
  const char* installed;
};
constexpr Payload kPayload[] = {
    {"Brindlecove", "Brindlecove.exe"},
    {"qov-notify", "resources\\qov-notify.exe"},
    {"libdunmere.so", "resources\\libdunmere.so"},
};

constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brindlecove";
constexpr const char* kClasses = "SOFTWARE\\Classes";

std::string reg_error(std::string_view key, const platform::Status& st) {
  return "写入注册表 " + std::string(key) + " 失败: " + st.error().message();
}

[[nodiscard]] std::expected<void, std::string> set_key(
    std::string_view key, const std::vector<std::pair<std::string, RegValue>>& values) {
  if (auto st = platform::reg_set_many(Hive::LocalMachine, key, values); !st)
    return std::unexpected(reg_error(key, st));
  return {};
}

// Copies `from` over `to` through a sibling that is renamed into place (a running copy keeps its
// file), keeping the modification time so that an unchanged build is seen as such next time,
// and marks the copy with `version` when one is given. False when an unmarked `to` already had
// the same size and time.
[[nodiscard]] std::expected<bool, std::string> refresh_file(const fs::path& from,
                                                            const fs::path& to,
                                                            std::string_view version) {
  std::error_code ec;
  auto size = fs::file_size(from, ec);
  if (ec) return std::unexpected(from.string() + ": " + ec.message());
  auto time = fs::last_write_time(from, ec);
  if (ec) return std::unexpected(from.string() + ": " + ec.message());
  // A marked copy is always laid out anew (an update's install); an unmarked one when it differs.
  std::error_code ec_size, ec_time;
  if (version.empty() && !platform::file_version(to) && fs::file_size(to, ec_size) == size &&
      !ec_size && fs::last_write_time(to, ec_time) == time && !ec_time)
    return false;
  fs::create_directories(to.parent_path(), ec);
  fs::path tmp = to;
  tmp += ".installing";
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec && !version.empty())
    if (auto marked = platform::mark_file_version(tmp, version); !marked) {
      fs::remove(tmp, ec);
      return std::unexpected("安装 " + to.string() + " 失败: " + marked.error());
    }
  if (!ec) fs::last_write_time(tmp, time, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected("安装 " + to.string() + " 失败: " + ec.message());
  }
  return true;
}

}  // namespace

std::expected<Installed, std::string> install(const fs::path& bin_dir, std::string_view version) {
  if (!version.empty() && !platform::is_plain_version(version))
    return std::unexpected("版本号无效: " + std::string(version));
  auto program_files = platform::get_env_text("ProgramFiles");
  if (!program_files) return std::unexpected("ProgramFiles 未设置");
  Installed out;
  out.folder = platform::join(*program_files, kProduct);
  out.program = platform::join(out.folder, "Brindlecove.exe");
  for (const auto& p : kPayload) {
    std::string target = platform::join(out.folder, p.installed);
    auto host = platform::to_host(target);
    if (!host) return std::unexpected(target + ": " + host.error().message());
    // The program carries the version; its helpers are the build's as they are.
    const bool program = std::string_view(p.installed) == "Brindlecove.exe";
    if (BC_TRY(refresh_file(bin_dir / p.built, *host, program ? version : std::string_view())))
      out.written.push_back(target);
  }
  const std::string plugin = platform::join(out.folder, "resources", "libdunmere.so");

  BC_TRY(set_key(kUninstallKey, {{"DisplayName", RegValue::sz(std::string(kProduct))},
                                 {"DisplayIcon", RegValue::sz(out.program + ",0")},
                                 {"InstallLocation", RegValue::sz(out.folder)},
                                 {"NoModify", RegValue::dword(1)},
                                 {"NoRepair", RegValue::dword(1)}}));

  // The plug-in's classes as in-process servers, and every class but the always-hidden root as
  // a verb of folders, in the menu's order.
  const auto ids = explorer_host::plugin_class_ids();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string clsid = platform::guid_text(ids[i]);
    BC_TRY(set_key(std::string(kClasses) + "\\CLSID\\" + clsid + "\\InprocServer32",
                   {{"", RegValue::sz(plugin)}, {"ThreadingModel", RegValue::sz("Apartment")}}));
    if (i == 0) continue;
    const std::string verb =
        std::string(i < 10 ? "Brindlecove.0" : "Brindlecove.") + std::to_string(i);
    BC_TRY(set_key(std::string(kClasses) + "\\Directory\\shell\\" + verb,
                   {{"ExplorerCommandHandler", RegValue::sz(clsid)}}));
  }

  // Lock files show their own picture (they are icon files) and open in the program.
  const std::string cls = std::string(kClasses) + "\\" + std::string(kLockFileClass);
  BC_TRY(set_key(std::string(kClasses) + "\\.zqlock",
                 {{"", RegValue::sz(std::string(kLockFileClass))}}));
  BC_TRY(set_key(cls, {{"", RegValue::sz("加密文件夹")}}));
  BC_TRY(set_key(cls + "\\DefaultIcon", {{"", RegValue::sz("%1")}}));
  BC_TRY(set_key(cls + "\\shell\\open\\command",
                 {{"", RegValue::sz("\"" + out.program + "\" --vault-open \"%1\"")}}));
  return out;
}

}  // namespace installer
