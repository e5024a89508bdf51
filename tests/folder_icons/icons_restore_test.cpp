/*
 * Checks that restoring a folder takes back what applying an icon did: the icon entries in
 * desktop.ini, the stored icon copies, the folder attributes and the apply record. Entries that
 * belong to the user must survive and go on working. The tests also pin down partial failures,
 * where a refused path is an error, a failed rewrite is a result without success, and a record
 * that cannot be removed is only a hint in a successful answer. Several tests apply an icon first,
 * so the database and the sample icon are set up beforehand.
 */
#include <gtest/gtest.h>

#include "folder_icons/desktop_ini.h"
#include "folder_icons/icon_apply.h"
#include "folder_icons/icon_restore.h"
#include "icons_fixture.h"

namespace icons_test {
namespace {

using namespace folder_icons;

class RestoreIcon : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    make_db();
    icon_ = make_icon("D:\\Icons\\star.ico", "STAR");
  }
  std::string store() const { return platform::join(data_dir_, "applied_icons"); }
  // Adds a row without applying anything, so a test can tell what happens to the record apart from
  // what happens to the files.
  void add_record(std::string_view folder) {
    auto c = db();
    ASSERT_TRUE(
        c.execute("INSERT INTO applied_records (folder_path, icon_id, icon_file, applied_at)"
                  " VALUES (?1, 'x', '', 1)",
                  {folder}));
  }
  std::string icon_;
};

// Restore must find everything that belongs to the folder, whatever its age or letter case, and
// nothing that belongs to another one.
TEST_F(RestoreIcon, UndoesAnApplication) {
  mkdir("D:\\Photos");
  auto applied = replace_folder_icon("D:\\Photos", icon_, "x");
  ASSERT_TRUE(applied);
  // The apply's notifications must be in the journal before the restore starts, since the checks
  // at the end depend on which notes come last and how many renames there are.
  ASSERT_TRUE(wait_refresh_idle());
  // A copy from an older icon and one in upper case belong to the folder too; another folder's not.
  const std::string h = short_hash(std::string_view("\\\\?\\D:\\Photos"));
  std::string upper = h;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write(platform::join(store(), upper + "_0000000000000000.ICO"), "old");
  write(platform::join(store(), h + ".ico"), "legacy");
  // This folder's hash stands in the second half of the name, where it says nothing about
  // ownership; only a match at the start counts.
  write(platform::join(store(), "0123456789abcdef_" + h.substr(0, 16) + ".ico"), "other");
  write("D:\\Photos\\folder_icon.ico", "legacy");
  // A read-only legacy icon must still be deleted.
  ASSERT_TRUE(platform::set_attributes("D:\\Photos\\folder_icon.ico", platform::kAttrReadonly));
  ASSERT_TRUE(platform::set_attributes(
      "D:\\Photos", platform::kAttrReadonly | platform::kAttrSystem | platform::kAttrHidden));

  // The lower-case spelling must lead to the same hash and record; the result reports the folder
  // as it is written on disk.
  auto r = restore_folder_icon("d:\\photos");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (IconOpResult{true, "已恢复默认图标", "D:\\Photos", ""}));
  EXPECT_FALSE(platform::exists("D:\\Photos\\desktop.ini"));
  EXPECT_FALSE(platform::exists("D:\\Photos\\folder_icon.ico"));
  // Read-only and system are cleared, while hidden stays as the user's own choice.
  EXPECT_EQ(attrs("D:\\Photos"), platform::kAttrDirectory | platform::kAttrHidden);
  EXPECT_EQ(platform::list_dir(store())->size(), 1u);  // only the other folder's copy
  EXPECT_TRUE(records().empty());

  auto updates = notes(platform::kShcneUpdateItem);
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), "UPDATEITEM D:\\Photos");  // desktop.ini is gone: no note for it
  EXPECT_TRUE(notes(platform::kShcneRenameFolder).size() == 2u);  // only from the apply
}

