#include "folder_icons/icon_restore.h"

#include <chrono>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "common/text.h"
#include "common/try.h"
#include "folder_icons/applied_records.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/utf16_text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace folder_icons {
namespace {

using namespace std::chrono_literals;

// Deletes a file in at most 3 attempts, 50 ms apart.
[[nodiscard]] bool delete_with_retry(const std::string& path) {
  for (int i = 0; i < kFileAttempts; ++i) {
    if (platform::remove_file(path)) return true;
    platform::clock().sleep_for(50ms);
  }
  return false;
}

std::string join_hints(const std::vector<std::string>& hints) {
  std::string s;
  for (size_t i = 0; i < hints.size(); ++i) {
    if (i) s += "；";
    s += hints[i];
  }
  return s;
}

struct IniOutcome {
  bool ok = true;
  bool changed = false;
};

IniOutcome restore_desktop_ini(const std::string& folder, std::vector<std::string>& hints) {
  const std::string ini = platform::join(folder, "desktop.ini");
  if (!platform::stat_target(ini)) return {true, false};
  if (auto st = platform::set_attributes(ini, platform::kAttrNormal); !st) {
    hints.push_back(fmt::format("移除 desktop.ini 隐藏属性失败: {}", st.error().display()));
  }
  auto text = read_text_auto(ini);
  if (!text) {
    IniOutcome out;
    if (platform::rename(ini, platform::join(folder, "desktop.ini.bak"), true)) {
      hints.push_back("desktop.ini 读取异常，已备份为 desktop.ini.bak");
      out.ok = true;
    } else if (delete_with_retry(ini)) {
      out.ok = true;
    } else {
      hints.push_back("读取 desktop.ini 失败且无法处理");
      out.ok = false;
    }
    out.changed = out.ok;
    return out;
  }

  IniOutcome out;
  std::vector<IniSection> kept;
  for (auto& section : parse_ini_sections(*text)) {
    if (is_shell_class_info_header(section.header)) {
      const size_t before = section.lines.size();
      std::erase_if(section.lines, [](const std::string& l) { return is_icon_key_line(l); });
      out.changed = out.changed || section.lines.size() != before;
      if (section.lines.empty()) continue;
    }
    kept.push_back(std::move(section));
  }

  if (kept.empty()) {
    if (!delete_with_retry(ini) && out.changed) {
      hints.push_back("删除 desktop.ini 失败");
      out.ok = false;
    }
    return out;
  }
  // The new text goes beside the old file and replaces it in one step, so a failed write
  // leaves the folder's other settings where they were.
  const std::string bytes = encode_ini_utf16(build_ini_text(kept));
  auto st = replace_file_contents(ini, bytes);
  if (!st) {
    if (out.changed) {
      hints.push_back(fmt::format("重写 desktop.ini 失败: {}", st.error().display()));
      out.ok = false;
    }
    return out;
  }
  if (auto a = platform::set_attributes(ini, kSystemHidden); !a) {
    hints.push_back(fmt::format("恢复 desktop.ini 隐藏属性失败: {}", a.error().display()));
  }
  return out;
}

// The applied-icon store's names grouped by their first 16 characters (the folder hash), listed
// once per command so that a batch does not list the whole store once per folder.
struct StoreListing {
  std::string dir;
  std::unordered_map<std::string, std::vector<std::string>> by_prefix;
};

StoreListing list_store() {
  StoreListing listing{applied_icons_path(), {}};
  auto entries = platform::list_dir(listing.dir);
  if (!entries) return listing;
  for (auto& e : *entries) {
    if (e.name.size() < 16) continue;
    listing.by_prefix[common::ascii_lower(std::string_view(e.name).substr(0, 16))].push_back(e.name);
  }
  return listing;
}

void remove_applied_copies(const std::string& canonical_folder, StoreListing& store,
                           std::vector<std::string>& hints) {
  const std::string h = short_hash(canonical_folder);
  auto it = store.by_prefix.find(h);
  if (it == store.by_prefix.end()) return;
  const std::string exact = h + ".ico";
  const std::string prefix = h + "_";
  std::vector<std::string> left;
  for (const auto& original : it->second) {
    const std::string name = common::ascii_lower(original);
    const bool match = name == exact || (name.starts_with(prefix) && name.ends_with(".ico"));
    if (!match) {
      left.push_back(original);
      continue;
    }
    const std::string path = platform::join(store.dir, original);
    // Clearing the bits only lets the delete through; the delete's own failure is reported.
    std::ignore = platform::set_attributes(path, platform::kAttrNormal);
    if (!delete_with_retry(path)) {
      hints.push_back("清理应用图标缓存失败");
      left.push_back(original);
    }
  }
  it->second = std::move(left);
}

// What a batch gathers to do once for all its folders instead of once per folder.
struct BatchRestore {
  StoreListing store;
  std::vector<std::string> rows_to_delete;  // record keys
  std::vector<std::string> refresh;         // canonical folder texts
};

// One folder's restore before its answer is written: a batch still adds what its shared record
// transaction finds.
struct RestoreOutcome {
  std::string key;
  IniOutcome ini;
  std::vector<std::string> hints;
};

std::string record_delete_hint(std::string_view error) {
  return fmt::format("清除应用记录失败: {}", error);
}

IconOpResult restore_answer(RestoreOutcome o) {
  std::string message;
  if (!o.ini.ok) {
    message = fmt::format("恢复失败：{}", join_hints(o.hints));
  } else if (!o.ini.changed) {
    message = "文件夹已是默认图标";
  } else if (o.hints.empty()) {
    message = "已恢复默认图标";
  } else {
    message = fmt::format("已恢复默认图标（提示：{}）", join_hints(o.hints));
  }
  return IconOpResult{o.ini.ok, std::move(message), std::move(o.key), ""};
}

[[nodiscard]] std::expected<RestoreOutcome, std::string> restore_one(std::string_view folder,
                                                                     BatchRestore* batch);

}  // namespace

