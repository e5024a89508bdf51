// Applying and restoring icons from the menu, through the installed plug-in as Explorer loads it;
// every effect is read back from the stand-in machine (files, attributes, Shell journal).
#include "explorer_menu/icon_apply.h"
#include "common/applied_icons.h"
#include "common/digest.h"
#include "menu_test_support.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/shell_items.h"
#include "platform/wide_text.h"

using namespace platform;
using menu_test::class_id;
using menu_test::Ref;

namespace {

const char* kInstall = "C:\\Program Files\\Brindlecove\\resources";

// Writes each UTF-16 unit low byte first, so "A" becomes 41 00, and a character beyond U+FFFF
// gives two units, four bytes. No byte order mark is added; callers that compare a whole file put
// FF FE in front.
std::string utf16le(std::string_view utf8) {
  std::string out;
  for (char16_t u : utf8_to_utf16(utf8)) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

class IconApplyTest : public menu_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    plugin_ = install_plugin(kInstall);
  }
  // The free category offers one icon titled "icon" with this path.
  void offer(const std::string& icon_path) {
    nlohmann::json cfg = {{"free", {{{"name", "icon"}, {"path", icon_path}}}}};
    write_config(cfg.dump());
  }
  // An entry that cannot be found or run gives an error text instead of an HRESULT. That text is
  // reported here, and E_FAIL then makes the caller's comparison with S_OK fail as well.
  HRESULT apply(const std::vector<std::string>& folders) {
    auto hr = explorer_host::invoke(plugin_, class_id(0x49), "icon", folders);
    EXPECT_TRUE(hr.has_value()) << (hr ? "" : hr.error());
    return hr.value_or(E_FAIL);
  }
  HRESULT restore(const std::vector<std::string>& folders) {
    return explorer_host::invoke(plugin_, class_id(0x56), std::nullopt, folders).value_or(E_FAIL);
  }
  // Unreadable attributes come back with all bits set, so a missing file cannot pass the masked
  // comparisons in these tests.
  uint32_t attrs(const std::string& p) { return get_attributes(p).value_or(0xFFFFFFFF); }
  std::vector<std::string> notifier_parameters() {
    std::vector<std::string> out;
    for (auto& r : journal("ShellExecute")) {
      EXPECT_EQ(r["file"], std::string(kInstall) + "\\qov-notify.exe");
      EXPECT_EQ(r["verb"], "open");
      EXPECT_EQ(r["show"], 0);
      out.push_back(r["parameters"]);
    }
    return out;
  }
  explorer_host::Plugin plugin_;
};

TEST_F(IconApplyTest, WritesItsOwnDesktopIniVariantNamingAStoredCopy) {
  // The second name holds U+1F600, which the file must carry as a surrogate pair. Both rounds use
  // the same folder, so the second one starts from a folder that has already been customised.
  const std::string icons[] = {cache_icon("icon_1.ico", "ICO-1"),
                               cache_icon("icon_\xF0\x9F\x98\x80.ico", "ICO-2")};
  for (const std::string& icon : icons) {
    SCOPED_TRACE(icon);
    clear_shell_journal();
    offer(icon);
    std::string folder = make_dir("C:\\Work\\Project");
    // An old hidden desktop.ini in another encoding, and the legacy icon file.
    make_file(folder + "\\desktop.ini", "[.ShellClassInfo]\nIconFile=x\n");
    // Windows refuses to create a file over a hidden or system one unless the same attributes are
    // given, so a plain overwrite would not get past this file.
    ASSERT_TRUE(set_attributes(folder + "\\desktop.ini", kAttrHidden | kAttrSystem));
    make_file(folder + "\\folder_icon.ico", "old");
    ASSERT_TRUE(set_attributes(folder, kAttrHidden));

    EXPECT_EQ(apply({folder}), S_OK);

    // The folder names the program's stored copy of the icon, named as the program names its
    // own, which the cleaning of the icon cache leaves alone.
    const std::string copy = join(
        data_dir(), "applied_icons",
        common::applied_icon_name("\\\\?\\" + folder, common::short_hash(read_file(icon).value())));
    // The copy's name takes in the folder and a hash of the icon's bytes, so the round with ICO-2
    // looks for another name than the round with ICO-1.
    EXPECT_EQ(read_file(copy).value_or(""), read_file(icon).value());
    EXPECT_EQ(attrs(copy) & 0xFF, kAttrHidden | kAttrSystem);
    std::string want =
        "\xFF\xFE" + utf16le(std::string("[.ShellClassInfo]\r\nIconResource=") + copy + ",0\r\n");
    EXPECT_EQ(read_file(folder + "\\desktop.ini").value_or(""), want);
    EXPECT_EQ(attrs(folder + "\\desktop.ini") & 0xFF, kAttrHidden | kAttrSystem);
    // The mask 0xEF leaves out 0x10, the directory bit that a folder has anyway.
    EXPECT_EQ(attrs(folder) & 0xEF, kAttrReadonly) << "read-only alone; hidden is dropped";
    EXPECT_FALSE(exists(folder + "\\folder_icon.ico"));

    auto custom = journal("SHGetSetFolderCustomSettings");
    // One call per round: the journal is cleared at the top of the loop, so the first round's call
    // is not counted again.
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0]["mask"], kFcsmLogo);
    EXPECT_EQ(custom[0]["flags"], kFcsForceWrite);
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> notes;
    for (auto& r : journal("SHChangeNotify"))
      notes.emplace_back(r["event"], r["flags"], r["path1"]);
    // The order is part of the check: desktop.ini, the folder, its parent, and last a notice
    // without a path.
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> want_notes = {
        {0x2000, 0x1005, folder + "\\desktop.ini"},
        {0x2000, 0x3005, folder},
        {0x1000, 0x3005, "C:\\Work"},
        {0x08000000, 0x3000, ""}};
    EXPECT_EQ(notes, want_notes);
    EXPECT_EQ(notifier_parameters(), std::vector<std::string>{"\"" + folder + "\""});
  }
}

