// The scanner that reads the menu's icons out of the program's configuration file.
#include "common/shell_menu_reader.h"

#include <gtest/gtest.h>

using namespace common;

namespace {

using Icons = std::vector<ShellMenuIcon>;

std::string icon_objects(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string("{\"name\":\"i") + std::to_string(i) +
         "\",\"path\":\"C:\\\\i\\\\i" + std::to_string(i) + ".ico\"}";
  return s;
}

TEST(MenuScanner, ExtractArray) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"free":[1,[2],3],"vip":[]})", "free", "[1,[2],3]"},
      {R"({"free" : ["a]",  "b\"]"]})", "free", R"(["a]",  "b\"]"])"},
      {R"({"free":[1,2)", "free", "["},  // never closed
      {R"({"free":1})", "free", std::nullopt},
      {R"({"free" [1]})", "free", std::nullopt},  // no colon after the key
      {R"({"fre":[1]})", "free", std::nullopt},
      {R"({free:[1]})", "free", std::nullopt},     // only the quoted key counts
      {R"({"x":"free","free":[1]})", "x", "[1]"},  // whatever lies between colon and bracket
      // The first quoted occurrence wins, even as a value; the colon and bracket follow anywhere.
      {R"({"a":"free","b":[7],"free":[1]})", "free", "[7]"},
      {R"({"free":{"x":1},"y":[5]})", "free", "[5]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_json_array(c.text, c.key), c.want);
  }
}

TEST(MenuScanner, ExtractString) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"name":"abc"})", "abc"},
      {R"({"name" :  "C:\\Icons\\a.ico"})", R"(C:\Icons\a.ico)"},
      {R"({"name":"say \"hi\""})", "say \"hi\""},
      {R"({"name":"caf\u00e9"})", "cafu00e9"},  // escapes are not decoded
      {R"({"name":"a\nb"})", "anb"},
      {R"({"name":"unterminated)", "unterminated"},
      {"{\"name\":\"end\\", "end"},
      {R"({"name":""})", ""},
      {R"({"name":null,"path":"p"})", "path"},  // the next quote after the colon starts it
      {R"({"name"})", std::nullopt},
      {R"({"nam":"x"})", std::nullopt},
      {R"({"name":"图标 拷贝"})", "图标 拷贝"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_json_string(c.text, "name"), c.want);
  }
}

TEST(MenuScanner, ParseIconArray) {
  struct Case {
    std::string text;
    Icons want;
  };
  const Case cases[] = {
      {R"([{"name":"a","path":"C:\\a.ico"},{"name":"b","path":"C:\\b.ico"}])",
       {{"a", "C:\\a.ico"}, {"b", "C:\\b.ico"}}},
      // Without a path, or with an empty one, an object is skipped; without a name it is kept.
      {R"([{"name":"a"},{"name":"b","path":""},{"path":"C:\\c.ico"}])", {{"", "C:\\c.ico"}}},
      // Brackets and braces inside strings do not count.
      {R"([{"name":"{[}]\"","path":"p}"},{"name":"x","path":"q"}])",
       {{"{[}]\"", "p}"}, {"x", "q"}}},
      // A nested object belongs to its outer object.
      {R"([{"meta":{"path":"inner"},"name":"n","path":"outer"}])", {{"n", "inner"}}},
      {R"([}}{"name":"a","path":"p"}])", {{"a", "p"}}},
      {"[", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_icon_array(c.text), c.want);
  }
  // At most fifteen, counting only the usable ones.
  std::string many = "[{\"name\":\"skip\"}," + icon_objects(20) + "]";
  auto icons = parse_icon_array(many);
  ASSERT_EQ(icons.size(), 15u);
  EXPECT_EQ(icons.front().name, "i0");
  EXPECT_EQ(icons.back().name, "i14");
}

}  // namespace