// With no desktop.ini there is nothing to undo in the folder, yet its leftover copies in the store
// are still removed. The record is left alone in this case.
TEST_F(RestoreIcon, FolderWithoutDesktopIniIsAlreadyDefaultAndKeepsItsRow) {
  mkdir("D:\\Plain");
  add_record("D:\\Plain");
  write(platform::join(store(), short_hash(std::string_view("\\\\?\\D:\\Plain")) + "_1.ico"), "c");
  auto r = restore_folder_icon("D:\\Plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "文件夹已是默认图标");
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(platform::list_dir(store())->empty());
  EXPECT_EQ(records().size(), 1u);
}

// The message depends on whether an icon line was removed, not on whether the file was written:
// the last case is rewritten with CRLF line ends but still answers that the icon is already the
// default.
TEST_F(RestoreIcon, OtherEntriesAreRewrittenAsUtf16) {
  // In the third case the comment, the blank lines and the indented IconFile go, and one blank
  // line is put between the sections. The section header matches in any letter case, but the
  // lower-case iconresource key does not count as an icon line and stays.
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nothing: the file is deleted
    std::string message;
  } cases[] = {
      {"only icon lines", "[.ShellClassInfo]\r\nIconResource=D:\\x.ico,0\r\nIconIndex=0\r\n",
       std::nullopt, "已恢复默认图标"},
      {"tip stays", "[.ShellClassInfo]\r\nIconResource=D:\\x.ico,0\r\nInfoTip=Hi\r\n",
       "[.ShellClassInfo]\r\nInfoTip=Hi\r\n", "已恢复默认图标"},
      {"comments, blanks, header case",
       "; c\r\n[.shellclassinfo]\r\n\r\n  IconFile=D:\\x.ico\r\niconresource=kept\r\n"
       "[ViewState]\r\nMode=4\r\n\r\n",
       "[.shellclassinfo]\r\niconresource=kept\r\n\r\n[ViewState]\r\nMode=4\r\n", "已恢复默认图标"},
      {"no icon lines", "[ViewState]\nMode=4\n", "[ViewState]\r\nMode=4\r\n", "文件夹已是默认图标"},
  };
  for (const auto& c : cases) {
    mkdir("D:\\F");
    write("D:\\F\\desktop.ini", c.before);
    auto r = restore_folder_icon("D:\\F");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->message, c.message) << c.name;
    if (!c.after) {
      EXPECT_FALSE(platform::exists("D:\\F\\desktop.ini")) << c.name;
      continue;
    }
    const std::string bytes = read("D:\\F\\desktop.ini");
    // The file starts with the UTF-16 little-endian byte order mark, although the input was plain
    // text without one.
    EXPECT_TRUE(bytes.starts_with("\xFF\xFE")) << c.name;
    EXPECT_EQ(read_text_auto("D:\\F\\desktop.ini"), c.after) << c.name;
    EXPECT_EQ(attrs("D:\\F\\desktop.ini"), kExpectedHidden) << c.name;
    // The new text is written beside the file under this name first, and nothing of it may stay
    // behind.
    EXPECT_FALSE(platform::exists("D:\\F\\desktop.ini.tmp"));
  }
}

// Applying keeps the user's other desktop.ini entries; restoring must keep them working, and
// the shell reads a desktop.ini only in a read-only or system folder.
TEST_F(RestoreIcon, OtherSettingsKeepTheFolderReadOnly) {
  const std::string mine = "[.ShellClassInfo]\r\nInfoTip=Hi\r\nLocalizedResourceName=Fotos\r\n";
  // A plain folder with attributes 0 ends up read-only, because InfoTip and LocalizedResourceName
  // remain. Attributes it had before the apply are kept on top of that.
  struct Case {
    const char* what;
    uint32_t folder_attrs;  // before the apply
    uint32_t after;         // after the restore
  } cases[] = {
      {"plain folder", 0, platform::kAttrReadonly},
      {"system folder", platform::kAttrSystem, platform::kAttrReadonly | platform::kAttrSystem},
      {"hidden folder", platform::kAttrHidden, platform::kAttrReadonly | platform::kAttrHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mkdir("D:\\F");
    write("D:\\F\\desktop.ini", mine);
    if (c.folder_attrs) {
      ASSERT_TRUE(platform::set_attributes("D:\\F", c.folder_attrs));
    }
    ASSERT_TRUE(replace_folder_icon("D:\\F", icon_, "x"));
    auto r = restore_folder_icon("D:\\F");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "已恢复默认图标");
    EXPECT_EQ(read_text_auto("D:\\F\\desktop.ini"), mine);
    EXPECT_EQ(attrs("D:\\F"), c.after | platform::kAttrDirectory);
    // Once nothing of the user's is left, the folder goes back to plain.
    ASSERT_TRUE(platform::set_attributes("D:\\F\\desktop.ini", platform::kAttrNormal));
    write("D:\\F\\desktop.ini", "[.ShellClassInfo]\r\nIconResource=D:\\x.ico,0\r\n");
    ASSERT_TRUE(restore_folder_icon("D:\\F"));
    EXPECT_FALSE(platform::exists("D:\\F\\desktop.ini"));
    // With desktop.ini gone only hidden survives; the system attribute is dropped even where the
    // folder had it before the apply.
    EXPECT_EQ(attrs("D:\\F"), (c.folder_attrs & platform::kAttrHidden) | platform::kAttrDirectory);
    // The cases share one folder, so its attributes are reset for the next one.
    ASSERT_TRUE(platform::set_attributes("D:\\F", platform::kAttrNormal));
  }
}

