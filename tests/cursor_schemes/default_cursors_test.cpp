// Restoring the previous or default cursors, the status answer and the recovered scheme folders.
#include "cursor_schemes/default_cursors.h"

#include "apply_fixture.h"

namespace apply_test {
namespace {

using cursor_schemes::CURSOR_ROLES;
using platform::RegValue;

using DefaultCursorsTest = ApplyMachineTest;

// Runs the restore, status and recovery commands on a simulated machine and compares their answers
// with the registry, the loaded system cursors and the files on disk. Applying a scheme first
// saves the current one in backup values beside the role values; restoring writes those back and
// loads them, or falls back to the system scheme when no backup exists. Recovery works from folder
// and file names alone and does not need the registry. Most tests therefore seed the registry or
// the data folder before making the call.
TEST_F(DefaultCursorsTest, RestoreBringsBackTheBackupAndClearsIt) {
  seed_windows_scheme();
  std::string arrow =
      write_cur(platform::join(data_dir(), "cursors", "1700000000000", "arrow.cur"), 5);
  ASSERT_TRUE(
      call("apply_cursor_scheme", {{"scheme", {{"name", "Mine"}, {"paths", {{"arrow", arrow}}}}}}));
  // Confirms that the custom arrow is really loaded; otherwise the final check could pass without
  // any restore.
  ASSERT_EQ(platform::system_cursor_info(platform::OCR_NORMAL)->source, arrow);

  auto r = call("restore_default_cursors");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "已恢复 Windows 默认");
  for (const auto& role : CURSOR_ROLES) {
    // These two roles come back empty; the others get their stock path, such as
    // %SystemRoot%\cursors\Arrow.cur for Arrow.
    std::string want = role.name == "Crosshair" || role.name == "IBeam"
                           ? ""
                           : "%SystemRoot%\\cursors\\" + std::string(role.name) + ".cur";
    // The variable stays unexpanded in the registry. Only the loaded cursor shows the expanded
    // C:\Windows path.
    EXPECT_EQ(get(role.name), RegValue::expand_sz(want)) << role.name;
  }
  EXPECT_EQ(get(""), RegValue::sz("Windows 默认"));
  // Clearing empties the two values that describe the backup and does not delete them.
  EXPECT_EQ(get("Brindlecove.Bak.Scheme"), RegValue::sz(""));
  EXPECT_EQ(get("Brindlecove.Bak.Missing"), RegValue::sz(""));
  EXPECT_TRUE(get("Brindlecove.Bak.Arrow"));  // per-role backups stay
  EXPECT_EQ(platform::system_cursor_info(platform::OCR_NORMAL)->source,
            "C:\\Windows\\cursors\\Arrow.cur");
}

TEST(RestoredText, BlankOnlyBeforeALatinWordOrANumber) {
  struct Case {
    std::string_view name, text;
  };
  // The first character decides: "Mine" and "3D 指针" get a blank before them, while a Chinese
  // character or an opening bracket follows directly.
  for (const Case& c : {Case{"Windows 默认", "已恢复 Windows 默认"}, Case{"Mine", "已恢复 Mine"},
                        Case{"3D 指针", "已恢复 3D 指针"}, Case{"我的方案", "已恢复我的方案"},
                        Case{"「蓝」", "已恢复「蓝」"}})
    EXPECT_EQ(cursor_schemes::restored_text(c.name), c.text) << c.name;
}

TEST_F(DefaultCursorsTest, MissingListDecidesWhichRolesStayEmpty) {
  seed_windows_scheme();
  for (const auto& role : CURSOR_ROLES)
    set("Brindlecove.Bak." + std::string(role.name),
        RegValue::expand_sz("C:\\b\\" + std::string(role.name)));
  // Pin now has no backup value and is not in the missing list either, which must also end in an
  // empty role.
  ASSERT_TRUE(
      platform::reg_delete_value(platform::Hive::CurrentUser, kCursorsKey, "Brindlecove.Bak.Pin"));
  set("Brindlecove.Bak.Missing", RegValue::sz("Crosshair,,IBeam, Hand"));
  set("Brindlecove.Bak.Scheme", RegValue::sz(" Old "));
  // Every restored path is missing on disk: nothing loads, the restore is refused after the
  // registry was written.
  auto r = call("restore_default_cursors");
  EXPECT_EQ(r.error(), "恢复失败：load err -2147024893 系统找不到指定的路径。");
  // The list is split at commas and its names are matched exactly. Crosshair and IBeam are found
  // and emptied, and the empty item between them does no harm.
  EXPECT_EQ(get("Crosshair"), RegValue::expand_sz(""));
  EXPECT_EQ(get("IBeam"), RegValue::expand_sz(""));
  EXPECT_EQ(get("Pin"), RegValue::expand_sz(""));
  // The list holds " Hand" with a leading blank, which does not match the role, so Hand gets its
  // backup path.
  EXPECT_EQ(get("Hand"), RegValue::expand_sz("C:\\b\\Hand"));
  // The scheme name is written back with its outer blanks intact.
  EXPECT_EQ(get(""), RegValue::sz(" Old "));
}

TEST_F(DefaultCursorsTest, RestoreWithoutBackupUsesTheSystemScheme) {
  seed_windows_scheme();
  std::string busy = write_cur(system_cursor("busy.cur"), 3);
  // A stored scheme is a comma-separated list in role order. The two leading commas leave the
  // first two roles empty, and the third and fourth entries go to AppStarting and Wait.
  ASSERT_TRUE(platform::reg_set(platform::Hive::LocalMachine, cursor_schemes::kSystemSchemesKey,
                                "Windows Aero", RegValue::expand_sz(",," + busy + "," + busy)));
  auto r = call("restore_default_cursors");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "已恢复 Windows 默认");
  EXPECT_EQ(get("AppStarting"), RegValue::expand_sz(busy));
  EXPECT_EQ(get("Wait"), RegValue::expand_sz(busy));
  EXPECT_EQ(get("Arrow"), RegValue::expand_sz(""));
  // An empty role loads the built-in cursor.
  EXPECT_TRUE(platform::system_cursor_info(platform::OCR_NORMAL)->builtin);
  EXPECT_EQ(platform::system_cursor_info(platform::OCR_WAIT)->source, busy);
}

