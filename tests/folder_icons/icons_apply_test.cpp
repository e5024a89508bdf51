#include <gtest/gtest.h>
#include <tuple>

#include <filesystem>
#include <functional>

#include "folder_icons/batch_apply.h"
#include "folder_icons/desktop_ini.h"
#include "folder_icons/folder_paths.h"
#include "folder_icons/icon_apply.h"
#include "icons_fixture.h"
#include "platform/env.h"

namespace icons_test {
namespace {

using namespace folder_icons;

class ApplyIcon : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    make_db();
    icon_ = make_icon("D:\\Icons\\star.ico", "STAR-ICON-BYTES");
  }
  std::string store() const { return platform::join(data_dir_, "applied_icons"); }
  std::string copy_name(std::string_view full_folder, std::string_view content) const {
    return short_hash(full_folder) + "_" + short_hash(ico_bytes(content)) + ".ico";
  }
  std::vector<std::string> store_names() {
    std::vector<std::string> names;
    for (auto& e : platform::list_dir(store()).value_or(std::vector<platform::DirEntryInfo>{}))
      names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // What a failed apply must leave alone: every entry of the folder with its bytes and
  // attributes, and the folder's own attributes.
  static std::vector<std::string> folder_state(std::string_view folder) {
    std::vector<std::string> out{"folder " + std::to_string(attrs(folder))};
    for (auto& e : platform::list_dir(folder).value_or(std::vector<platform::DirEntryInfo>{})) {
      const std::string path = platform::join(folder, e.name);
      out.push_back(e.name + " " + std::to_string(attrs(path)) + " " + read(path));
    }
    std::sort(out.begin() + 1, out.end());
    return out;
  }
  std::string icon_;
};

TEST(ShortHash, FirstEightBytesOfSha256InLowerHex) {
  EXPECT_EQ(short_hash(std::string_view("abc")), "ba7816bf8f01cfea");
  EXPECT_EQ(short_hash(std::string_view("")), "e3b0c44298fc1c14");
}

TEST(IconResultJson, KeysInOrderAndEscaped) {
  std::string out;
  icon_result_json({true, "图标替换成功", "D:\\a\"b", "C:\\x.ico"}, out);
  EXPECT_EQ(out,
            "{\"success\":true,\"message\":\"图标替换成功\",\"folderPath\":\"D:\\\\a\\\"b\","
            "\"iconPath\":\"C:\\\\x.ico\"}");
}

TEST_F(ApplyIcon, LeavesCopyDesktopIniAttributesAndRecord) {
  mkdir("D:\\Photos");
  clock_.set_wall(1'800'000'000'000);
  auto r = replace_folder_icon("d:\\photos\\", icon_, "gallery-42");
  ASSERT_TRUE(r) << r.error();
  const std::string name = copy_name("\\\\?\\D:\\Photos", "STAR-ICON-BYTES");
  const std::string stored = platform::join(store(), name);
  EXPECT_EQ(*r, (IconOpResult{true, "图标替换成功", "D:\\Photos", stored}));

  EXPECT_EQ(read(stored), ico_bytes("STAR-ICON-BYTES"));
  EXPECT_EQ(attrs(stored), kExpectedHidden);
  EXPECT_EQ(attrs(store()), kExpectedHidden | platform::kAttrDirectory);
  EXPECT_EQ(read_icon_resource("D:\\Photos"), stored);
  EXPECT_EQ(attrs("D:\\Photos\\desktop.ini"), kExpectedHidden);
  EXPECT_TRUE(attrs("D:\\Photos") & platform::kAttrReadonly);

  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].folder_path, "D:\\Photos");
  EXPECT_EQ(rows[0].icon_id, "gallery-42");
  EXPECT_EQ(rows[0].icon_file, stored);
  EXPECT_EQ(rows[0].applied_at, 1'800'000'000'000);
}

TEST_F(ApplyIcon, ExplorerIsToldInOrder) {
  mkdir("D:\\Photos");
  ASSERT_TRUE(replace_folder_icon("D:\\Photos", icon_, "i"));
  // The command's own thread: the folder settings request.
  auto settings = journal_calls("SHGetSetFolderCustomSettings");
  ASSERT_EQ(settings.size(), 1u);
  // The worker: pretend rename and back, then the folder's notifications, then the windows.
  auto worker = worker_sequence("D:\\Photos");
  EXPECT_EQ(worker, (std::vector<std::string>{
                        "RENAMEFOLDER D:\\Photos -> D:\\Photos__qov_tmp",
                        "RENAMEFOLDER D:\\Photos__qov_tmp -> D:\\Photos",
                        "UPDATEITEM D:\\Photos",
                        "UPDATEITEM D:\\Photos\\desktop.ini",
                        "UPDATEDIR D:",
                        "UPDATEIMAGE",
                        "REFRESH",
                    }));
  EXPECT_EQ(broadcast_count(), 1);
}