TEST_F(RestoreIcon, UndecodableFileIsBackedUpAndTheRowGoes) {
  mkdir("D:\\Bad");
  add_record("D:\\Bad");
  // After the byte order mark comes half of a surrogate pair, which is not valid UTF-16. The
  // length is given because the third byte is NUL and would end the string early.
  write("D:\\Bad\\desktop.ini", std::string("\xFF\xFE\x00\xD8", 4));
  auto r = restore_folder_icon("D:\\Bad");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success);
  // An unreadable file does not block the restore: it is kept byte for byte as a backup, and the
  // message says so.
  EXPECT_EQ(r->message, "已恢复默认图标（提示：desktop.ini 读取异常，已备份为 desktop.ini.bak）");
  EXPECT_EQ(read("D:\\Bad\\desktop.ini.bak"), std::string("\xFF\xFE\x00\xD8", 4));
  EXPECT_TRUE(records().empty());
}

// The failure comes before the original is touched, so the icon is still in effect and the row
// that records it has to stay as well.
TEST_F(RestoreIcon, FailedRewriteKeepsTheOldFileAndTheRow) {
  mkdir("D:\\F");
  add_record("D:\\F");
  const std::string old = "[.ShellClassInfo]\r\nIconResource=D:\\x.ico,0\r\nInfoTip=Hi\r\n";
  write("D:\\F\\desktop.ini", old);
  mkdir("D:\\F\\desktop.ini.tmp");  // the new text has nowhere to go
  auto r = restore_folder_icon("D:\\F");
  // The call itself yields a result; the failure is in its success flag and message, unlike a
  // refused path, which yields an error.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->message.starts_with("恢复失败：重写 desktop.ini 失败: ")) << r->message;
  EXPECT_EQ(read("D:\\F\\desktop.ini"), old);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(RestoreIcon, BatchCountsRefusalsAsFailures) {
  mkdir("D:\\A");
  mkdir("D:\\B");
  ASSERT_TRUE(replace_folder_icon("D:\\A", icon_, "x"));
  ASSERT_TRUE(replace_folder_icon("D:\\B", icon_, "x"));
  auto r = batch_restore_icons({"\\\\?\\C:\\Windows", "D:\\A", "D:\\gone", "D:\\B"});
  EXPECT_EQ(r.success_count, 2u);
  EXPECT_EQ(r.fail_count, 2u);
  ASSERT_EQ(r.results.size(), 4u);
  EXPECT_EQ(r.results[0], (IconOpResult{false, "不允许操作系统目录", "C:\\Windows", ""}));
  EXPECT_EQ(r.results[1], (IconOpResult{true, "已恢复默认图标", "D:\\A", ""}));
  EXPECT_EQ(r.results[2].message, "路径解析失败");
  EXPECT_FALSE(platform::exists("D:\\A\\desktop.ini"));
  EXPECT_TRUE(platform::list_dir(store())->empty());  // both folders' copies
  EXPECT_TRUE(records().empty());
}

TEST_F(RestoreIcon, LockedDatabaseKeepsTheRowAndSaysSo) {
  // A row left behind would later list the folder as a broken application: the answer tells.
  mkdir("D:\\A");
  mkdir("D:\\B");
  ASSERT_TRUE(replace_folder_icon("D:\\A", icon_, "x"));
  ASSERT_TRUE(replace_folder_icon("D:\\B", icon_, "x"));
  auto other = db();
  // BEGIN IMMEDIATE takes the write lock at once, so both restores can still read the database but
  // cannot delete their rows.
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE"));
  auto single = restore_folder_icon("D:\\A");
  auto batch = batch_restore_icons({"D:\\B"});
  // The lock is released before any result is checked.
  ASSERT_TRUE(other.execute("COMMIT"));
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(batch.results.size(), 1u);
  for (const auto& r : {*single, batch.results[0]}) {
    SCOPED_TRACE(r.folder_path);
    // The folder itself was restored, so the answer stays a success and the failed removal is only
    // added to the message. This holds for the single call and the batch alike.
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.message.starts_with("已恢复默认图标（提示：清除应用记录失败: ")) << r.message;
    EXPECT_FALSE(platform::exists(r.folder_path + "\\desktop.ini"));
  }
  EXPECT_EQ(records().size(), 2u);
}

}  // namespace
}  // namespace icons_test
