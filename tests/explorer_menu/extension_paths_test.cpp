// The debug log switch, the data folder and the debug form of paths.
#include <regex>
#include <tuple>

#include "explorer_menu/extension_paths.h"
#include "menu_test_support.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

using namespace platform;

namespace {

// Calls the plug-in's log and data-folder functions directly and checks what they leave in
// dll_debug.log or return as a path. The first test sets the log switch itself; the others log
// with whatever the base fixture has set up. The last one changes LOCALAPPDATA and puts it back.
class ExtensionPathsTest : public menu_test::MenuTest {
 protected:
  std::string log_file() { return join(data_dir(), "dll_debug.log"); }
};

TEST_F(ExtensionPathsTest, LogSwitchIsPresenceOnly) {
  struct Case {
    std::optional<std::string> value;
    bool written;
  };
  // An empty value and "0" both turn logging on; only a variable that is not set at all keeps the
  // file away.
  const Case cases[] = {{"", true}, {"0", true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    std::ignore = remove_file(log_file());  // absent before the first case
    if (c.value)
      set_env("ZQ_SHELL_LOG", *c.value);
    else
      unset_env("ZQ_SHELL_LOG");
    explorer_menu::shell_log("hello");
    EXPECT_EQ(exists(log_file()), c.written) << c.value.value_or("<unset>");
  }
}

TEST_F(ExtensionPathsTest, LineFormat) {
  explorer_menu::shell_log("第一行");
  explorer_menu::shell_log("second");
  auto text = read_file(log_file()).value_or("");
  // regex_match covers the whole text, so an extra line or a \r\n ending fails.
  EXPECT_TRUE(
      std::regex_match(text, std::regex("\\[[1-9][0-9]*\\] 第一行\n\\[[1-9][0-9]*\\] second\n")))
      << text;
}

TEST_F(ExtensionPathsTest, NeverCreatesTheDataFolder) {
  ASSERT_TRUE(remove_dir_all(data_dir()));
  explorer_menu::shell_log("lost");
  EXPECT_FALSE(exists(data_dir()));
}

TEST_F(ExtensionPathsTest, DataFolderFollowsLocalAppData) {
  auto saved = *get_env("LOCALAPPDATA");
  EXPECT_EQ(explorer_menu::extension_data_dir(), saved + "\\com.brindlecove.app");
  unset_env("LOCALAPPDATA");
  EXPECT_EQ(explorer_menu::extension_data_dir(), "com.brindlecove.app");
  // A lone 0xFF is not valid UTF-8 and counts like a variable that is not set.
  set_env("LOCALAPPDATA", "\xFF");
  EXPECT_EQ(explorer_menu::extension_data_dir(), "com.brindlecove.app");
  set_env("LOCALAPPDATA", saved);
}

}  // namespace