TEST_F(IconApplyTest, NineFoldersStartTheNotifierTwice) {
  offer(cache_icon("a.ico"));
  std::vector<std::string> folders;
  for (int i = 1; i <= 9; ++i) folders.push_back(make_dir("C:\\Many\\F " + std::to_string(i)));
  EXPECT_EQ(apply(folders), S_OK);
  std::string first;
  // One start takes at most eight folders, so nine give F 1 to F 8 in the first and F 9 alone in
  // the second. The names hold a blank, which is why each path must stand in its own quotes.
  for (int i = 1; i <= 8; ++i)
    first += std::string(i > 1 ? " " : "") + "\"C:\\Many\\F " + std::to_string(i) + "\"";
  EXPECT_EQ(notifier_parameters(), (std::vector<std::string>{first, "\"C:\\Many\\F 9\""}));
  auto lines = log_lines();
  // The log counts folders, not starts: one line with 9 although the notifier was started twice.
  EXPECT_EQ(lines.back(), "launch_refresh_process: launched for 9 folders");
  for (auto& f : folders) EXPECT_TRUE(exists(f + "\\desktop.ini")) << f;
}

TEST_F(IconApplyTest, MissingIconChangesNoFolderButStillStartsTheNotifier) {
  offer(join(data_dir(), "icon_cache", "gone.ico"));
  std::string a = make_dir("C:\\W\\A"), b = make_dir("C:\\W\\B");
  // The call still returns S_OK, so a caller cannot tell from the result that no icon was applied.
  EXPECT_EQ(apply({a, b}), S_OK);
  EXPECT_FALSE(exists(a + "\\desktop.ini"));
  EXPECT_FALSE(exists(b + "\\desktop.ini"));
  EXPECT_TRUE(journal("SHChangeNotify").empty());
  EXPECT_EQ(notifier_parameters(), std::vector<std::string>{"\"C:\\W\\A\" \"C:\\W\\B\""});
  auto lines = log_lines();
  // The icon is looked up again for each folder, hence one line for A and one for B.
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "apply_folder_icon: resolved is empty, aborting"), 2);
}

// A share planted in the menu file (by a picture saved over it, say) is never loaded from the menu
// nor written into a folder: the entry is not there at all.
TEST_F(IconApplyTest, APlantedShareIsNeitherShownNorApplied) {
  const std::string good = cache_icon("a.ico");
  // The bad entry comes first and a good one follows, so the test also shows that dropping one
  // entry keeps the rest of the list.
  write_config(R"({"free":[{"name":"x","path":"\\\\attacker\\s\\x.ico"},{"name":"icon","path":")" +
               menu_test::json_escaped(good) + R"("}]})");
  const std::string folder = make_dir("C:\\W\\F");
  auto menu = explorer_host::walk_menu(plugin_, {class_id(0x49)}, {folder});
  ASSERT_TRUE(menu) << menu.error();
  const std::string shown = explorer_host::to_json(menu->at(0)).dump();
  EXPECT_EQ(shown.find("attacker"), std::string::npos) << shown;
  auto chosen = explorer_host::invoke(plugin_, class_id(0x49), "x", {folder});
  EXPECT_FALSE(chosen.has_value()) << "an entry for the share";
  EXPECT_FALSE(exists(folder + "\\desktop.ini"));
  EXPECT_EQ(apply({folder}), S_OK);
  const std::string ini = read_file(folder + "\\desktop.ini").value_or("");
  // Without this check an empty or missing file would pass the search below.
  EXPECT_FALSE(ini.empty());
  // The file is UTF-16LE, so the name is searched for in that form; its plain bytes would not
  // match even if it were there.
  EXPECT_EQ(ini.find(utf16le("attacker")), std::string::npos);
}

