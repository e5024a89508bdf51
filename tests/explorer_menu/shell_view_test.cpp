// The stand-in Explorer window's rules: what it lists, which Shell journal records make it draw
// which icons again, and how it follows the journal.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/shell.h"
#include "test_support/test_machine.h"
#include "tools/explorer_window/shell_view.h"

using namespace explorer_window;
using nlohmann::json;

namespace {

const std::string kShown = "C:\\Users\\tester\\Documents";

json notify(uint32_t event, std::string path1, std::string path2 = "") {
  return {{"call", "SHChangeNotify"}, {"event", event}, {"path1", path1}, {"path2", path2}};
}

TEST(ShellView, RedrawsOnlyWhatTheShellIsToldOf) {
  struct Case {
    const char* what;
    json record;
    bool relist, all;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"an item updated", notify(platform::kShcneUpdateItem, kShown + "\\A"), false, false, {"A"}},
      {"in its verbatim form",
       notify(platform::kShcneUpdateItem, "\\\\?\\" + kShown + "\\A\\"),
       false,
       false,
       {"A"}},
      {"a file inside an item",
       notify(platform::kShcneUpdateItem, kShown + "\\A\\desktop.ini"),
       false,
       false,
       {}},
      {"the shown folder updated",
       notify(platform::kShcneUpdateDir, "c:\\users\\TESTER\\documents\\"),
       true,
       true,
       {}},
      {"another folder updated",
       notify(platform::kShcneUpdateDir, "C:\\Users\\tester"),
       false,
       false,
       {}},
      {"a pretend rename and back",
       notify(platform::kShcneRenameFolder, kShown + "\\A", kShown + "\\A__qov_tmp"),
       true,
       false,
       {"A", "A__qov_tmp"}},
      {"the image list", notify(platform::kShcneUpdateImage, "", "-1"), false, true, {}},
      {"associations", notify(platform::kShcneAssocChanged, ""), false, true, {}},
      {"a lost notification",
       [] {
         json r = notify(platform::kShcneUpdateItem, kShown + "\\A");
         r["dropped"] = true;
         return r;
       }(),
       false,
       false,
       {}},
      {"every window refreshed",
       json{{"call", "RefreshExplorerWindows"}, {"folder", ""}},
       true,
       true,
       {}},
      {"another window refreshed",
       json{{"call", "RefreshExplorerWindows"}, {"folder", "D:\\"}},
       false,
       false,
       {}},
      {"an icon looked up",
       json{{"call", "SHGetFileInfo"}, {"path", kShown + "\\A"}},
       false,
       false,
       {}},
      {"a settings broadcast",
       json{{"call", "SendMessageTimeout"}, {"lparam", "Environment"}},
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Redraw r = redraw_for(c.record, kShown);
    EXPECT_EQ(r.relist, c.relist);
    EXPECT_EQ(r.all, c.all);
    EXPECT_EQ(r.names, c.names);
  }
}

// The folder opens a window goes to, and the records that open nothing.
TEST(ShellView, GoesWhereTheShellWasAskedToOpen) {
  struct Case {
    json record;
    std::optional<std::pair<std::string, std::string>> open;  // folder, item to select
  };
  const std::vector<Case> cases = {
      {{{"call", "ShellExecute"}, {"action", "open_folder"}, {"file", "C:\\A"}},
       std::pair{"C:\\A", ""}},
      {{{"call", "ShellExecute"}, {"action", "open_document"}, {"file", "https://x.example"}},
       std::nullopt},
      {{{"call", "explorer"}, {"folder", "C:\\A"}, {"select", "b.ico"}},
       std::pair{"C:\\A", "b.ico"}},
      {{{"call", "explorer"}, {"args", json::array()}}, std::nullopt},
      {{{"call", "explorer"}, {"folder", 7}}, std::nullopt},
      {{{"call", "SHChangeNotify"}, {"path1", "C:\\A"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    auto open = folder_open_for(c.record);
    ASSERT_EQ(open.has_value(), c.open.has_value());
    if (!open) continue;
    EXPECT_EQ(open->folder, c.open->first);
    EXPECT_EQ(open->select, c.open->second);
  }
}

TEST(ShellView, ListsFoldersFirstByNameWithoutHiddenItems) {
  platform::TestMachine machine;
  const std::string dir = kShown + "\\List";
  for (const char* f : {"b folder", "A folder", "hidden folder"})
    ASSERT_TRUE(platform::create_dir_all(dir + "\\" + f));
  for (const char* f : {"c.txt", "B.ico", "desktop.ini"})
    ASSERT_TRUE(platform::write_file(dir + "\\" + f, std::string_view("x")));
  ASSERT_TRUE(platform::set_attributes(dir + "\\hidden folder", platform::kAttrHidden));
  ASSERT_TRUE(platform::set_attributes(dir + "\\desktop.ini",
                                       platform::kAttrHidden | platform::kAttrSystem));
  auto items = list_items(dir);
  ASSERT_TRUE(items) << items.error();
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& i : *items) got.emplace_back(i.name, i.folder);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"A folder", true}, {"b folder", true}, {"B.ico", false}, {"c.txt", false}}));
  EXPECT_FALSE(list_items(kShown + "\\Missing"));
}

TEST(ShellView, FollowsTheJournalFromWhereItStood) {
  platform::TestMachine machine;
  platform::sh_change_notify(platform::kShcneUpdateItem, platform::kShcnfPathW, "C:\\before");
  JournalFollower follower(platform::shell_journal_file());
  EXPECT_TRUE(follower.read_new().empty()) << "what was there before is old news";
  platform::sh_change_notify(platform::kShcneUpdateItem, platform::kShcnfPathW, "C:\\one");
  platform::sh_change_notify(platform::kShcneUpdateItem, platform::kShcnfPathW, "C:\\two");
  auto got = follower.read_new();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["path1"], "C:\\two");

  // A line still being written waits for its end.
  {
    std::ofstream out(platform::shell_journal_file(), std::ios::app);
    out << R"({"call":"SHChangeNotify","path1":"C:\\three")";
  }
  EXPECT_TRUE(follower.read_new().empty());
  {
    std::ofstream out(platform::shell_journal_file(), std::ios::app);
    out << "}\n";
  }
  got = follower.read_new();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path1"], "C:\\three");

  platform::clear_shell_journal();
  platform::sh_change_notify(platform::kShcneUpdateItem, platform::kShcnfPathW, "C:\\after");
  got = follower.read_new();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path1"], "C:\\after");
}

}  // namespace
