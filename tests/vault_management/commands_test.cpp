/*
 * Calls the vault commands by name through a command table, as the page would, and checks their
 * argument reading, their results and their exact error texts. The settings and profile tests also
 * look at the vault store directly to see what a command kept. The last test maps a network share
 * onto a real directory, so that anything a refused command wrote there would be found.
 */
#include "vault_management/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app_shell/picked_paths.h"
#include "core/launch_requests.h"
#include "platform/machine.h"
#include "test_support/commands.h"
#include "vault_store/vault_profiles.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

// Binds the commands to a fresh table for each test. The call helper asks for a synchronous
// binding; the share test goes round it and leaves that argument at its default.
class VaultCommandsTest : public vault_test::VaultMachineTest {
 protected:
  VaultCommandsTest() { bind_vault_management_commands(table_); }
  core::CommandResult call(const std::string& name, nlohmann::json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Sync);
  }
  core::CommandTable table_;
};

TEST_F(VaultCommandsTest, SettingsSetReadsOptionalArguments) {
  auto r = call("vault_settings_set",
                {{"lockSeconds", 30}, {"hideLock", nullptr}, {"rememberKey", "none"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["lockSeconds"], 30);
  EXPECT_EQ((*r)["hideLock"], false);
  EXPECT_EQ((*r)["rememberKey"], "none");
  // Reading the settings back must give the same result as setting them, so the set command
  // returns what later calls will see.
  EXPECT_EQ(call("vault_settings_get", nlohmann::json::object()), r);
}

TEST_F(VaultCommandsTest, SettingsSetRefusesBadValuesBeforeChangingAnything) {
  // Each case pairs a valid hideLock with a number that is negative, fractional or 2^32, one more
  // than 32 unsigned bits can hold. The comparison with the defaults then shows that the valid
  // argument was not stored on its own.
  for (nlohmann::json bad :
       {nlohmann::json{{"hideLock", true}, {"lockSeconds", -1}},
        nlohmann::json{{"hideLock", true}, {"lockSeconds", 1.5}},
        nlohmann::json{{"hideLock", true}, {"lockAfterFailures", 4294967296}}}) {
    auto r = call("vault_settings_set", bad);
    ASSERT_FALSE(r) << bad;
    // The shared prefix covers both lockSeconds and lockAfterFailures.
    EXPECT_TRUE(r.error().starts_with("invalid args `lock")) << r.error();
    EXPECT_NE(r.error().find("for command `vault_settings_set`: "), std::string::npos);
    EXPECT_EQ(vault_store::load_vault_settings(), vault_store::default_vault_settings());
  }
}

TEST_F(VaultCommandsTest, ProfileCommands) {
  EXPECT_EQ(call("vault_profile_list", nlohmann::json::object()), nlohmann::json::array());
  auto missing = call("vault_profile_remove", nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `id` for command `vault_profile_remove`: command vault_profile_remove "
            "missing required key id");

  vault_store::VaultProfile p;
  p.id = "ab12";
  p.original_path = "D:\\x";
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  EXPECT_EQ(call("vault_profile_list", nlohmann::json::object())->size(), 1u);
  // The spaces around the id are ignored: it still matches the stored ab12, and one profile is
  // removed.
  auto removed = call("vault_profile_remove", {{"id", " ab12 "}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->dump(), R"({"removed":1,"success":true})");
}

// Every vault command that takes a path from the page judges its form first: a share, a verbatim
// share or a device path is refused with one text and nothing on the share is touched.
TEST_F(VaultCommandsTest, SharesAndDevicesThePageNamesAreRefusedByTheirForm) {
  // The picked paths are global to the process, so they are emptied first to keep an earlier pick
  // from influencing the result.
  app_shell::PickedPaths::global().clear();
  const std::filesystem::path share = machine_.root() / "share";
  std::filesystem::create_directories(share);
  // Backs \\srv\s with a real directory, so the paths below could be reached if a command tried.
  platform::set_share({"srv", "s", share});
  // Pairs of a command and the argument that gets the bad path. vault_encrypt appears twice
  // because it takes both a folder and a target root.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"vault_unlock", "shellPath"},        {"vault_unlock_by_recovery", "shellPath"},
      {"vault_unlock_saved", "shellPath"},  {"vault_change_password", "shellPath"},
      {"vault_unified_adopt", "shellPath"}, {"vault_encrypt", "targetRoot"},
      {"vault_set_storage", "root"},        {"vault_encrypt", "folderPath"},
      {"vault_import_library", "root"},
  };
  for (const char* path :
       {"\\\\srv\\s\\Plans.zqlock", "\\\\?\\UNC\\srv\\s\\Plans.zqlock", "\\\\.\\pipe\\x.zqlock",
        "\\\\.\\PhysicalDrive0", "\\\\?\\GLOBALROOT\\Device\\x"}) {
    for (const auto& [name, key] : commands) {
      SCOPED_TRACE(name + " " + key + " " + path);
      // One set of arguments serves all the commands. The other values are ordinary local paths
      // and matching passwords, so the path put in under the key is what the refusal must name.
      nlohmann::json args = {{"shellPath", "D:\\Docs\\P.zqlock"},
                             {"folderPath", "D:\\Docs\\P"},
                             {"password", "password1"},
                             {"confirm", "password1"},
                             {"recoveryCode", "x"},
                             {"oldPassword", "password1"},
                             {"newPassword", "password2"},
                             {"newConfirm", "password2"},
                             {"root", "D:\\Lib"}};
      args[key] = path;
      auto r = test_support::call_command(table_, name, args);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::string("不能使用网络路径或设备路径: ") + path);
    }
  }
  // A folder on a share stays refused when Explorer's menu handed it over to be locked.
  std::filesystem::create_directories(share / "Docs");
  core::set_pending_vault_request("encrypt", "\\\\srv\\s\\Docs");
  auto handed = test_support::call_command(
      table_, "vault_encrypt",
      {{"folderPath", "\\\\srv\\s\\Docs"}, {"password", "password1"}, {"confirm", "password1"}});
  // Takes the request back out of its global slot so that it cannot reach a later test. This comes
  // before the assertions, because a failing ASSERT leaves the test at once.
  std::ignore = core::take_pending_vault_request();
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "不能使用网络路径或设备路径: \\\\srv\\s\\Docs");
  // The one entry is the Docs folder made above. With Docs empty as well, neither a lock file nor
  // a container was written to the share.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(share),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(std::filesystem::is_empty(share / "Docs"));
}

}  // namespace
}  // namespace vault_management