std::expected<IconOpResult, std::string> restore_folder_icon(std::string_view folder) {
  return restore_answer(BC_TRY(restore_one(folder, nullptr)));
}

namespace {

std::expected<RestoreOutcome, std::string> restore_one(std::string_view folder,
                                                       BatchRestore* batch) {
  auto canon = BC_TRY(validate_folder_path(folder));
  const std::string& full = canon;
  const std::string key(strip_long_prefix(full));
  std::vector<std::string> hints;

  auto attrs = platform::get_attributes(full);
  platform::Status st = attrs
                            ? platform::set_attributes(
                                  full, *attrs & ~(platform::kAttrReadonly | platform::kAttrSystem))
                            : platform::Status(std::unexpected(attrs.error()));
  if (!st) hints.push_back(fmt::format("移除文件夹属性失败: {}", st.error().display()));

  const IniOutcome ini = restore_desktop_ini(full, hints);
  // desktop.ini still holds settings of the user's, and the shell reads it only in a read-only
  // or system folder: those bits go back on.
  const uint32_t shell_bits =
      attrs ? *attrs & (platform::kAttrReadonly | platform::kAttrSystem) : 0;
  if (st && shell_bits && platform::stat_target(platform::join(full, "desktop.ini"))) {
    // Best effort: the folder is restored either way, only the user's remaining settings would
    // go unread by the shell.
    if (auto now = platform::get_attributes(full))
      std::ignore = platform::set_attributes(full, *now | shell_bits);
  }
  if (batch) {
    remove_applied_copies(full, batch->store, hints);
  } else {
    StoreListing own = list_store();
    remove_applied_copies(full, own, hints);
  }

  const std::string legacy = platform::join(full, "folder_icon.ico");
  if (platform::stat_target(legacy)) {
    // As above: the delete below reports its own failure.
    std::ignore = platform::set_attributes(legacy, platform::kAttrNormal);
    if (!delete_with_retry(legacy)) hints.push_back("清理 folder_icon.ico 失败");
  }

  if (batch) {
    if (ini.ok && ini.changed) batch->rows_to_delete.push_back(key);
    batch->refresh.push_back(full);
  } else {
    // A row left behind would list the restored folder as a broken application: say so.
    if (ini.ok && ini.changed) {
      if (auto db = open_records_db()) {
        if (auto gone = delete_applied_record(*db, key); !gone)
          hints.push_back(record_delete_hint(gone.error()));
      }
    }
    spawn_restore_refresh(full);
  }
  request_shell_refresh();
  return RestoreOutcome{key, ini, std::move(hints)};
}

}  // namespace

BatchIconResult batch_restore_icons(const std::vector<std::string>& folders) {
  BatchRestore batch{list_store(), {}, {}};
  std::vector<std::expected<RestoreOutcome, std::string>> outcomes;
  outcomes.reserve(folders.size());
  for (const auto& folder : folders) outcomes.push_back(restore_one(folder, &batch));
  // One connection and one transaction for the whole batch; a failed commit keeps the rows,
  // as a failed delete does for a single folder, and each folder whose row stays says so.
  std::unordered_map<std::string, std::string> kept_rows;  // record key -> why it stays
  if (!batch.rows_to_delete.empty()) {
    if (auto db = open_records_db()) {
      if (auto begun = db->execute("BEGIN DEFERRED"); !begun) {
        for (const auto& key : batch.rows_to_delete) kept_rows[key] = begun.error();
      } else {
        for (const auto& key : batch.rows_to_delete) {
          if (auto gone = delete_applied_record(*db, key); !gone) kept_rows[key] = gone.error();
        }
        if (auto committed = db->execute("COMMIT"); !committed) {
          // The commit failed: every row is still there once the transaction is rolled back,
          // and a rollback that fails too leaves the transaction to end with the connection.
          std::ignore = db->execute("ROLLBACK");
          for (const auto& key : batch.rows_to_delete)
            kept_rows.try_emplace(key, committed.error());
        }
      }
    }
  }
  BatchIconResult result;
  result.results.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    auto& r = outcomes[i];
    if (!r) {
      result.add({false, r.error(), std::string(strip_long_prefix(folders[i])), ""});
      continue;
    }
    if (auto kept = kept_rows.find(r->key); kept != kept_rows.end() && r->ini.ok && r->ini.changed)
      r->hints.push_back(record_delete_hint(kept->second));
    result.add(restore_answer(std::move(*r)));
  }
  // The same notifications per folder as a single restore sends, from one thread.
  if (!batch.refresh.empty()) spawn_restore_refresh_batch(std::move(batch.refresh));
  return result;
}

}  // namespace folder_icons
