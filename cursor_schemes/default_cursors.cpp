// Restoring the cursors we replaced, the status of the active scheme, and earlier scheme folders.
#include "cursor_schemes/default_cursors.h"

#include <fmt/format.h>
#include <algorithm>
#include <tuple>

#include "common/text.h"
#include "common/try.h"
#include "cursor_schemes/apply_scheme.h"
#include "cursor_schemes/cursor_files.h"
#include "cursor_schemes/cursor_keeper.h"
#include "cursor_schemes/cursor_registry.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace cursor_schemes {

namespace {

// Reported to the user, and written as the scheme name, when there is no backup to return to.
constexpr std::string_view kWindowsDefault = "Windows 默认";

// A folder name as render_cursor makes it: milliseconds since 1970 (an optional leading "+").
[[nodiscard]] std::optional<uint64_t> scheme_folder_number(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : name) {
    // One character that is not a digit rejects the whole name, so "1700000000000-old" is no
    // scheme folder.
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying that v * 10 + d still fits: with v at 1844674407370955161 a digit 5
    // gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // 10^12 milliseconds falls in September 2001, so a short numeric folder name such as "2024" is
  // not taken for a render time.
  if (v < 1'000'000'000'000ull) return std::nullopt;
  return v;
}

// The match is case-sensitive: "arrow" counts and "Arrow" does not, although the caller accepts
// the extension in either case.
bool is_scheme_role(std::string_view stem) {
  return stem == "arrow" || stem == "text" || stem == "hand" || stem == "wait" ||
         stem == "appstarting";
}

// A picture that cannot be loaded or encoded gives an empty text, so the scheme is still listed,
// only without a cover.
std::string cover_of(const std::string& path) {
  auto image = load_cursor_image(path);
  if (!image) return {};
  auto png = encode_png(fit_square(*image, 64));
  if (!png) return {};
  return "data:image/png;base64," + common::base64_encode(*png);
}

}  // namespace

std::string restored_text(std::string_view scheme_name) {
  // Chinese Windows texts set a blank between Chinese and a Latin word or a number.
  const bool latin =
      !scheme_name.empty() && (common::is_ascii_letter(scheme_name.front()) ||
                               (scheme_name.front() >= '0' && scheme_name.front() <= '9'));
  return fmt::format("已恢复{}{}", latin ? " " : "", scheme_name);
}

std::expected<std::string, std::string> restore_default_cursors() {
  auto key = BC_TRY(open_cursors_key(KEY_QUERY_VALUE | KEY_SET_VALUE));

  // The applied scheme's keepers stop before the defaults are written.
  std::lock_guard write_lock(cursor_write_mutex());
  // Taken under the write lock, which is held until the function returns. fetch_add answers the
  // old count, so the 1 added makes this restore's own number (4 becomes 5), which the follow-up
  // receives below.
  uint64_t generation = CURSOR_APPLY_GENERATION.fetch_add(1) + 1;

  CursorValues values;
  std::string scheme_name;
  auto backup_scheme = read_reg_string(key, kBackupScheme);
  // The backed-up scheme name doubles as the sign that a backup exists; a missing or blank one
  // selects the system defaults.
  if (backup_scheme && !common::trim_white_space(*backup_scheme).empty()) {
    std::string missing_text = read_reg_string(key, kBackupMissing).value_or("");
    std::vector<std::string> missing;
    // Splits the comma-separated role names and drops empty pieces: "Hand,,Wait" gives "Hand" and
    // "Wait", and an empty text gives no names.
    for (size_t start = 0;;) {
      size_t comma = missing_text.find(',', start);
      std::string piece = missing_text.substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!piece.empty()) missing.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const auto& role : CURSOR_ROLES) {
      std::string name(role.name);
      // A role listed as missing gets an explicit empty optional instead of a lookup, so every
      // role in CURSOR_ROLES has an entry in the map.
      if (std::find(missing.begin(), missing.end(), name) != missing.end())
        values[name] = std::nullopt;
      else
        values[name] = read_reg_string(key, fmt::format("{}{}", kBackupPrefix, role.name));
    }
    // Clearing the backup marks is tidy-up; the restore goes on with the values read.
    std::ignore = set_registry_value_or_error(key, kBackupMissing, "");
    std::ignore = set_registry_value_or_error(key, kBackupScheme, "");
    scheme_name = *backup_scheme;
  } else {
    values = default_cursor_values();
    scheme_name = kWindowsDefault;
  }
  if (common::trim_white_space(scheme_name).empty()) scheme_name = kWindowsDefault;

  // The registry has to hold the restored values before the reload below, which reads the cursors
  // from there; a failed write returns here, before the running system's cursors are touched.
  BC_TRY(write_cursor_values(key, values, scheme_name));
  // The values are written; the scheme list entry is only a name for them.
  std::ignore = write_cursor_scheme(scheme_name, values);

  reload_system_cursors();
  CursorApplyReport report = apply_system_cursors(values);
  // One applied cursor is enough for success: 3 applied and 2 failed still answers the restored
  // text, while 0 applied and 2 failed answers the first error. With neither, there was nothing to
  // apply, which also counts as restored.
  if (report.ok > 0) {
    spawn_cursor_followup(values, generation);
    return restored_text(scheme_name);
  }
  if (report.fail > 0) return std::unexpected(fmt::format("恢复失败：{}", report.first_error));
  return restored_text(scheme_name);
}

