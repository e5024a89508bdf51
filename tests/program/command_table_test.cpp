// The command table as the program assembles it: every name the page may call, how each runs,
// and the key order of the answers that are records.
#include <gtest/gtest.h>

#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/picked_paths.h"
#include "background_removal/model_service_config.h"
#include "common/bytes.h"
#include "common/text.h"
#include "core/app_paths.h"
#include "core/database.h"
#include "core/dispatcher.h"
#include "core/running_app.h"
#include "folder_icons/explorer_refresh.h"
#include "folder_icons/image_commands.h"
#include "icon_images/ico_writer.h"
#include "icon_images/vips_start.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/process.h"
#include "program/program_commands.h"
#include "test_support/commands.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"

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
// they are sent again at the next start; it keeps its sign-in with the maker's service; and it
// has pictures judged and previewed by the program before it shows them (the tool pages'
// originals, a cursor slot's frames).
const std::map<std::string, bool> kAddedCommands = {
    {"check_cursor_frames", true},
    {"read_picture_preview", true},
    {"requeue_crash_logs", false},
    {"service_session_load", false},
    {"service_session_save", false},
};

// Equal totals, no unexpected name and no missing one together make the table exactly the two
// lists: 70 and 5, so 75 names. A new command therefore needs an entry in one of the lists before
// this passes.
TEST(ProgramCommandTable, SeventyNamesEachRunningAsItShouldAndNothingElse) {
  ASSERT_EQ(kCommands.size(), 70u);
  core::CommandTable table;
  program::assemble_program(table);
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
  // The background removal and six vault commands. The two long ones among the added commands are
  // checked in their own loop and not counted here.
  EXPECT_EQ(long_ones, 7);
}

