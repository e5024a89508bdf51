// The menu's reading of the program's configuration file, afresh on every use.
#include <algorithm>

#include "explorer_menu/menu_config.h"
#include "menu_test_support.h"
#include "platform/path.h"

using namespace explorer_menu;

namespace {

using Icons = std::vector<ShellMenuIcon>;

// The helpers build configuration text by hand, which lets a test choose key order, extra members
// and broken bytes that a JSON writer would not produce.
class MenuConfigTest : public menu_test::MenuTest {
 protected:
  // The icon cache's file of that name (the menu takes icons only from the program's folders).
  std::string icon(const std::string& name) const {
    return platform::join(data_dir(), "icon_cache", name);
  }
  // `{"name":...,"path":...}` for `path` as it is.
  static std::string object(const std::string& name, const std::string& path) {
    // Only the path is escaped. The name goes in as raw bytes, so it must not hold quotes or
    // backslashes; the test with invalid UTF-8 relies on this.
    return "{\"name\":\"" + name + "\",\"path\":\"" + menu_test::json_escaped(path) + "\"}";
  }
  // Gives n objects joined by commas, without the brackets. The files are not created: reading the
  // configuration lists an icon whether or not its file exists.
  std::string icon_objects(int n, const std::string& prefix = "i") const {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += (i ? "," : "") +
           object(prefix + std::to_string(i), icon(prefix + std::to_string(i) + ".ico"));
    return s;
  }
};

TEST_F(MenuConfigTest, NoFileGivesEmptyListsAndOneLine) {
  auto cfg = shell_menu_config();
  EXPECT_TRUE(cfg.free.empty() && cfg.vip.empty() && cfg.custom.empty());
  EXPECT_TRUE(read_menu_categories().empty());
  // The whole log is compared, so the second read, for the categories, must not add a line of its
  // own.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"shell_menu_config: not found: " + data_dir() +
                                                  "\\shell_menu_config.json"});
}

TEST_F(MenuConfigTest, ReadsTheProgramsCompactObject) {
  write_config(R"({"free":[)" + icon_objects(20, "f") + R"(],"vip":[)" +
               object("v", icon("v.ico")) + "]," +
               R"("custom":[],"categories":[{"name":"工作","icons":[)" + icon_objects(2, "w") +
               R"(]},{"name":"  ","icons":[]},{"name":"x"}]})");
  auto cfg = shell_menu_config();
  // Twenty were written and the list is cut at fifteen; the log line below counts what was kept.
  EXPECT_EQ(cfg.free.size(), 15u);
  EXPECT_EQ(cfg.vip, (Icons{{"v", icon("v.ico")}}));
  EXPECT_TRUE(cfg.custom.empty());
  EXPECT_EQ(log_lines().back(), "shell_menu_config: free=15, vip=1, custom=0");

  auto cats = read_menu_categories();
  // The three configured categories are filled up to ten, so that an index always matches a fixed
  // menu position.
  ASSERT_EQ(cats.size(), 10u);
  EXPECT_EQ(cats[0].name, "工作");
  EXPECT_EQ(cats[0].icons.size(), 2u);
  EXPECT_EQ(cats[0].icons[1].path, icon("w1.ico"));
  // The reader keeps a blank name as it stands; hiding such a category is left to the menu
  // command's state.
  EXPECT_EQ(cats[1].name, "  ");
  EXPECT_EQ(cats[2].name, "x");
  for (size_t i = 3; i < 10; ++i) EXPECT_TRUE(cats[i].name.empty() && cats[i].icons.empty());

  EXPECT_EQ(category_icons(CategoryKind::User, 0).size(), 2u);
  // Index 9 is a filled entry and 12 is past the ten; both give an empty list and no error.
  EXPECT_TRUE(category_icons(CategoryKind::User, 9).empty());
  EXPECT_TRUE(category_icons(CategoryKind::User, 12).empty());
  // The limited category draws on the "vip" list.
  EXPECT_EQ(category_icons(CategoryKind::Limited, 0).size(), 1u);
}

