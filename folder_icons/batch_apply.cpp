/*
 * Applies one icon to many folders and reports a result for each. The icon and the store are
 * checked and loaded first, and a failure there ends the whole call; from then on a failing folder
 * only adds a failed row and the loop goes on. Records, journalled Shell calls and the Explorer
 * refresh wait until the loop is over, in that order.
 */
#include "folder_icons/batch_apply.h"

#include <chrono>

#include <fmt/format.h>

#include "common/try.h"
#include "folder_icons/applied_records.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/utf16_text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/shell.h"

namespace folder_icons {

nlohmann::ordered_json batch_result_value(const BatchIconResult& r) {
  nlohmann::ordered_json j;
  j["successCount"] = r.success_count;
  j["failCount"] = r.fail_count;
  // Created as an array up front, so an empty batch gives [] and not null.
  auto& arr = j["results"] = nlohmann::ordered_json::array();
  for (const auto& row : r.results) arr.push_back(icon_result_value(row));
  return j;
}

std::expected<BatchIconResult, std::string> batch_replace_icons(
    const std::vector<std::string>& folders, std::string_view icon_id, std::string_view icon) {
  auto icon_path = BC_TRY(validate_icon_path(icon));
  const auto start = platform::clock().monotonic();

  // The icon is read and the store prepared once for the whole batch.
  const std::string bytes = BC_TRY(read_icon_file(icon_path));
  auto store = BC_TRY(applied_icons_dir());
  const auto canonical_store = canonical_store_text(store);
  const std::string icon_hash = short_hash(bytes);

  BatchIconResult result;
  result.results.reserve(folders.size());
  // The folders' Shell calls are journalled together: a few writes for the batch, not a
  // locked append per folder.
  platform::ShellJournalBatch journal;
  std::vector<AppliedRecord> pending;
  std::vector<std::string> refresh;
  platform::Folder opened;  // each folder's, found once for all its steps
  for (const auto& folder : folders) {
    auto canon = validate_folder_path(folder, opened);
    if (!canon) {
      // No canonical path exists yet, so the row carries the folder text as the caller gave it.
      result.add({false, canon.error(), folder, icon_path});
      continue;
    }
    const std::string& full = *canon;
    std::string key(strip_long_prefix(full));
    auto stored = store_applied_icon(store, full, bytes, canonical_store, icon_hash);
    if (!stored) {
      result.add({false, stored.error(), key, icon_path});
      continue;
    }
    auto before = make_folder_customisable(full, &opened);
    if (!before) {
      result.add({false, before.error(), key, icon_path});
      continue;
    }
    // keep() is reached only once desktop.ini is written; a failed write leaves the scope without
    // it.
    FolderAttributesGuard folder_attrs(full, *before);
    if (auto w = write_folder_desktop_ini(full, *stored, &opened); !w) {
      result.add({false, w.error(), key, icon_path});
      continue;
    }
    folder_attrs.keep();
    apply_folder_custom_settings(full);
    pending.push_back({key, std::string(icon_id), *stored});
    refresh.push_back(key);
    // The moves come last because pending and refresh copy key and the stored path above.
    result.add({true, "替换成功", std::move(key), std::move(*stored)});
  }
  opened.close();

  // One transaction and one time stamp: the database syncs once for the whole batch.
  if (!pending.empty()) {
    // Recording is best effort: with no database or a failed commit the rows still report success,
    // since the icons are already applied.
    if (auto db = open_records_db()) upsert_applied_records(*db, pending, platform::unix_now_ms());
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().monotonic() - start);
  append_desktop_ini_diag(fmt::format("batch done n={} ok={} fail={} write_ms={}", folders.size(),
                                      result.success_count, result.fail_count, ms.count()));
  journal.flush();  // before the worker's calls
  // When no folder succeeded there is no list for the worker, so a general refresh is requested
  // instead.
  if (!refresh.empty()) {
    spawn_batch_refresh(std::move(refresh));
  } else {
    request_shell_refresh();
  }
  return result;
}

}  // namespace folder_icons