// Takes an ordered_json, which keeps members in the order they were inserted; a plain json would
// sort them and hide a wrong order. Anything that is not an object gives an empty list, which
// matches the empty keys of a Shape for a plain value.
std::vector<std::string> keys_of(const nlohmann::ordered_json& v) {
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

// What an answer must look like: its JSON type; for a record its keys in order; for a list the
// type (and record keys) of its elements, checked on the first one when there is one.
struct Shape {
  json::value_t type;
  std::vector<std::string> keys = {};
  // The default, discarded, means that the elements are not looked at. No answer has that type, so
  // it cannot be mistaken for a real expectation.
  json::value_t element = json::value_t::discarded;
  std::vector<std::string> element_keys = {};
};
const Shape kNull{json::value_t::null};
const Shape kText{json::value_t::string};
const Shape kFlag{json::value_t::boolean};
// Also matches a signed integer, because types are compared through same_type.
const Shape kCount{json::value_t::number_unsigned};
const Shape kTexts{json::value_t::array, {}, json::value_t::string};
Shape record(std::vector<std::string> keys) {
  return {json::value_t::object, std::move(keys)};
}
Shape records(std::vector<std::string> keys) {
  return {json::value_t::array, {}, json::value_t::object, std::move(keys)};
}
// Vault answers list their keys sorted.
Shape sorted_record(std::vector<std::string> keys) {
  // Checks the expected list and not an answer, so a slip in this file's own tables is reported
  // where the list is made.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << keys.front();
  return record(std::move(keys));
}

// The same kind for JSON's two integer types: a count may come back signed.
bool same_type(json::value_t a, json::value_t b) {
  // Only the signed integer is mapped, so a floating-point number still counts as a different type
  // from a count.
  auto norm = [](json::value_t t) {
    return t == json::value_t::number_integer ? json::value_t::number_unsigned : t;
  };
  return norm(a) == norm(b);
}

// A small opaque PNG picture, as the page sends it.
std::string png_bytes(int side) {
  // vips has to be started before any of its calls below.
  icon_images::start_vips();  // as the program starts it
  // Four bytes for each pixel, so a side of 32 needs 4096. side is widened to size_t first, so the
  // product is not worked out in int.
  std::vector<uint8_t> px(size_t(side) * side * 4, 0);
  // The first byte of each pixel steps 0, 4, 8 up to 252 and then starts again, so the picture is
  // not one flat colour; the fourth is set to 255, which makes every pixel opaque.
  for (size_t i = 0; i < px.size(); i += 4) px[i] = uint8_t(i), px[i + 3] = 255;
  // The copying variant is used, so the image does not depend on px once it is made.
  VipsImage* raw =
      vips_image_new_from_memory_copy(px.data(), px.size(), side, side, 4, VIPS_FORMAT_UCHAR);
  VipsImage* img = nullptr;
  // Pixels from memory carry no colour meaning of their own; this marks the four bands as sRGB
  // with alpha before the PNG is written.
  vips_copy(raw, &img, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  // The copy keeps its own reference to its input, so this one can be given up before img is
  // written out.
  g_object_unref(raw);
  void* buf = nullptr;
  size_t len = 0;
  vips_image_write_to_buffer(img, ".png", &buf, &len, nullptr);
  g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  // The encoded buffer was allocated by vips and goes back through g_free, once the string has
  // taken its own copy of the bytes.
  g_free(buf);
  return out;
}

// An argument that names a file or folder, by its key.
bool names_a_path(std::string_view key) {
  // The search below is case-sensitive: it finds "folderPaths", "shellPath" and "targetRoot" but
  // not a key that starts in lower case. Such keys, and "from" and "to", are therefore listed
  // whole.
  static const std::set<std::string_view> plain = {"from", "to", "path", "paths", "root"};
  return plain.contains(key) || key.find("Path") != std::string_view::npos ||
         key.find("Root") != std::string_view::npos;
}

// Other ways of writing a place that `good` ("D:\\…") names, each reaching a share, a device
// or the object manager; the share "\\\\srv\\s" is drive D itself, so that a command that
// looked it up would find what it wants there.
std::vector<std::string> unsafe_forms(const std::string& good) {
  // For "D:\A\sub" this is "A\sub", so the forms made on the share still point at the real item. A
  // path without that start gives only its file name.
  const std::string rest = good.starts_with("D:\\") ? good.substr(3) : platform::file_name(good);
  const std::string ext = platform::extension(good);
  // Eleven forms for each path. For D:\p.png the first is \\srv\s\p.png and the last D:\COM¹.png:
  // Windows reserves COM with a superscript digit as a device name, also with an extension, so
  // that form needs no unusual prefix at all.
  return {"\\\\srv\\s\\" + rest, "\\\\?\\UNC\\srv\\s\\" + rest, "\\??\\UNC\\srv\\s\\" + rest,
          "\\??\\D:\\" + rest, "\\\\.\\pipe\\" + rest,
          "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\" + rest,
          // A drive's device spelling that climbs out of the drive, as Windows reads it.
          "\\\\.\\D:\\..\\UNC\\srv\\s\\" + rest, "//./D:/../UNC/srv/s/" + rest,
          "\\\\.\\D:\\..\\PIPE\\" + rest, "\\\\.\\D:\\" + rest + "\\CON",
          "D:\\COM\u00B9" + (ext.empty() ? "" : "." + ext)};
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
    // The table is filled first and the image commands are bound after that, so that the binding
    // with the ready-made dialog answer is the one in force.
    program::assemble_program(table_);
    // No window here: the save dialog answers with a chosen path.
    folder_icons::bind_image_commands(
        table_, {.app_state = core::managed_app_state, .save_dialog = [](const auto&) {
                   return std::optional<std::expected<std::string, std::string>>("D:\\shared.png");
                 }});
    // The folder must exist before the database file can be created in it.
    ASSERT_TRUE(platform::create_dir_all(core::app_data_dir()));
    auto conn = core::open_database(platform::join(core::app_data_dir(), "brindlecove.db"));
    ASSERT_TRUE(conn.has_value());
    // The opened connection moves into the state, and the application holds that state for the
    // commands to find. conn must not be used after this.
    app_.manage(std::make_shared<core::AppState>(std::move(*conn)));
    core::set_running_app(&app_);
    // The icon-cache repair copy would be this test program: let its start run a harmless
    // stand-in instead.
    const std::string exe = platform::current_exe();
    // The mapping goes by file name, so only the part after the last backslash is passed.
    // /bin/true ends at once with exit code 0.
    platform::map_program(exe.substr(exe.find_last_of('\\') + 1), "/bin/true");
    // A closed port: the model download fails at once and the removal falls back.
    platform::set_env(background_removal::kServiceOriginVariable, "https://127.0.0.1:9");
  }
  void TearDown() override {
    // Folder refreshes go on in the background after a command has answered. They have to finish
    // while the application is still set as running and the machine still exists.
    EXPECT_TRUE(folder_icons::wait_refresh_idle());
    // The running application is kept as a plain pointer to app_, a member about to be destroyed,
    // so it is reset here.
    core::set_running_app(nullptr);
    // The picked paths are shared by the whole process; left in place, they would allow these
    // files in later tests too.
    app_shell::PickedPaths::global().clear();
  }
  core::CommandResult call(const std::string& name, json args) {
    return test_support::call_command(table_, name, std::move(args));
  }
  // Declared first and so destroyed last: the table goes, then the application with its open
  // database, and only then the machine whose folder holds that database.
  platform::TestMachine machine_;
  app_shell::FakeApp app_;
  core::CommandTable table_;
};

// Runs every command of the table at least once as a single story: earlier calls create the icons,
// cursors and vaults that later ones need. Before each proper call the same arguments are tried
// with their paths rewritten, and these must all be refused.
TEST_F(AnswerShapes, EveryCommandAnswersInItsShape) {
  ASSERT_TRUE(platform::create_dir_all("D:\\A\\sub"));
  ASSERT_TRUE(platform::create_dir_all("D:\\B"));
  ASSERT_TRUE(platform::create_dir_all("D:\\V"));
  ASSERT_TRUE(platform::create_dir_all("D:\\W"));
  // One small picture serves as file content, as base64 upload data and as the body of the icon.
  const std::string png = png_bytes(32);
  // An icon the user picked (the apply commands store only real icons the page may have).
  auto ico = icon_images::wrap_png_as_ico(32, common::byte_view(png));
  ASSERT_TRUE(ico);
  ASSERT_TRUE(platform::write_file("D:\\i.ico", std::span<const uint8_t>(*ico)));
  // Recorded as picked in an open dialog; without this replace_folder_icon and batch_replace_icons
  // could not be given the path.
  app_shell::PickedPaths::global().record(app_shell::Choice::OpenFile, "D:\\i.ico");
  const std::string png64 = common::base64_encode(png);
  ASSERT_TRUE(platform::write_file("D:\\p.png", png));
  // V and W each become a vault later on, so each gets a file to be encrypted.
  ASSERT_TRUE(platform::write_file("D:\\V\\a.txt", "alpha"));
  ASSERT_TRUE(platform::write_file("D:\\W\\b.txt", "beta"));
  // The copy's source and target, as the user would have chosen them in the dialogs.
  app_shell::PickedPaths::global().record(app_shell::Choice::OpenFile, "D:\\p.png");
  // D:\o is not created here, so the commands that write into it have to make the folder
  // themselves.
  app_shell::PickedPaths::global().record(app_shell::Choice::SaveTarget, "D:\\o\\q.png");
  app_shell::PickedPaths::global().record(app_shell::Choice::SaveTarget, "D:\\o\\p.ico");
  app_shell::PickedPaths::global().record(app_shell::Choice::SaveTarget, "D:\\o\\cut.png");
  // The libraries the vaults go to, picked in the folder dialog.
  for (const char* lib : {"D:\\Lib", "D:\\Lib2"}) {
    ASSERT_TRUE(platform::create_dir_all(lib));
    app_shell::PickedPaths::global().record(app_shell::Choice::Folder, lib);
  }
  // A cursor folder that render_cursor did not make, so that recover_cursor_schemes also meets one
  // that was simply found on disk. The content of its arrow.cur is not a real cursor.
  const std::string cursors = platform::join(core::app_data_dir(), "cursors", "1700000000000");
  ASSERT_TRUE(platform::create_dir_all(cursors));
  ASSERT_TRUE(platform::write_file(platform::join(cursors, "arrow.cur"), "not drawn"));

  const Shape icon_result = record({"success", "message", "folderPath", "iconPath"});
  Shape batch_result = record({"successCount", "failCount", "results"});
  // Answers so far, by command, for the arguments of later calls.
  std::map<std::string, json> got;
  // Gives the latest answer of a command, since a second run replaces the first. vault_encrypt
  // runs for W and then for V, so its shellPath means W in vault_unlock_saved and V from
  // vault_open_info onwards. A command must have run earlier in the table before it is asked for
  // here.
  auto from = [&](const char* command, const char* key) { return got[command][key]; };
  const std::vector<std::string> unlock_keys = {"backupPath", "fileCount", "path", "success"};
  const std::vector<std::string> relock_keys = {"cleanupPending", "fileCount", "kind",
                                                "shellPath",      "success",   "tmpPath",
                                                "totalBytes",     "vaultId"};
  const Shape encrypt_result =
      sorted_record({"catalogWarning", "cleanupPending", "dirCount", "fileCount", "recoveryCode",
                     "shellPath", "storageRoot", "success", "tmpPath", "totalBytes", "vaultId"});
  const std::vector<std::string> settings_keys = {
      "autoLockMinutes",      "firstTimeConfirm", "hideLock",
      "lockAfterFailures",    "lockRemaining",    "lockSeconds",
      "openWithoutPassword",  "rememberKey",      "rememberUnified",
      "rememberUnifiedSaved", "unifiedEnabled",   "unifiedReady"};
  struct Case {
    const char* command;
    // A function and not a value, because arguments such as a vault's id exist only once an
    // earlier case has answered; it is called just before the case runs.
    std::function<json()> args;
    Shape shape;
    // For a batch: the keys of the first of its "results".
    std::vector<std::string> result_keys = {};
  };
  // Wraps arguments known in advance. They are captured by value, since the parameter is gone by
  // the time the case runs.
  auto fixed = [](json args) { return [args] { return args; }; };
  const json none = json::object();
  // The order is part of the test. An icon is applied before it is restored, the cache entry is
  // written, then read, then deleted, and each vault moves between locked and unlocked as the next
  // case needs it. Moving or removing a row can break later ones.
  const Case cases[] = {
      // application core
      {"log_frontend_error",
       fixed({{"message", "m"}, {"source", "s"}, {"lineno", "1"}, {"colno", "2"}, {"stack", ""}}),
       kFlag},
      {"drain_crash_logs", fixed(none), kTexts},
      {"requeue_crash_logs", fixed({{"texts", {"x"}}}), kFlag},
      {"get_install_invite_code", fixed(none), kNull},  // no invite file beside the program
      {"service_session_save", fixed({{"token", "t"}}), kNull},
      {"service_session_load", fixed(none), record({"origin", "token"})},
      // folder icons
      {"replace_folder_icon",
       fixed({{"folderPath", "D:\\A"}, {"iconPath", "D:\\i.ico"}, {"iconId", "1"}}),
       icon_result},
      {"get_folder_info",
       fixed({{"folderPath", "D:\\A"}}),
       record({"path", "name", "hasCustomIcon", "currentIconPath"})},
      {"batch_replace_icons",
       fixed({{"folderPaths", {"D:\\B"}}, {"iconPath", "D:\\i.ico"}, {"iconId", "1"}}),
       batch_result,
       icon_result.keys},
      {"list_subfolders", fixed({{"folderPath", "D:\\A"}}), kTexts},
      {"list_broken_applied_records",
       fixed(none),
       {json::value_t::array, {}, json::value_t::array}},
      {"restore_folder_icon", fixed({{"folderPath", "D:\\A"}}), icon_result},
      {"batch_restore_icons", fixed({{"folderPaths", {"D:\\B"}}}), batch_result, icon_result.keys},
      {"refresh_folder_icons", fixed({{"paths", {"D:\\A"}}}), kNull},
      {"force_refresh_iconcache", fixed(none), kNull},
      {"write_shell_menu_config", fixed({{"config", "{}"}}), kNull},
      // icon images and files
      {"create_ico", fixed({{"inputPath", "D:\\p.png"}, {"outputPath", "D:\\o\\p.ico"}}), kText},
      {"save_upload_file",
       fixed({{"data", common::base64_encode(std::string("\0\0\1\0", 4) + "icon body")},
              {"filename", "u.ico"}}),
       // "deduplicated" only when the same content came before
       record({"success", "key", "url", "size", "originalName"})},
      {"read_upload_file", [&] { return json{{"key", from("save_upload_file", "key")}}; }, kText},
      {"get_uploaded_icon_path",
       [&] { return json{{"key", from("save_upload_file", "key")}}; },
       kText},
      {"save_share_image", fixed({{"fileName", "s.png"}, {"base64Data", png64}}), kText},
      {"read_image_data_url", fixed({{"path", "D:\\p.png"}}), kText},
      {"read_picture_preview", fixed({{"path", "D:\\p.png"}}), kText},
      {"get_output_dir", fixed(none), kText},
      {"reveal_path", fixed({{"path", "D:\\p.png"}}), kNull},
      {"copy_file", fixed({{"from", "D:\\p.png"}, {"to", "D:\\o\\q.png"}}), kText},
      {"save_temp_icon", fixed({{"data", png64}, {"filename", "t.png"}}), kText},
      {"save_dropped_photo", fixed({{"data", png64}, {"filename", "d.png"}}), kText},
      {"list_sticker_presets", fixed(none), record({"dir", "files", "meta"})},
      {"save_sticker_preset_meta",
       fixed({{"fileName", "x.png"}, {"author", "a"}, {"source", "s"}}),
       kNull},
      {"delete_sticker_presets", fixed({{"fileNames", {"x.png"}}}), record({"deleted", "failed"})},
      {"delete_sticker_presets",
       fixed({{"fileNames", json::array()}, {"sharedNames", {"x.png"}}}),
       record({"deleted", "failed", "sharedDeleted"})},
      {"icon_cache_write", fixed({{"key", "k.png"}, {"data", "QUJD"}}), kNull},
      {"icon_cache_read", fixed({{"key", "k.png"}}), kText},
      {"icon_cache_delete", fixed({{"key", "k.png"}}), kNull},
      // background removal
      {"remove_background",
       fixed({{"inputPath", "D:\\p.png"}, {"outputPath", "D:\\o\\cut.png"}}),
       kText},
      // cursor schemes
      {"render_cursor",
       fixed({{"req",
               {{"assets",
                 {{{"role", "arrow"},
                   {"hotspot", {0, 0}},
                   {"frames", {"data:image/png;base64," + png64}}}}}}}}),
       record({"dir", "paths"})},
      {"check_cursor_frames", fixed({{"frames", {"data:image/png;base64," + png64}}}), kNull},
      {"apply_cursor_scheme",
       [&] {
         // Hands over the paths exactly as render_cursor gave them, so the scheme refers to cursor
         // files that exist.
         return json{{"scheme", {{"name", "Mine"}, {"paths", got["render_cursor"]["paths"]}}}};
       },
       kText},
      {"get_cursor_status", fixed(none), record({"active", "values"})},
      {"recover_cursor_schemes",
       fixed(none),
       records({"id", "name", "cover", "createdAt", "paths", "dir"})},
      {"restore_default_cursors", fixed(none), kText},
      {"get_cursor_size", fixed(none), kCount},
      {"set_cursor_size", fixed({{"size", 48}, {"reloadSystem", false}}), kCount},
      {"get_cursor_autostart", fixed(none), kFlag},
      {"set_cursor_autostart", fixed({{"enabled", false}}), kFlag},
      {"save_cursor_file",
       [&] {
         // Reuses a rendered cursor as upload data. If it cannot be read, the data is empty and
         // the failure shows at this command instead of as an exception here.
         auto cur = platform::read_file(got["render_cursor"]["paths"]["arrow"].get<std::string>());
         return json{{"data", common::base64_encode(cur.value_or(""))},
                     {"filename", "c.cur"},
                     {"subdir", "mine"}};
       },
       kText},
      {"is_autostart_launch", fixed(none), kFlag},
      // vaults
      {"vault_settings_get", fixed(none), sorted_record(settings_keys)},
      {"vault_unified_setup",
       fixed({{"password", "unified1"}, {"confirm", "unified1"}}),
       sorted_record({"message", "remembered", "success"})},
      {"vault_unified_unlock",
       fixed({{"password", "unified1"}}),
       sorted_record({"remembered", "success"})},
      {"vault_unified_status", fixed(none), sorted_record({"enabled", "ready"})},
      {"vault_remember_enable", fixed(none), sorted_record({"message", "success"})},
      // Opening without a password needs the unified password remembered.
      {"vault_settings_set", fixed({{"openWithoutPassword", true}}), sorted_record(settings_keys)},
      // W under the unified password, V under its own.
      {"vault_encrypt",
       fixed({{"folderPath", "D:\\W"},
              {"password", ""},
              {"confirm", ""},
              {"useUnified", true},
              {"targetRoot", "D:\\Lib"}}),
       encrypt_result},
      {"vault_unlock_saved", [&] { return json{{"shellPath", from("vault_encrypt", "shellPath")}}; },
       sorted_record(unlock_keys)},
      {"vault_relock_all", fixed(none), sorted_record({"failed", "locked", "success", "total"})},
      {"vault_encrypt",
       fixed({{"folderPath", "D:\\V"},
              {"password", "password1"},
              {"confirm", "password1"},
              {"targetRoot", "D:\\Lib"}}),
       encrypt_result},
      {"vault_open_info",
       [&] { return json{{"shellPath", from("vault_encrypt", "shellPath")}}; },
       sorted_record({"exists", "name", "originalPath", "vaultId"})},
      {"vault_profile_list", fixed(none), {json::value_t::array, {}, json::value_t::object}},
      {"vault_unlock",
       [&] {
         // This is V, the second folder encrypted, under its own password and not the unified one.
         return json{{"shellPath", from("vault_encrypt", "shellPath")}, {"password", "password1"}};
       },
       sorted_record(unlock_keys)},
      {"vault_relock",
       [&] { return json{{"vaultId", from("vault_encrypt", "vaultId")}, {"password", "password1"}}; },
       sorted_record(relock_keys)},
      {"vault_unlock_by_recovery",
       [&] {
         // The recovery code appears only in the answer to vault_encrypt. The relock just before
         // has closed the vault again, so the code has something to open.
         return json{{"shellPath", from("vault_encrypt", "shellPath")},
                     {"recoveryCode", from("vault_encrypt", "recoveryCode")}};
       },
       sorted_record(unlock_keys)},
      {"vault_relock",
       [&] { return json{{"vaultId", from("vault_relock", "vaultId")}, {"password", "password1"}}; },
       sorted_record(relock_keys)},
      {"vault_change_password",
       [&] {
         // Comes after the second relock, which still needed password1; from here on V opens with
         // password2.
         return json{{"shellPath", from("vault_encrypt", "shellPath")},
                     {"oldPassword", "password1"},
                     {"newPassword", "password2"},
                     {"newConfirm", "password2"}};
       },
       sorted_record({"message", "success"})},
      {"vault_unified_adopt",
       [&] {
         // The old password is the one set in the case above. Adoption brings V under the unified
         // password, so it has to run before vault_unified_clear.
         return json{{"shellPath", from("vault_encrypt", "shellPath")},
                     {"oldPassword", "password2"}};
       },
       sorted_record({"message", "success"})},
      {"vault_remember_disable", fixed(none), sorted_record({"message", "success"})},
      {"vault_unified_clear", fixed(none), sorted_record({"cleared"})},
      {"vault_clear_remembered_keys", fixed(none), sorted_record({"cleared"})},
      {"vault_recover_all", fixed(none), kTexts},
      {"vault_cleanup_hint",
       fixed(none),
       sorted_record(
           {"backupBytes", "backupCount", "backups", "orphanBytes", "orphanCount", "orphans",
            "uniqueBackupCount"})},
      {"vault_storage_info",
       fixed(none),
       sorted_record({"defaultRoot", "drives", "legacyRoot", "recommendedRoot", "roots", "warning"})},
      {"vault_set_storage", fixed({{"root", "D:\\Lib2"}}), sorted_record({"root", "warning"})},
      {"vault_scan_libraries",
       fixed(none),
       records({"count", "drive", "isCurrent", "label", "root", "volumeSerial"})},
      {"vault_import_library",
       fixed({{"root", "D:\\Lib"}}),
       sorted_record({"imported", "rebuilt", "root"})},
      {"vault_profile_remove",
       [&] { return json{{"id", from("vault_relock", "vaultId")}}; },
       sorted_record({"removed", "success"})},
      {"vault_take_pending", fixed(none), kNull},  // nothing handed over at start
      {"is_vault_launch", fixed(none), kFlag},
  };
  // Every path argument of every command is judged by its form, by the command table's reader,
  // before the command looks anything up: another way of reading it answers otherwise.
  platform::set_share({"srv", "s", machine_.host('D')});
  // Tries each unusual form in each path argument, one argument at a time with the others left
  // valid, so a refusal can only come from the one changed. Only top-level keys are visited: the
  // paths inside the "scheme" object are not reached.
  auto refuses_unsafe_paths = [&](const std::string& command, const json& args) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (!names_a_path(it.key())) continue;
      const bool list = it->is_array();
      // A list is represented by its first entry, so a list argument that counts as a path must
      // not be empty in the table. Its replacement is a list of one.
      const std::string good = list ? it->at(0).get<std::string>() : it->get<std::string>();
      for (const auto& form : unsafe_forms(good)) {
        json unsafe = args;
        unsafe[it.key()] = list ? json::array({form}) : json(form);
        auto r = call(command, unsafe);
        // Returns from this function only; the loop over the cases carries on with the proper
        // call.
        ASSERT_FALSE(r) << it.key() << " " << form;
        // The answer must be the fixed refusal followed by the path exactly as sent. A command
        // that had looked the place up and failed on its own would answer with another text.
        EXPECT_EQ(r.error(), std::string(core::kPagePathRefusal) + form) << it.key();
      }
    }
  };
  // A set, because vault_encrypt, vault_relock and delete_sticker_presets each have two rows.
  std::set<std::string> checked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    checked.insert(c.command);
    // Evaluated once and used for both the refused calls and the proper one, so they differ only
    // in the path under test.
    const json args = c.args();
    // Runs ahead of the proper call. A refused call must change nothing, or the proper call after
    // it would no longer find the state it needs.
    refuses_unsafe_paths(c.command, args);
    auto r = call(c.command, args);
    // Fatal on purpose: later cases take their arguments from this answer.
    ASSERT_TRUE(r) << r.error();
    // Stored as plain json, whose objects sort their keys, so the order checks below read *r and
    // not this copy.
    got[c.command] = *r;
    EXPECT_TRUE(same_type(r->type(), c.shape.type)) << r->dump();
    // Also run for answers that are not records, where both sides are empty.
    EXPECT_EQ(keys_of(*r), c.shape.keys);
    // An empty list passes on its type alone, as the machine may have nothing to list. Otherwise
    // the first element stands for all.
    if (c.shape.element != json::value_t::discarded && !r->empty()) {
      EXPECT_TRUE(same_type((*r)[0].type(), c.shape.element)) << r->dump();
      if (!c.shape.element_keys.empty()) {
        EXPECT_EQ(keys_of((*r)[0]), c.shape.element_keys);
      }
    }
    if (!c.result_keys.empty()) {
      const auto& list = (*r)["results"];
      // Unlike the lists above, a batch must have a result here, because each batch case names one
      // folder.
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(keys_of(list[0]), c.result_keys);
    }
  }
  // No command left out (a few run twice, to set up a later one).
  const auto names = table_.names();
  // Compares both ways: a command in the table without a case fails, and so does a case for a name
  // the table lacks.
  EXPECT_EQ(checked, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