TEST_F(MenuConfigTest, CategoryCases) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;  // of the ten entries, "" for the filled ones
  };
  std::string twelve;
  for (int i = 0; i < 12; ++i)
    twelve += std::string(i ? "," : "") + "{\"name\":\"c" + std::to_string(i) + "\"}";
  // A missing key gives no entries at all, while an empty array gives ten empty ones. In the
  // second case the scan takes the first "name" in the object's text, which stands inside the icon
  // list.
  const Case cases[] = {
      {"twelve objects: the first ten",
       "{\"categories\":[" + twelve + "]}",
       {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"}},
      {"icons before the name: the first icon's name is taken",
       R"({"categories":[{"icons":[{"name":"inner","path":"p"}],"name":"outer"}]})",
       {"inner", "", "", "", "", "", "", "", "", ""}},
      {"no categories key", R"({"free":[]})", {}},
      {"an empty array: ten empty entries",
       R"({"categories":[],"vip":[]})",
       {"", "", "", "", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_config(c.text);
    std::vector<std::string> names;
    for (auto& cat : read_menu_categories()) names.push_back(cat.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(MenuConfigTest, FirstOccurrenceOfAKeyWinsWhereverItStands) {
  // The free list holds an icon named "vip": the vip list is cut from the text after that name.
  write_config(R"({"free":[{"name":"vip","path":")" + menu_test::json_escaped(icon("a.ico")) +
               R"(","tags":[)" + object("t", icon("t.ico")) + R"(]}],"vip":[)" +
               object("b", icon("b.ico")) + "]}");
  auto cfg = shell_menu_config();
  // The icon nested under "tags" does not become an entry of the free list.
  EXPECT_EQ(cfg.free, (Icons{{"vip", icon("a.ico")}}));
  // The first array after the name "vip" is "tags", so t is read from there. The real "vip" list,
  // with b in it, is not reached.
  EXPECT_EQ(cfg.vip, (Icons{{"t", icon("t.ico")}}));
}

// The file lies where other programs could write: the menu offers only what the program itself
// would have stored there, and never names a share, a device or a file outside its own folders.
TEST_F(MenuConfigTest, OnlyAJsonObjectNamingTheProgramsOwnIconsIsOffered) {
  // The three folders below are the ones icons may come from; each path is built through data_dir,
  // so it follows the test machine's location.
  const std::string good = icon("a.ico");
  const std::string stored = platform::join(data_dir(), "applied_icons", "0123_4567.ico");
  const std::string upload = platform::join(data_dir(), "uploads", "k.dat");
  const std::string planted = R"(\\attacker\s\x.ico)";
  // The refused paths include near misses: "icon_cache2" shares the beginning of an allowed
  // folder's name, and the "..\" path starts inside the cache but ends outside it.
  struct Case {
    const char* what;
    std::string path;
    bool offered;
  } paths[] = {
      {"the icon cache", good, true},
      {"the applied-icon store", stored, true},
      {"the uploads", upload, true},
      {"verbatim form of a cache icon", "\\\\?\\" + good, true},
      {"a share", planted, false},
      {"a verbatim share", R"(\\?\UNC\attacker\s\x.ico)", false},
      {"a pipe", R"(\\.\pipe\x)", false},
      {"a device namespace path", R"(\\?\GLOBALROOT\Device\Mup\attacker\s\x.ico)", false},
      {"climbing out of the cache", icon(R"(..\..\..\x.ico)"), false},
      {"the data folder itself", platform::join(data_dir(), "x.ico"), false},
      {"the cache folder itself", platform::join(data_dir(), "icon_cache"), false},
      {"a user's folder", R"(C:\Icons\x.ico)", false},
      {"a folder named like a store", platform::join(data_dir(), "icon_cache2", "x.ico"), false},
      {"relative", R"(icon_cache\x.ico)", false},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.what);
    // The check works on the path text alone, as none of these files is created.
    EXPECT_EQ(is_program_icon_path(c.path), c.offered);
    // In every list the menu reads, next to an icon that stays.
    const std::string list = "[" + object("x", c.path) + "," + object("a", good) + "]";
    write_config(R"({"free":)" + list + R"(,"vip":)" + list + R"(,"custom":)" + list +
                 R"(,"categories":[{"name":"c","icons":)" + list + "}]}");
    // An accepted path comes back as written, so the verbatim form keeps its prefix. A refused one
    // costs only its own entry, and the good icon after it remains.
    const Icons want = c.offered ? Icons{{"x", c.path}, {"a", good}} : Icons{{"a", good}};
    const auto cfg = shell_menu_config();
    EXPECT_EQ(cfg.free, want);
    EXPECT_EQ(cfg.vip, want);
    EXPECT_EQ(cfg.custom, want);
    EXPECT_EQ(read_menu_categories().at(0).icons, want);
  }
  // The log grows over all the rounds above, so the message is searched for anywhere in it.
  const auto lines = log_lines();
  EXPECT_TRUE(
      std::count(lines.begin(), lines.end(),
                 "shell_menu_config: icon outside the program's folders dropped: " + planted));

  // Texts that are no JSON object give no menu at all, whatever icons the scanner would find.
  const std::string one = R"("free":[)" + object("a", good) +
                          R"(],"categories":[{"name":"c","icons":[)" + object("a", good) + "]}]";
  // The length is passed because the bytes begin with a zero, which would end a plain C string at
  // once.
  const std::string ico_header("\x00\x00\x01\x00\x01\x00", 6);
  // Each text carries the same two lists, so an empty result can only come from its outer form.
  // The one cut short lacks just the closing brace.
  const std::pair<const char*, std::string> texts[] = {
      {"an array around the object", "[{" + one + "}]"},
      {"a picture whose bytes hold the key", ico_header + "{" + one + "}"},
      {"cut short", "{" + one},
      {"two objects", "{" + one + "}{}"},
      {"a bare member", one},
      {"a JSON string", "\"" + menu_test::json_escaped("{" + one + "}") + "\""},
  };
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    write_config(text);
    const auto cfg = shell_menu_config();
    EXPECT_TRUE(cfg.free.empty() && cfg.vip.empty() && cfg.custom.empty());
    // Checked before the categories are read, so that the last line is the one left by
    // shell_menu_config.
    EXPECT_EQ(log_lines().back(), "shell_menu_config: not a JSON object, ignored: " + data_dir() +
                                      "\\shell_menu_config.json");
    EXPECT_TRUE(read_menu_categories().empty());
  }
  // The same object alone is the program's file.
  write_config("{" + one + "}");
  EXPECT_EQ(shell_menu_config().free, (Icons{{"a", good}}));
  EXPECT_EQ(read_menu_categories().at(0).icons, (Icons{{"a", good}}));
}

TEST_F(MenuConfigTest, InvalidUtf8IsReplaced) {
  // The literal is split after \xFF because a hex escape takes in following hex digits, and b is
  // one. The stray byte turns into EF BF BD, the UTF-8 form of U+FFFD.
  write_config("{\"free\":[" +
               object("a\xFF"
                      "b",
                      icon("x.ico")) +
               "]}");
  auto cfg = shell_menu_config();
  ASSERT_EQ(cfg.free.size(), 1u);
  EXPECT_EQ(cfg.free[0].name,
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
