// The menu's reading of the program's configuration file, afresh on every use.
#include "explorer_menu/menu_config.h"
#include "menu_test_support.h"

using namespace explorer_menu;

namespace {

using Icons = std::vector<ShellMenuIcon>;

std::string icon_objects(int n, const std::string& prefix = "i") {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string("{\"name\":\"") + prefix + std::to_string(i) +
         "\",\"path\":\"C:\\\\i\\\\" + prefix + std::to_string(i) + ".ico\"}";
  return s;
}

class MenuConfigTest : public menu_test::MenuTest {};

TEST_F(MenuConfigTest, NoFileGivesEmptyListsAndOneLine) {
  auto cfg = shell_menu_config();
  EXPECT_TRUE(cfg.free.empty() && cfg.vip.empty() && cfg.custom.empty());
  EXPECT_TRUE(read_menu_categories().empty());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"shell_menu_config: not found: " + data_dir() +
                                                  "\\shell_menu_config.json"});
}

TEST_F(MenuConfigTest, ReadsTheProgramsCompactObject) {
  write_config(R"({"free":[)" + icon_objects(20, "f") +
               R"(],"vip":[{"name":"v","path":"C:\\v.ico"}],)" +
               R"("custom":[],"categories":[{"name":"工作","icons":[)" + icon_objects(2, "w") +
               R"(]},{"name":"  ","icons":[]},{"name":"x"}]})");
  auto cfg = shell_menu_config();
  EXPECT_EQ(cfg.free.size(), 15u);
  EXPECT_EQ(cfg.vip, (Icons{{"v", "C:\\v.ico"}}));
  EXPECT_TRUE(cfg.custom.empty());
  EXPECT_EQ(log_lines().back(), "shell_menu_config: free=15, vip=1, custom=0");

  auto cats = read_menu_categories();
  ASSERT_EQ(cats.size(), 10u);
  EXPECT_EQ(cats[0].name, "工作");
  EXPECT_EQ(cats[0].icons.size(), 2u);
  EXPECT_EQ(cats[0].icons[1].path, "C:\\i\\w1.ico");
  EXPECT_EQ(cats[1].name, "  ");
  EXPECT_EQ(cats[2].name, "x");
  for (size_t i = 3; i < 10; ++i) EXPECT_TRUE(cats[i].name.empty() && cats[i].icons.empty());

  EXPECT_EQ(category_icons(CategoryKind::User, 0).size(), 2u);
  EXPECT_TRUE(category_icons(CategoryKind::User, 9).empty());
  EXPECT_TRUE(category_icons(CategoryKind::User, 12).empty());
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
  write_config(
      R"({"free":[{"name":"vip","path":"C:\\a.ico","tags":[{"name":"t","path":"C:\\t.ico"}]}],)"
      R"("vip":[{"name":"b","path":"C:\\b.ico"}]})");
  auto cfg = shell_menu_config();
  EXPECT_EQ(cfg.free, (Icons{{"vip", "C:\\a.ico"}}));
  EXPECT_EQ(cfg.vip, (Icons{{"t", "C:\\t.ico"}}));
}

TEST_F(MenuConfigTest, InvalidUtf8IsReplaced) {
  write_config(
      "{\"free\":[{\"name\":\"a\xFF"
      "b\",\"path\":\"C:\\\\x.ico\"}]}");
  auto cfg = shell_menu_config();
  ASSERT_EQ(cfg.free.size(), 1u);
  EXPECT_EQ(cfg.free[0].name,
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
