// The command table as the program assembles it: every name the page may call, how each runs,
// and the key order of the answers that are records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_paths.h"
#include "core/dispatcher.h"
#include "core/program/program_commands.h"
#include "folder_icons/explorer_refresh.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"

namespace {

using nlohmann::json;

// Name → runs as a long task.
const std::map<std::string, bool> kCommands = {
    // folder icons
    {"replace_folder_icon", false},
    {"batch_replace_icons", false},
    {"restore_folder_icon", false},
    {"batch_restore_icons", false},
    {"get_folder_info", false},
    {"list_subfolders", false},
    {"list_broken_applied_records", false},
    {"refresh_folder_icons", false},
    {"force_refresh_iconcache", false},
    {"write_shell_menu_config", false},
    // icon images and files
    {"create_ico", false},
    {"read_upload_file", false},
    {"save_share_image", false},
    {"read_image_data_url", false},
    {"get_output_dir", false},
    {"reveal_path", false},
    {"copy_file", false},
    {"list_sticker_presets", false},
    {"save_sticker_preset_meta", false},
    {"delete_sticker_presets", false},
    {"save_temp_icon", false},
    {"save_dropped_photo", false},
    {"save_upload_file", false},
    {"get_uploaded_icon_path", false},
    {"icon_cache_read", false},
    {"icon_cache_write", false},
    {"icon_cache_delete", false},
    // application core
    {"log_frontend_error", false},
    {"drain_crash_logs", false},
    {"get_install_invite_code", false},
    // background removal
    {"remove_background", true},
    // cursor schemes
    {"render_cursor", false},
    {"apply_cursor_scheme", false},
    {"restore_default_cursors", false},
    {"get_cursor_status", false},
    {"recover_cursor_schemes", false},
    {"get_cursor_size", false},
    {"set_cursor_size", false},
    {"get_cursor_autostart", false},
    {"set_cursor_autostart", false},
    {"save_cursor_file", false},
    {"is_autostart_launch", false},
    // vaults
    {"vault_encrypt", true},
    {"vault_unlock", true},
    {"vault_unlock_saved", true},
    {"vault_unlock_by_recovery", true},
    {"vault_relock", true},
    {"vault_relock_all", true},
    {"vault_open_info", false},
    {"vault_unified_setup", false},
    {"vault_unified_unlock", false},
    {"vault_unified_status", false},
    {"vault_unified_clear", false},
    {"vault_unified_adopt", false},
    {"vault_change_password", false},
    {"vault_remember_enable", false},
    {"vault_remember_disable", false},
    {"vault_recover_all", false},
    {"vault_cleanup_hint", false},
    {"vault_storage_info", false},
    {"vault_set_storage", false},
    {"vault_scan_libraries", false},
    {"vault_import_library", false},
    {"vault_settings_get", false},
    {"vault_settings_set", false},
    {"vault_profile_list", false},
    {"vault_profile_remove", false},
    {"vault_clear_remembered_keys", false},
    {"vault_take_pending", false},
    {"is_vault_launch", false},
};

// Bound beside the seventy: the page hands back crash logs the service did not take, so that
// they are sent again at the next start; and it keeps its sign-in with the maker's service.
const std::map<std::string, bool> kAddedCommands = {
    {"requeue_crash_logs", false},
    {"service_session_load", false},
    {"service_session_save", false},
};

TEST(ProgramCommandTable, SeventyNamesEachRunningAsItShouldAndNothingElse) {
  ASSERT_EQ(kCommands.size(), 70u);
  core::CommandTable table;
  core::assemble_program(table);
  const auto names = table.names();
  EXPECT_EQ(names.size(), kCommands.size() + kAddedCommands.size());
  for (const auto& name : names)
    EXPECT_TRUE(kCommands.contains(name) || kAddedCommands.contains(name)) << "unexpected " << name;
  for (const auto& [name, is_long] : kAddedCommands) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << "missing " << name;
    EXPECT_EQ(entry->is_long, is_long) << name;
  }
  int long_ones = 0;
  for (const auto& [name, is_long] : kCommands) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << "missing " << name;
    EXPECT_EQ(entry->is_long, is_long) << name;
    long_ones += entry->is_long;
  }
  EXPECT_EQ(long_ones, 7);
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