TEST_F(IconApplyTest, RestoreTakesTheCustomisationAway) {
  std::string with = make_dir("C:\\R\\With"), without = make_dir("C:\\R\\Without");
  make_file(with + "\\desktop.ini", "x");
  // Windows will not delete a read-only file, so restoring has to clear that attribute before it
  // can remove desktop.ini.
  ASSERT_TRUE(set_attributes(with + "\\desktop.ini", kAttrHidden | kAttrSystem | kAttrReadonly));
  make_file(with + "\\folder_icon.ico", "x");
  ASSERT_TRUE(set_attributes(with, kAttrReadonly));
  ASSERT_TRUE(set_attributes(without, kAttrReadonly | kAttrHidden));
  EXPECT_EQ(restore({with, "\\\\?\\" + without}), S_OK);
  EXPECT_FALSE(exists(with + "\\desktop.ini"));
  EXPECT_FALSE(exists(with + "\\folder_icon.ico"));
  EXPECT_EQ(attrs(with) & 0xEF, 0u);
  // This folder had no desktop.ini, yet its read-only and hidden attributes are cleared all the
  // same.
  EXPECT_EQ(attrs(without) & 0xEF, 0u);
  std::vector<std::string> notified;
  // Restoring sends one 0x2000 notice per folder, for the folder itself; applying sends a second
  // one for desktop.ini.
  for (auto& r : journal("SHChangeNotify"))
    if (r["event"] == 0x2000) notified.push_back(r["path1"]);
  EXPECT_EQ(notified, (std::vector<std::string>{with, without}))
      << "no \\\\?\\ prefix is passed on";
  EXPECT_TRUE(journal("ShellExecute").empty()) << "restoring starts no notifier";
}

TEST_F(IconApplyTest, NoNotifierBesideTheLibrary) {
  plugin_ = install_plugin("C:\\Bare", false);
  offer(cache_icon("a.ico"));
  std::string f = make_dir("C:\\N\\F");
  // A missing notifier is only logged; the icon is applied and the result stays S_OK.
  EXPECT_EQ(apply({f}), S_OK);
  EXPECT_TRUE(exists(f + "\\desktop.ini"));
  EXPECT_TRUE(journal("ShellExecute").empty());
  EXPECT_EQ(log_lines().back(), "launch_refresh_process: qov-notify.exe missing");
}

TEST_F(IconApplyTest, SelectionsWithoutPathsDoNothing) {
  EXPECT_TRUE(explorer_menu::get_folder_paths_from_array(nullptr).empty());
  // A high surrogate without its partner has no UTF-8 form, so the item is skipped rather than
  // passed on with a changed name.
  std::u16string lone = u"C:\\bad";
  lone += char16_t(0xD800);
  Ref<IShellItemArray> items(create_shell_item_array(
      {ShellItemSpec::without_path(), ShellItemSpec{lone}, ShellItemSpec::from_path("C:\\ok")}));
  EXPECT_EQ(explorer_menu::get_folder_paths_from_array(items.p),
            std::vector<std::string>{"C:\\ok"});
  // The count is that of the usable paths, 1 here, not of the three items in the selection.
  EXPECT_EQ(log_lines().back(), "get_folder_paths_from_array: count=1");
  Ref<IShellItemArray> none(create_shell_item_array({ShellItemSpec::without_path()}));
  EXPECT_EQ(explorer_menu::apply_icon_to_selection(none.p, "C:\\x.ico"), S_OK);
  EXPECT_EQ(explorer_menu::apply_icon_to_selection(nullptr, "C:\\x.ico"), S_OK);
  EXPECT_TRUE(journal("ShellExecute").empty());
}

// Where the data folder lies in a profile whose name holds a blank or a character beyond U+FFFF.
TEST(DesktopIniBytes, PathsGoInBareWithSurrogatePairs) {
  EXPECT_EQ(explorer_menu::desktop_ini_bytes("C:\\My Icons\\a.ico"),
            "\xFF\xFE" + utf16le("[.ShellClassInfo]\r\nIconResource=C:\\My Icons\\a.ico,0\r\n"));
  const std::string b = explorer_menu::desktop_ini_bytes("C:\\\xF0\x9F\x98\x80.ico");
  // The length 4 is given because the third byte is zero, where a plain C string would end.
  EXPECT_NE(b.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos)
      << "U+1F600 as D83D DE00";
}

TEST(DesktopIniBytes, SizeIsTwoPlusTwiceTheUnits) {
  std::string b = explorer_menu::desktop_ini_bytes("C:\\a.ico");
  std::string text = "[.ShellClassInfo]\r\nIconResource=C:\\a.ico,0\r\n";
  // The text is plain ASCII, one unit per character: 44 characters give 2 + 88 = 90 bytes, with no
  // terminating zero.
  EXPECT_EQ(b.size(), 2 + 2 * text.size());
  EXPECT_EQ(b.substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

}  // namespace