TEST_F(ApplyIcon, SameIconTwiceKeepsOneCopyAndOneRow) {
  mkdir("D:\\A");
  clock_.set_wall(1'800'000'000'000);
  ASSERT_TRUE(replace_folder_icon("D:\\A", icon_, "one"));
  const std::string stored = platform::join(store(), copy_name("\\\\?\\D:\\A", "STAR-ICON-BYTES"));
  // A copy already in the store is not written again, even when marked read-only.
  ASSERT_TRUE(platform::set_attributes(stored, platform::kAttrReadonly | kExpectedHidden));
  ASSERT_TRUE(wait_refresh_idle());  // their sleeps move the driven clock
  clock_.set_wall(1'800'000'005'000);
  auto again = replace_folder_icon("D:\\A", icon_, "two");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->message, "图标替换成功");
  EXPECT_EQ(store_names().size(), 1u);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].icon_id, "two");
  EXPECT_EQ(rows[0].applied_at, 1'800'000'005'000);
}

TEST_F(ApplyIcon, CopiesAreNamedByFolderAndContent) {
  mkdir("D:\\A");
  mkdir("E:\\B");
  const std::string moon = make_icon("D:\\Icons\\moon.ico", "MOON");
  ASSERT_TRUE(replace_folder_icon("D:\\A", icon_, "s"));
  auto second = replace_folder_icon("D:\\A", moon, "m");
  ASSERT_TRUE(second);
  ASSERT_TRUE(replace_folder_icon("E:\\B", moon, "m"));
  auto names = store_names();
  ASSERT_EQ(names.size(), 3u);
  const std::string a = short_hash(std::string_view("\\\\?\\D:\\A"));
  const std::string b = short_hash(std::string_view("\\\\?\\E:\\B"));
  const std::string moon_hash = short_hash(ico_bytes("MOON"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](auto& n) { return n.starts_with(a); }),
            2);
  EXPECT_TRUE(std::count(names.begin(), names.end(), a + "_" + moon_hash + ".ico"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), b + "_" + moon_hash + ".ico"));
  EXPECT_EQ(read_icon_resource("D:\\A"), second->icon_path);
  EXPECT_EQ(records()[0].icon_file, second->icon_path);
}

