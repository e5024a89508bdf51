// Removing the context-menu keys of older versions at start.
#include <gtest/gtest.h>

#include "core/old_menu_keys.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "test_support/test_machine.h"

namespace {

// The registry helpers take the hive as a separate argument, so the prefix has to go:
// "HKCU\Software" becomes "Software". A key shorter than five characters would make substr throw.
std::string hkcu_path(std::string_view key) {
  return std::string(key.substr(5));  // without "HKCU\"
}

// The count returned covers the keys that existed, while the delete command runs for all four
// either way.
TEST(OldMenuKeys, DeletesWhatExistsAndBroadcastsOnce) {
  struct Case {
    const char* what;
    std::vector<int> existing;  // indexes into the key table
    int deleted;
  };
  const Case cases[] = {
      {"none exists: no broadcast", {}, 0},
      {"two exist", {0, 3}, 2},
      {"all four, with values and sub-keys", {0, 1, 2, 3}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case keeps keys of the previous one from being counted.
    platform::TestMachine machine;
    platform::clear_shell_journal();
    for (int i : c.existing) {
      auto k = hkcu_path(core::kOldContextMenuKeys[size_t(i)]);
      ASSERT_TRUE(
          platform::reg_set(platform::Hive::CurrentUser, k, "", platform::RegValue::sz("x")));
      // The sub-key makes sure the whole tree goes, not only a key without children.
      ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, k + "\\command", "",
                                    platform::RegValue::sz("x.exe \"%1\"")));
    }
    // A neighbour that is not one of the four stays.
    ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser,
                                  "Software\\Classes\\Directory\\shell\\Other", "",
                                  platform::RegValue::sz("y")));
    int broadcasts = 0;
    EXPECT_EQ(core::delete_old_context_menu_keys([&] { ++broadcasts; }), c.deleted);
    // One broadcast covers the whole run: with keys 0 and 3 present, two are deleted but the
    // callback fires once.
    EXPECT_EQ(broadcasts, c.deleted > 0 ? 1 : 0);
    std::vector<nlohmann::json> runs;
    for (auto& r : platform::shell_journal())
      if (r["call"] == "reg") runs.push_back(r["args"]);
    // Four runs are expected even when no key exists, in the order of the table.
    ASSERT_EQ(runs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(runs[i],
                (nlohmann::json{"delete", std::string(core::kOldContextMenuKeys[i]), "/f"}));
      EXPECT_FALSE(platform::reg_key_exists(platform::Hive::CurrentUser,
                                            hkcu_path(core::kOldContextMenuKeys[i])));
    }
    // Guards against deleting the shared parent key instead of the single entries below it.
    EXPECT_TRUE(platform::reg_key_exists(platform::Hive::CurrentUser,
                                         "Software\\Classes\\Directory\\shell\\Other"));
  }
}

}  // namespace
