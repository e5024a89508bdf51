/*
 * Runs the folder-icon commands by name through a command table with JSON arguments, and checks
 * the replies, the error texts and the files left on disk. The fixture binds the commands into a
 * new table for each test, on top of the simulated drives and data folder that its base class sets
 * up. A test prepares folders and icons, sends a call, then either reads the reply or compares the
 * error. The menu-configuration tests go further: they cover where the file lands, what a
 * concurrent reader sees and which texts are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "folder_icons/commands.h"
#include "icons_fixture.h"
#include "platform/env.h"
#include "test_support/commands.h"

namespace icons_test {
namespace {

using nlohmann::json;

class IconCommands : public IconsTest {
 protected:
  void SetUp() override {
    IconsTest::SetUp();
    // Binding comes after the base SetUp, so the clock, the cleared picked-paths list and the data
    // folder are in place before a command can run.
    folder_icons::bind_folder_icons_commands(table_);
  }
  // Looks the command up in this test's own table. The result tests false on failure, so callers
  // check it before they dereference it or ask for error().
  core::CommandResult call(const std::string& name, json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync,
                                      "main");
  }
  core::CommandTable table_;
};

TEST_F(IconCommands, AllNineAreBound) {
  for (auto name :
       {"replace_folder_icon", "batch_replace_icons", "restore_folder_icon", "batch_restore_icons",
        "get_folder_info", "list_subfolders", "list_broken_applied_records", "refresh_folder_icons",
        "write_shell_menu_config"}) {
    // An expectation rather than an assertion, so one run reports each missing name. Extra
    // commands in the table would not be noticed.
    EXPECT_TRUE(table_.contains(name)) << name;
  }
}

TEST_F(IconCommands, ArgumentsAreReadInOrder) {
  // With an empty object every argument is missing, so the key named in the error shows which one
  // is read first: folderPath.
  auto r = call("replace_folder_icon", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `folderPath` for command `replace_folder_icon`: command "
            "replace_folder_icon missing required key folderPath");
  // A key that is present but null takes a different route from a missing one: it is reported as a
  // wrong type. Only the start of the message is compared.
  auto n = call("get_folder_info", {{"folderPath", nullptr}});
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().starts_with(
      "invalid args `folderPath` for command `get_folder_info`: invalid type: null"))
      << n.error();
}

TEST_F(IconCommands, ApplyAndRestoreThroughTheTable) {
  make_db();
  mkdir("D:\\Photos");
  make_icon("D:\\i.ico");
  // make_icon also recorded D:\i.ico as a picked file, without which the apply command would not
  // take an icon from outside the program's own folders.
  auto applied = call("replace_folder_icon",
                      {{"folderPath", "D:\\Photos"}, {"iconPath", "D:\\i.ico"}, {"iconId", "7"}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["message"], "图标替换成功");
  EXPECT_EQ((*applied)["folderPath"], "D:\\Photos");

  auto info = call("get_folder_info", {{"folderPath", "D:\\Photos"}});
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["hasCustomIcon"], true);
  // The expected path comes from the apply reply, not from D:\i.ico, so the two commands must
  // agree on which file the folder now uses.
  EXPECT_EQ((*info)["currentIconPath"], (*applied)["iconPath"]);

  auto refused = call("restore_folder_icon", {{"folderPath", "C:\\Windows"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不允许操作系统目录");

  // A refused folder does not fail the whole batch. It only raises failCount, and results keep the
  // input order, so index 1 is D:\Photos even though index 0 was refused.
  auto batch = call("batch_restore_icons", {{"folderPaths", {"C:\\Windows", "D:\\Photos"}}});
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)["successCount"], 1);
  EXPECT_EQ((*batch)["failCount"], 1);
  EXPECT_EQ((*batch)["results"][1]["message"], "已恢复默认图标");

  // The restore above must also have settled the applied record, or D:\Photos would be listed here
  // as a folder that lost its icon.
  auto broken = call("list_broken_applied_records", json::object());
  ASSERT_TRUE(broken);
  EXPECT_EQ(json(*broken), json::array());
}

TEST_F(IconCommands, ListsAndRefresh) {
  mkdir("D:\\R\\a");
  auto list = call("list_subfolders", {{"folderPath", "D:\\R"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(json(*list), json::array({"\\\\?\\D:\\R\\a"}));

  // An empty list is valid input: the command answers null and still sends one global broadcast.
  auto refreshed = call("refresh_folder_icons", {{"paths", json::array()}});
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->is_null());
  // broadcast_count first waits for the refresh threads to end, so the count cannot be taken too
  // early.
  EXPECT_EQ(broadcast_count(), 1);
  // A bare string is not accepted in place of a one-element list.
  EXPECT_FALSE(call("refresh_folder_icons", {{"paths", "D:\\R"}}));
}

TEST_F(IconCommands, MenuConfigIsStoredByteForByte) {
  const std::string icon = make_icon(platform::join(data_dir_, "icon_cache", "icon_7_1.ico"));
  // A braced list of string-keyed pairs becomes a JSON object, and the extra braces around it make
  // an array of such objects. The quote, the non-ASCII names and the empty category name are there
  // to show that escaping and encoding survive storage.
  const json doc = {{"free", {{{"name", "星\"x"}, {"path", icon}}}},
                    {"vip", json::array()},
                    {"custom", json::array()},
                    {"categories", {{{"name", "工作"}, {"icons", {{{"name", "A"}, {"path", icon}}}}},
                                    {{"name", ""}, {"icons", json::array()}}}}};
  const std::string text = doc.dump();
  // The configuration travels as one string, not as nested JSON, which is what makes a
  // byte-for-byte comparison possible.
  auto r = call("write_shell_menu_config", {{"config", text}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(read(platform::join(data_dir_, "shell_menu_config.json")), text);

  // A data folder that does not exist yet is created.
  platform::set_env("LOCALAPPDATA", "E:\\fresh\\Local");
  // An empty object passes the checks, so none of the four lists is required.
  ASSERT_TRUE(call("write_shell_menu_config", {{"config", "{}"}}));
  EXPECT_EQ(read("E:\\fresh\\Local\\com.brindlecove.app\\shell_menu_config.json"), "{}");

  // Without LOCALAPPDATA the working folder takes it.
  mkdir("D:\\work");
  const std::string saved = platform::current_dir();
  ASSERT_TRUE(platform::set_current_dir("D:\\work"));
  platform::unset_env("LOCALAPPDATA");
  // The result is kept and the working folder put back before anything is asserted about it,
  // because a failed ASSERT leaves the test at once.
  auto here = call("write_shell_menu_config", {{"config", "{}"}});
  ASSERT_TRUE(platform::set_current_dir(saved));
  ASSERT_TRUE(here);
  EXPECT_EQ(read("D:\\work\\shell_menu_config.json"), "{}");

  // A file in the way of the folder.
  write("D:\\blocked", "x");
  // The data folder would have to lie below D:\blocked, which is a file, so the failure comes from
  // creating the folder and not from writing the text.
  platform::set_env("LOCALAPPDATA", "D:\\blocked");
  auto fail = call("write_shell_menu_config", {{"config", "{}"}});
  ASSERT_FALSE(fail);
  EXPECT_TRUE(fail.error().starts_with("创建目录失败: ")) << fail.error();
}

// Explorer's plug-in reads the file whenever a menu opens: a read during a rewrite sees one whole
// text, never an empty or half-written file.
TEST_F(IconCommands, MenuConfigReadersNeverSeeAPartialFile) {
  const std::string icon = make_icon(platform::join(data_dir_, "icon_cache", "icon_7_1.ico"));
  json many = json::array();
  // Twelve entries stay under the limit of 15 per list, so the big text is accepted while being
  // much longer than the small one.
  for (int i = 0; i < 12; ++i) many.push_back({{"name", "图标" + std::to_string(i)}, {"path", icon}});
  const std::string big =
      json{{"free", many}, {"vip", json::array()}, {"custom", many}, {"categories", json::array()}}.dump();
  const std::string small = json{{"free", json::array()}, {"vip", json::array()}, {"custom", json::array()},
                                 {"categories", json::array()}}
                                .dump();
  const std::string file = platform::join(data_dir_, "shell_menu_config.json");
  // Stored once before the reader starts, so the file already holds a complete text when the
  // rewriting begins.
  ASSERT_TRUE(call("write_shell_menu_config", {{"config", small}}));
  std::atomic<bool> done{false};
  // Needs no lock: only the reader thread touches it until join, and the main thread looks at it
  // afterwards.
  std::vector<std::string> odd;
  std::thread reader([&] {
    while (!done) {
      auto text = platform::read_file(file);
      // A read that fails outright is not counted; only content that is neither of the two texts
      // is. At most three samples are kept.
      if (text && *text != big && *text != small && odd.size() < 3) odd.push_back(*text);
    }
  });
  // Even rounds write the big text and odd rounds the small one. As the file starts out small,
  // each of the 200 writes changes its content.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(call("write_shell_menu_config", {{"config", i % 2 ? small : big}}));
  done = true;
  reader.join();
  // front() is evaluated only when the expectation fails, and then the vector is not empty.
  EXPECT_TRUE(odd.empty()) << "a reader saw: [" << odd.front() << "]";
}

// The plug-in loads what the file names, so only icons the program stored get in, under
// short printable names; a refused text leaves the previous file in place.
TEST_F(IconCommands, MenuConfigIsCheckedBeforeItIsStored) {
  // All these files really exist, so a refusal is about where a file lies or what kind it is. The
  // climbing path begins with the icon_cache folder but its two ".." steps lead to the parent of
  // the data folder, where the evil.ico made below lies.
  const std::string good = make_icon(platform::join(data_dir_, "icon_cache", "good.ico"));
  const std::string applied = make_icon(platform::join(data_dir_, "applied_icons", "a.ico"));
  const std::string png = make_icon(platform::join(data_dir_, "icon_cache", "pic.png"));
  const std::string outside = make_icon("D:\\Users\\u\\evil.ico");
  const std::string climbing = platform::join(data_dir_, "icon_cache", "..", "..", "evil.ico");
  make_icon(platform::join(data_dir_, "..", "evil.ico"));
  const auto one = [](const std::string& name, const std::string& path) {
    return json{{"free", {{{"name", name}, {"path", path}}}}}.dump();
  };
  const std::string previous = json{{"free", json::array()}}.dump();
  ASSERT_TRUE(call("write_shell_menu_config", {{"config", previous}}));
  // Shows that applied_icons is accepted as well as icon_cache. The earlier text is then stored
  // again, because the loop below compares the file with it.
  EXPECT_TRUE(call("write_shell_menu_config", {{"config", one("ok", applied)}}));
  ASSERT_TRUE(call("write_shell_menu_config", {{"config", previous}}));

  // Sixteen valid icons and, below, eleven valid categories: each list is one over its limit, so
  // the count alone is at fault.
  json many = json::array();
  for (int i = 0; i < 16; ++i) many.push_back({{"name", "n"}, {"path", good}});
  json cats = json::array();
  for (int i = 0; i < 11; ++i) cats.push_back({{"name", ""}, {"icons", json::array()}});
  // Each error is the part after the common prefix that the loop adds. An existing .png gets the
  // same message as a missing file, and a relative path counts as outside the icon folders. The
  // last text is built with ordered_json because plain json sorts its keys, which would put
  // categories ahead of vip and so ahead of the icon named "free".
  const struct {
    std::string text, error;
  } refused[] = {
      {"not json", "不是 JSON 对象"},
      {"[]", "不是 JSON 对象"},
      {one("a", outside), "free[0] 的路径不在程序的图标目录中"},
      {one("a", climbing), "free[0] 的路径不在程序的图标目录中"},
      {one("a", "icon_cache\\good.ico"), "free[0] 的路径不在程序的图标目录中"},
      {one("a", png), "free[0] 的图标文件不存在"},
      {one("a", platform::join(data_dir_, "icon_cache", "gone.ico")), "free[0] 的图标文件不存在"},
      {one("a\nb", good), "free[0] 的名称含控制字符"},
      {one(std::string(65, 'x'), good), "free[0] 的名称过长或编码错误"},
      {one([] { std::string s; for (int i = 0; i < 65; ++i) s += "星"; return s; }(), good),
       "free[0] 的名称过长或编码错误"},
      {json{{"custom", many}}.dump(), "custom 不是不超过 15 项的列表"},
      {json{{"categories", cats}}.dump(), "categories 不是不超过 10 项的列表"},
      {json{{"categories", {{{"name", "c"}, {"icons", {{{"name", "x"}}}}}}}}.dump(), "categories[0].icons[0] 缺少名称或路径"},
      // Texts whose JSON reading and the plug-in's scanner part ways: the scanner takes the first
      // "free" anywhere and reads any member named "path", so it would load the share's icon.
      {R"({"x":{"free":[{"name":"a","path":"\\\\attacker\\s\\x.ico"}]},"free":[]})",
       R"(未知成员 "x")"},
      {R"({"free":[{"name":"a","path":"\\\\attacker\\s\\x.ico"}],"free":[]})",
       R"(成员 "free" 重复出现)"},
      {json{{"free",
             {{{"name", "a"},
               {"path", good},
               {"tags", {{{"name", "t"}, {"path", "\\\\attacker\\s\\x.ico"}}}}}}}}
           .dump(),
       R"(free[0] 含未知成员 "tags")"},
      // Valid JSON of known members only, but the scanner's "free" list starts at the categories
      // (after the icon named "free") and reads the category named "path" as a path.
      {nlohmann::ordered_json{
           {"vip", {{{"name", "free"}, {"path", good}}}},
           {"categories", {{{"name", "path"}, {"icons", {{{"name", "a"}, {"path", good}}}}}}}}
           .dump(),
       "free[0] 的路径不在程序的图标目录中"},
  };
  for (const auto& c : refused) {
    auto r = call("write_shell_menu_config", {{"config", c.text}});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), "菜单配置无效: " + c.error) << c.text;
    // Compared after every refusal, so a text that was written first and checked later would show
    // up here.
    EXPECT_EQ(read(platform::join(data_dir_, "shell_menu_config.json")), previous) << c.text;
  }
  // Names up to 64 characters of any script pass.
  std::string long_name;
  // 64 of these characters take 192 bytes in UTF-8, so the limit counts characters and not bytes.
  for (int i = 0; i < 64; ++i) long_name += "星";
  EXPECT_TRUE(call("write_shell_menu_config", {{"config", one(long_name, good)}}));
}

}  // namespace
}  // namespace icons_test