std::expected<nlohmann::ordered_json, std::string> get_cursor_status() {
  auto key = open_reg_key(platform::Hive::CurrentUser, kCursorsKey, KEY_READ);
  if (!key) return std::unexpected(fmt::format("读取指针方案失败: {}", key.error().display()));
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  // A role whose value cannot be read is left out of "values" rather than reported as empty or as
  // an error.
  for (std::string_view name : {"Arrow", "IBeam", "Hand", "Wait", "AppStarting"})
    if (auto text = read_reg_string(*key, name)) values[std::string(name)] = *text;
  nlohmann::ordered_json status;
  status["active"] = read_reg_string(*key, "").value_or("");
  status["values"] = std::move(values);
  return status;
}

std::expected<nlohmann::ordered_json, std::string> recover_cursor_schemes() {
  auto data = cursor_data_dir();
  if (!data) return std::unexpected(fmt::format("获取数据目录失败: {}", data.error()));
  std::string cursors = platform::join(*data, "cursors");
  auto info = platform::stat_target(cursors);
  // Without a "cursors" folder there is nothing to recover, so the answer is an empty list, not an
  // error.
  if (!info || !info->is_dir()) return nlohmann::ordered_json::array();
  auto entries = platform::list_dir(cursors);
  if (!entries)
    return std::unexpected(fmt::format("读取指针目录失败: {}", entries.error().display()));

  struct Found {
    uint64_t number;
    nlohmann::ordered_json item;
  };
  std::vector<Found> found;
  for (const auto& entry : *entries) {
    // Links are skipped here and among the files below, so a linked folder or cursor file is never
    // listed as part of a scheme.
    if (!entry.info.is_dir() || entry.info.is_link()) continue;
    auto number = scheme_folder_number(entry.name);
    if (!number) continue;
    std::string dir = platform::join(cursors, entry.name);
    auto files = platform::list_dir(dir);
    if (!files) continue;
    std::map<std::string, std::string> paths;
    for (const auto& file : *files) {
      if (file.info.is_dir() || file.info.is_link()) continue;
      std::string ext = common::ascii_lower(platform::extension(file.name));
      if (ext != "cur" && ext != "ani") continue;
      std::string stem = platform::file_stem(file.name);
      if (!is_scheme_role(stem)) continue;
      // Keyed by role, so if a folder holds both "wait.cur" and "wait.ani", the one listed later
      // is kept.
      paths[stem] = platform::join(dir, file.name);
    }
    if (paths.empty()) continue;
    // Without an arrow the cover comes from the first role in the map's alphabetical order, for
    // example "hand" before "wait".
    const std::string& preview = paths.count("arrow") ? paths["arrow"] : paths.begin()->second;
    nlohmann::ordered_json item;
    // Built from the parsed number, not the folder's name, so "+1700000000000" gives
    // "recovered_1700000000000"; "dir" keeps the name as it is on disk.
    item["id"] = fmt::format("recovered_{}", *number);
    item["name"] = "恢复的指针方案";
    item["cover"] = cover_of(preview);
    item["createdAt"] = *number;
    item["paths"] = paths;
    item["dir"] = dir;
    found.push_back({*number, std::move(item)});
  }
  // Larger numbers are later times, so this puts the newest first; folders with equal numbers,
  // such as one with and one without the "+", keep their listing order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.number > b.number; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& f : found) out.push_back(std::move(f.item));
  return out;
}

}  // namespace cursor_schemes
