// The plug-in library as Explorer sees it: exactly two exports, and every class reachable
// through them.
#include <cstdio>
#include <set>

#include "menu_test_support.h"

using namespace platform;

namespace {

TEST(LibraryExports, ExactlyTheTwoEntryPoints) {
  // nm lists the dynamic symbols that the library itself defines, one on each line.
  std::string cmd = "nm -D --defined-only '" + std::string(BC_BINARY_DIR) + "/bin/libdunmere.so'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t sp = l.rfind(' ');
    // In a line such as "0000000000001139 T DllCanUnloadNow" the last blank parts the name from
    // the type letter before it; U would mark an undefined symbol.
    if (sp != std::string::npos && l.size() > sp + 2 && l[sp - 1] != 'U')
      names.insert(l.substr(sp + 1));
  }
  // pclose returns the command's exit status, so a library that nm can't read fails here.
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

class LoadedLibraryTest : public menu_test::MenuTest {};

TEST_F(LoadedLibraryTest, EveryClassAnswersThroughTheExports) {
  auto plugin = install_plugin("C:\\Program Files\\Brindlecove\\resources");
  EXPECT_EQ(plugin.can_unload_now(), S_FALSE);
  auto menu = explorer_host::walk_menu(plugin, explorer_host::plugin_class_ids(), {"C:\\Users"});
  ASSERT_TRUE(menu.has_value()) << menu.error();
  // Seventeen matches the class ids 0x48 to 0x58; 0x59 below is the first one past them.
  ASSERT_EQ(menu->size(), 17u);
  // Without a configuration only these show: the free category and the three commands.
  std::vector<std::string> shown;
  for (auto& e : *menu)
    if (e.state != ECS_HIDDEN) shown.push_back(e.title.value_or("<null>"));
  EXPECT_EQ(shown,
            (std::vector<std::string>{"免费图标", "恢复默认图标", "更多图标……", "加密此文件夹"}));
  // The pointer starts non-null, so the last check proves that the refused call itself wrote null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(plugin.get_class_object(menu_test::class_id(0x59), IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