TEST_F(ApplyIcon, RefusalsChangeNothing) {
  mkdir("D:\\A");
  struct Case {
    const char* folder;
    std::string icon;
    std::string error;
  } cases[] = {
      {"C:\\Windows\\Temp", icon_, "不允许操作系统目录"},
      {"D:\\gone", icon_, "路径解析失败"},
      {"D:\\Icons\\star.ico", icon_, "指定的路径不是文件夹"},
      {"D:\\A", "", "图标路径为空"},
  };
  for (const auto& c : cases) {
    auto r = replace_folder_icon(c.folder, c.icon, "x");
    ASSERT_FALSE(r) << c.folder;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(platform::exists("C:\\Windows\\Temp\\desktop.ini"));
  EXPECT_FALSE(attrs("D:\\A") & platform::kAttrReadonly);
  EXPECT_FALSE(platform::exists(store()));
  EXPECT_TRUE(records().empty());
}

TEST_F(ApplyIcon, AFailedApplyLeavesTheFolderAsItWas) {
  const std::string user_ini = "[ViewState]\r\nMode=4\r\n";
  // A folder where the program's own icons lie passes the icon checks; reading it fails.
  const std::string cache_folder = mkdir(platform::join(data_dir_, "icon_cache", "sub"));
  struct Case {
    const char* what;
    std::string folder;
    bool with_ini;
    uint32_t folder_attrs;
    std::function<void()> break_it;
    std::string icon;
    std::string error_start;
  } cases[] = {
      {"the icon store cannot be made", "D:\\D", true, 0,
       [this] { write(store(), "not a folder"); }, icon_, "创建图标存储目录失败: "},
      {"the icon is a folder", "D:\\A", false, platform::kAttrHidden, [] {}, cache_folder,
       "读取图标文件失败: "},
      {"the icon is a folder, desktop.ini there", "D:\\B", true, 0, [] {}, cache_folder,
       "读取图标文件失败: "},
      {"desktop.ini cannot be replaced", "D:\\C", true, platform::kAttrHidden,
       [] { mkdir("D:\\C\\desktop.ini.tmp"); }, icon_, "写入 desktop.ini 失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mkdir(c.folder);
    const std::string ini = platform::join(c.folder, "desktop.ini");
    if (c.with_ini) {
      write(ini, user_ini);
      ASSERT_TRUE(platform::set_attributes(ini, platform::kAttrHidden | platform::kAttrReadonly));
    }
    if (c.folder_attrs) {
      ASSERT_TRUE(platform::set_attributes(c.folder, c.folder_attrs));
    }
    c.break_it();
    const auto before = folder_state(c.folder);
    auto r = replace_folder_icon(c.folder, c.icon, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(folder_state(c.folder), before);
    std::ignore = platform::remove_file(store());  // the first case's stand-in file
  }
  EXPECT_TRUE(records().empty());
}

// The store is one the page reads back, so it takes only icons the page could have had anyway
// (the program's own folders, what the user picked this run) and only real icons.
TEST_F(ApplyIcon, StoresOnlyRealIconsThePageMayHaveBothAloneAndInABatch) {
  mkdir("D:\\A");
  const std::string profile = platform::get_env("USERPROFILE").value_or("");
  const std::string cache = platform::join(data_dir_, "icon_cache");
  const std::string key = write(platform::join(profile, ".ssh", "id_rsa"), "-----BEGIN OPENSSH");
  const std::string linked = platform::join(cache, "icon_9.ico");
  ASSERT_TRUE(platform::create_dir_all(cache));
  ASSERT_TRUE(platform::create_symlink(key, linked, false));
  const std::string picked_key = make_icon(platform::join(profile, ".ssh", "id_ed25519"));
  write(picked_key, "-----BEGIN OPENSSH");  // picked this run, but no icon
  const std::string png = make_icon("D:\\Icons\\pic.ico");
  write(png, "\x89PNG\r\n\x1a\n");
  const std::string cut = make_icon("D:\\Icons\\cut.ico");
  write(cut, ico_bytes().substr(0, 30));  // the directory promises more than the file holds
  // A sound directory whose one picture is text.
  std::string text_entry = ico_bytes();
  text_entry.replace(22, std::string::npos, std::string(60, 'k'));
  text_entry.replace(14, 4, std::string("\x3C\0\0\0", 4));
  const std::string hollow = make_icon("D:\\Icons\\hollow.ico");
  write(hollow, text_entry);
  // A picture larger than its directory entry lists (300 x 300, listed as 256).
  const std::string grown = make_icon("D:\\Icons\\grown.ico");
  auto grown_png =
      icon_images::encode_png_rgba8(std::vector<uint8_t>(300 * 300 * 4, 0x80), 300, 300);
  ASSERT_TRUE(grown_png) << grown_png.error();
  auto grown_ico = icon_images::wrap_png_as_ico(300, *grown_png);
  ASSERT_TRUE(grown_ico) << grown_ico.error();
  write(grown, std::string(grown_ico->begin(), grown_ico->end()));
  const std::string not_picked = write("D:\\Downloads\\star.ico", ico_bytes());
  const std::string text_in_cache = write(platform::join(cache, "icon_7.ico"), "not an icon");
  const std::string outside = "图标文件不在允许使用的范围内: ";
  const std::string no_icon = "图标文件不是有效的 ICO 图标: ";
  const std::pair<std::string, std::string> refused[] = {
      {key, outside},           {linked, outside}, {not_picked, outside},
      {picked_key, no_icon},    {png, no_icon},    {cut, no_icon},
      {text_in_cache, no_icon}, {hollow, no_icon}, {grown, no_icon},
  };
  for (const auto& [icon, error] : refused) {
    SCOPED_TRACE(icon);
    auto one = replace_folder_icon("D:\\A", icon, "x");
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().starts_with(error)) << one.error();
    auto many = batch_replace_icons({"D:\\A"}, "x", icon);
    ASSERT_FALSE(many);
    EXPECT_TRUE(many.error().starts_with(error)) << many.error();
  }
  EXPECT_TRUE(store_names().empty());
  EXPECT_FALSE(platform::exists("D:\\A\\desktop.ini"));
  EXPECT_FALSE(attrs("D:\\A") & platform::kAttrReadonly);
  EXPECT_TRUE(records().empty());

  // A real icon of the program's cache, never picked, is taken; so is the picked one.
  const std::string cached = write(platform::join(cache, "icon_8.ico"), ico_bytes("CACHED"));
  for (const std::string& icon : {cached, icon_}) {
    SCOPED_TRACE(icon);
    auto r = replace_folder_icon("D:\\A", icon, "x");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read(r->icon_path), read(icon));
    auto b = batch_replace_icons({"D:\\A"}, "x", icon);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->success_count, 1u);
  }
}