class AnswerShapes : public ::testing::Test {
 protected:
  AnswerShapes() : machine_({drive('D')}) {}
  static platform::DriveConfig drive(char letter) {
    platform::DriveConfig d;
    d.letter = letter;
    d.type = platform::DriveType::Fixed;
    d.label = "Data";
    return d;
  }
  void SetUp() override {
    core::assemble_program(table_);
    ASSERT_TRUE(platform::create_dir_all(core::app_data_dir()));
  }
  void TearDown() override { EXPECT_TRUE(folder_icons::wait_refresh_idle()); }
  core::CommandResult call(const std::string& name, json args) {
    const auto* entry = table_.find(name);
    if (!entry) return std::unexpected("unbound " + name);
    return (entry->is_long ? entry->long_run : entry->sync)(core::Args(name, std::move(args)));
  }
  platform::TestMachine machine_;
  core::CommandTable table_;
};

TEST_F(AnswerShapes, RecordsAnswerWithTheirKeysInOrder) {
  ASSERT_TRUE(platform::create_dir_all("D:\\A"));
  ASSERT_TRUE(platform::create_dir_all("D:\\B"));
  ASSERT_TRUE(platform::write_file("D:\\i.ico", "ICON"));
  const std::string cursors = platform::join(core::app_data_dir(), "cursors", "1700000000000");
  ASSERT_TRUE(platform::create_dir_all(cursors));
  ASSERT_TRUE(platform::write_file(platform::join(cursors, "arrow.cur"), "not drawn"));

  const std::vector<std::string> icon_result = {"success", "message", "folderPath", "iconPath"};
  const std::vector<std::string> batch_result = {"successCount", "failCount", "results"};
  struct Case {
    const char* command;
    json args;
    std::vector<std::string> keys;
    // The keys of the answer's first element, of its "results" for a batch.
    std::vector<std::string> element_keys = {};
  } cases[] = {
      {"replace_folder_icon",
       {{"folderPath", "D:\\A"}, {"iconPath", "D:\\i.ico"}, {"iconId", "1"}},
       icon_result},
      {"get_folder_info",
       {{"folderPath", "D:\\A"}},
       {"path", "name", "hasCustomIcon", "currentIconPath"}},
      {"batch_replace_icons",
       {{"folderPaths", {"D:\\B"}}, {"iconPath", "D:\\i.ico"}, {"iconId", "1"}},
       batch_result,
       icon_result},
      {"restore_folder_icon", {{"folderPath", "D:\\A"}}, icon_result},
      {"batch_restore_icons", {{"folderPaths", {"D:\\B"}}}, batch_result, icon_result},
      {"list_sticker_presets", json::object(), {"dir", "files", "meta"}},
      {"delete_sticker_presets", {{"fileNames", {"x.png"}}}, {"deleted", "failed"}},
      {"get_cursor_status", json::object(), {"active", "values"}},
      {"recover_cursor_schemes",
       json::object(),
       {},
       {"id", "name", "cover", "createdAt", "paths", "dir"}},
      // Vault answers list their keys sorted.
      {"vault_unified_status", json::object(), {"enabled", "ready"}},
      {"vault_cleanup_hint",
       json::object(),
       {"backupBytes", "backupCount", "backups", "orphanBytes", "orphanCount", "orphans"}},
      {"vault_storage_info",
       json::object(),
       {"defaultRoot", "drives", "legacyRoot", "recommendedRoot", "roots", "warning"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r) << r.error();
    if (!c.keys.empty()) {
      EXPECT_EQ(keys_of(*r), c.keys);
    }
    if (c.element_keys.empty()) continue;
    const auto& list = r->is_array() ? *r : (*r)["results"];
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(keys_of(list[0]), c.element_keys);
  }
}

}  // namespace
