// Applying a cursor scheme: rebuild, one-time backup, registry values, system cursors, keepers.
#include "cursor_schemes/apply_scheme.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "core/logs.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_keeper.h"
#include "platform/path.h"

namespace cursor_schemes {

namespace jr = core::json_read;

namespace {
// The files a scheme names are loaded by the system at every cursor change: a share or a device
// among them is refused by its form, as every path the page names is.
jr::Read<CursorScheme> judged(CursorScheme scheme) {
  // One refused path fails the whole scheme, so no partly admitted scheme is handed on.
  for (const auto& [role, path] : scheme.paths)
    BC_TRY(core::admit_page_path(path, core::Shares::Refused));
  return scheme;
}
}  // namespace

jr::Read<CursorScheme> read_cursor_scheme(const nlohmann::json& v) {
  CursorScheme scheme;
  if (v.is_array()) {
    // The array form goes by position, name then paths, so any other length is refused rather than
    // half read.
    if (v.size() != 2)
      return std::unexpected(jr::invalid_value(v, "struct CursorScheme with 2 elements"));
    auto name = BC_TRY(jr::text(v[0]));
    auto paths = BC_TRY(jr::text_map(v[1]));
    return judged(CursorScheme{std::move(name), std::move(paths)});
  }
  BC_TRY(jr::expect_object(v, "CursorScheme"));
  auto name = BC_TRY(jr::required<std::string>(v, "name", jr::text));
  auto paths = BC_TRY(jr::required<std::map<std::string, std::string>>(v, "paths", jr::text_map));
  return judged(CursorScheme{std::move(name), std::move(paths)});
}

std::expected<std::string, std::string> cursor_data_dir() {
  auto local = core::local_app_data_env();
  if (!local || local->empty()) return std::unexpected("LOCALAPPDATA 未设置");
  return platform::join(*local, core::kAppIdentifier);
}

namespace {

// Brings the scheme's files inside our "cursors" folder up to the current file format.
void rebuild_scheme_files(const CursorScheme& scheme) {
  auto data = cursor_data_dir();
  // Without the data folder no file can be recognised as ours; applying goes on with the files as
  // they are.
  if (!data) return;
  std::string cursors = platform::join(*data, "cursors");
  size_t rebuilt = 0;
  for (const auto& [role, path] : scheme.paths) {
    // A scheme may name cursors elsewhere, and those must not be rewritten.
    if (!platform::path_starts_with(path, cursors)) continue;
    std::string ext = common::ascii_lower(platform::extension(path));
    if (ext == "cur") {
      // With keep_full false even a file that already holds 15 or more sizes is rebuilt; one whose
      // bytes come out the same is not counted.
      if (rebuild_cur_file(path, false)) ++rebuilt;
    } else if (ext == "ani") {
      if (rebuild_ani_file(path)) ++rebuilt;
    }
  }
  if (rebuilt != 0) core::diag_log(fmt::format("cursor apply: 已按新管线重建 {} 个 .cur", rebuilt));
}

// Saves the user's own cursor values once, before our first scheme replaces them.
[[nodiscard]] std::expected<void, std::string> take_backup(const RegKey& key,
                                                           const CursorValues& snapshot,
                                                           const std::string& prior_name) {
  std::vector<std::string_view> missing;
  for (const auto& role : CURSOR_ROLES) {
    const auto& value = snapshot.at(std::string(role.name));
    // A role without a value, or one whose path holds our identifier, is no cursor of the user's:
    // it is listed as missing instead of saved.
    if (!value || common::ascii_lower(*value).find(kAppIdentifier) != std::string::npos) {
      missing.push_back(role.name);
      continue;
    }
    auto st = set_reg_expand_string(key, fmt::format("{}{}", kBackupPrefix, role.name), *value);
    if (!st) return st;
  }
  if (auto st = set_registry_value_or_error(key, kBackupMissing,
                                            fmt::format("{}", fmt::join(missing, ",")));
      !st)
    return st;
  // Written last, because a non-blank value here is what tells apply_cursor_scheme that a backup
  // exists. A failure further up leaves it as it was, and the next apply tries again.
  return set_registry_value_or_error(key, kBackupScheme, prior_name);
}

}  // namespace

std::expected<std::string, std::string> apply_cursor_scheme(const CursorScheme& scheme) {
  rebuild_scheme_files(scheme);

  const auto names = cursor_role_names();
  CursorValues current;
  // Roles the scheme does not name keep the cursor registered now, or the default one when the key
  // cannot be read.
  if (auto key = open_cursors_key(KEY_QUERY_VALUE))
    current = read_cursor_values(*key, names);
  else
    current = default_cursor_values();

  CursorValues values = current;
  // A role without a registry name is dropped.
  for (const auto& [role, path] : scheme.paths)
    if (auto name = registry_cursor_name(role)) values[*name] = path;

  std::string scheme_name =
      common::trim_white_space(scheme.name).empty() ? std::string("Brindlecove") : scheme.name;

  // Opened before the counter moves, so a refused key leaves the running keepers alone.
  auto key = BC_TRY(open_cursors_key(KEY_QUERY_VALUE | KEY_SET_VALUE));

  // The older scheme's keepers stop before the first value of this one is written.
  std::lock_guard write_lock(cursor_write_mutex());
  // fetch_add returns the old count: 4 becomes 5, and 5 is the number that the follow-up and the
  // guard below carry.
  uint64_t generation = CURSOR_APPLY_GENERATION.fetch_add(1) + 1;

  // Read again under the lock, since the values may have changed since the first read and the
  // backup must hold what is about to be replaced.
  CursorValues snapshot = read_cursor_values(key, names);
  std::string prior_name = read_reg_string(key, "").value_or("");
  auto backup_scheme = read_reg_string(key, kBackupScheme);
  if (!backup_scheme || common::trim_white_space(*backup_scheme).empty())
    BC_TRY(take_backup(key, snapshot, prior_name));

  std::string warning;
  // A failed registry write does not end the apply: the cursors can still be loaded into the
  // running system, and the report decides the answer.
  if (auto st = write_cursor_values(key, values, scheme_name); !st) {
    core::diag_log(fmt::format("cursor write: {}", st.error()));
    warning = st.error();
  }
  if (auto st = write_cursor_scheme(scheme_name, values); !st)
    core::diag_log(fmt::format("cursor scheme: {}", st.error()));

  CursorApplyReport report = apply_system_cursors(values);
  core::diag_log(
      fmt::format("cursor apply done: ok={} fail={} warn={}", report.ok, report.fail, warning));

  // One loaded cursor is enough for success: ok=14 with fail=1 answers 14, and the failure shows
  // only in the log.
  if (report.ok > 0) {
    spawn_cursor_followup(values, generation);
    auto arrow = values.find("Arrow");
    // The guard gets the Arrow path with its environment variables expanded. Without an Arrow
    // value only the follow-up starts.
    if (arrow != values.end() && arrow->second)
      spawn_cursor_guard(expand_env_vars(*arrow->second), scheme_name, values, generation);
    return fmt::format("{} 个指针已生效", report.ok);
  }
  if (report.fail > 0)
    return std::unexpected(fmt::format("系统指针写入失败：{}", report.first_error));
  return std::string("没有可写入的指针");
}

}  // namespace cursor_schemes