TEST_F(ApplyIcon, NeitherTheFolderNorTheIconMayLieOnANetworkShare) {
  const auto host = machine_.root() / "shares" / "pub";
  std::filesystem::create_directories(host);
  platform::set_share({"srv", "pub", host});
  // Even picked this run, an icon on a share is refused on its path's form, before any look-up:
  // the refusal is the same whether or not the share is there.
  make_icon("\\\\srv\\pub\\Icons\\net.ico", "NET-ICON");
  mkdir("\\\\srv\\pub\\Photos");
  mkdir("D:\\A");
  for (const char* icon : {"\\\\SRV\\PUB\\icons\\net.ico", "\\\\?\\UNC\\srv\\pub\\Icons\\net.ico",
                           "\\\\nohost\\s\\x.ico", "\\\\.\\pipe\\icon",
                           "\\\\?\\GLOBALROOT\\Device\\x.ico", "Icons\\star.ico"}) {
    SCOPED_TRACE(icon);
    EXPECT_EQ(validate_icon_path(icon).error(), "图标路径必须是本机磁盘上的完整路径");
    auto r = replace_folder_icon("D:\\A", icon, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "图标路径必须是本机磁盘上的完整路径");
  }
  EXPECT_FALSE(platform::exists("D:\\A\\desktop.ini"));
  EXPECT_TRUE(validate_icon_path("\\\\?\\D:\\Icons\\star.ico")) << "a verbatim drive path is local";

  // A share's folder is refused as a protected place, by its text: nothing is written there.
  for (const char* folder : {"\\\\SRV\\pub\\photos", "\\\\?\\UNC\\srv\\pub\\Photos"}) {
    SCOPED_TRACE(folder);
    auto r = replace_folder_icon(folder, icon_, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "不允许操作系统目录");
  }
  EXPECT_TRUE(std::filesystem::is_empty(host / "Photos"));
  auto r = replace_folder_icon("D:\\A", icon_, "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->folder_path, "D:\\A");
  EXPECT_EQ(read(r->icon_path), read(icon_));
  EXPECT_EQ(read_icon_resource("D:\\A"), r->icon_path);
  EXPECT_TRUE(attrs("D:\\A") & platform::kAttrReadonly);
  ASSERT_EQ(records().size(), 1u);
}

TEST_F(ApplyIcon, WithoutDatabaseFileStillSucceedsAndCreatesNone) {
  ASSERT_TRUE(platform::remove_file(db_path()));
  // Present only while the database is in use.
  std::ignore = platform::remove_file(db_path() + "-wal");
  std::ignore = platform::remove_file(db_path() + "-shm");
  mkdir("E:\\Stick");
  auto r = replace_folder_icon("E:\\Stick", icon_, "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(platform::exists(db_path()));
  EXPECT_TRUE(platform::exists("E:\\Stick\\desktop.ini"));
}

TEST_F(ApplyIcon, LockedDatabaseSkipsTheRowButNotTheIcon) {
  mkdir("D:\\A");
  auto other = db();
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE"));
  auto r = replace_folder_icon("D:\\A", icon_, "x");
  ASSERT_TRUE(other.execute("COMMIT"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(read_icon_resource("D:\\A").has_value());
  // The skipped row is not silent: the diagnostics log names it.
  auto log = platform::read_file(platform::join(data_dir_, "diag.log"));
  ASSERT_TRUE(log) << log.error().display();
  EXPECT_NE(log->find("applied icon record of D:\\A not written: "), std::string::npos) << *log;
}

TEST_F(ApplyIcon, FoldersOnEveryDriveKind) {
  const std::string docs = platform::join(platform::get_env("USERPROFILE").value(), "Documents");
  for (auto f : {docs, std::string("D:\\Deep\\er\\Folder"), std::string("E:\\")}) {
    mkdir(f);
    auto r = replace_folder_icon(f, icon_, "x");
    ASSERT_TRUE(r) << f << ": " << r.error();
    EXPECT_EQ(read_icon_resource(f), r->icon_path) << f;
  }
  EXPECT_EQ(records().size(), 3u);
}

}  // namespace
}  // namespace icons_test