TEST_F(DefaultCursorsTest, RestoreRefusedWithoutTheCursorKey) {
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, "Control Panel\\Cursors"));
  // The restore reports the missing key and does not create it.
  EXPECT_EQ(call("restore_default_cursors").error(),
            "打开注册表失败: 系统找不到指定的文件。 (os error 2)");
}

TEST_F(DefaultCursorsTest, Status) {
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, "Control Panel\\Cursors"));
  EXPECT_EQ(call("get_cursor_status").error(),
            "读取指针方案失败: 系统找不到指定的文件。 (os error 2)");
  set("Arrow", RegValue::expand_sz("C:\\a.cur"));
  set("Hand", RegValue::expand_sz(""));
  set("Help", RegValue::expand_sz("C:\\h.cur"));
  auto r = call("get_cursor_status");
  ASSERT_TRUE(r);
  // Hand is listed although it is empty, while Help is left out although it is set: the answer
  // covers chosen roles only. Without a scheme name, "active" is an empty string.
  EXPECT_EQ(r->dump(), R"({"active":"","values":{"Arrow":"C:\\a.cur","Hand":""}})");
  set("", RegValue::sz("Mine"));
  EXPECT_EQ((*call("get_cursor_status"))["active"], "Mine");
}

TEST_F(DefaultCursorsTest, RecoveredSchemesFromTheirFolders) {
  EXPECT_EQ(call("recover_cursor_schemes")->dump(), "[]");  // no "cursors" folder yet
  std::string cursors = platform::join(data_dir(), "cursors");
  auto file = [&](std::string_view dir, std::string_view name) {
    return write_cur(platform::join(cursors, dir, name), 9);
  };
  std::string old_arrow = file("1700000000000", "arrow.cur");
  std::string old_text = file("1700000000000", "text.cur");
  // Not a role name, so the file is skipped while its folder still counts.
  file("1700000000000", "Other.cur");
  // A leading plus sign is accepted in the folder name, and the extension matches in any case.
  std::string plus_wait = file("+1700000000005", "wait.ANI");
  file("999999999999", "arrow.cur");    // below 10^12
  file("1700000000009x", "arrow.cur");  // not a number
  file("1700000000008", "Arrow.cur");   // capitalised role
  file("1700000000007", "arrow.png");   // not a cursor file
  file("-1700000000006", "arrow.cur");  // sign

  auto r = call("recover_cursor_schemes");
  ASSERT_TRUE(r) << r.error();
  // Of the seven folders, only 1700000000000 and +1700000000005 qualify.
  ASSERT_EQ(r->size(), 2u) << r->dump();
  // Records are sorted by their number, highest first.
  const auto& newest = (*r)[0];
  EXPECT_EQ(newest["id"], "recovered_1700000000005");
  EXPECT_EQ(newest["createdAt"], 1700000000005ull);
  EXPECT_EQ(newest["name"], "恢复的指针方案");
  EXPECT_EQ(newest["paths"], nlohmann::json({{"wait", plus_wait}}));
  // The id and the time use the bare number, but the folder path keeps its plus sign.
  EXPECT_EQ(newest["dir"], platform::join(cursors, "+1700000000005"));
  const auto& older = (*r)[1];
  // The record keeps its field order (the command table's answer sorts keys).
  auto direct = cursor_schemes::recover_cursor_schemes();
  ASSERT_TRUE(direct);
  std::vector<std::string> keys;
  // Calls the function directly and walks the keys in stored order, since comparing JSON objects
  // could miss a change of order.
  for (auto it = (*direct)[1].begin(); it != (*direct)[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "cover", "createdAt", "paths", "dir"}));
  EXPECT_EQ(older["paths"], nlohmann::json({{"arrow", old_arrow}, {"text", old_text}}));
  // No source picture was kept beside these files: no preview.
  EXPECT_EQ(older["cover"], "");
}

}  // namespace
}  // namespace apply_test
