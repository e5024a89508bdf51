#include "vault_management/commands.h"

#include <gtest/gtest.h>

#include "test_support/commands.h"
#include "vault_store/vault_profiles.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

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
  EXPECT_EQ(call("vault_settings_get", nlohmann::json::object()), r);
}

TEST_F(VaultCommandsTest, SettingsSetRefusesBadValuesBeforeChangingAnything) {
  for (nlohmann::json bad :
       {nlohmann::json{{"hideLock", true}, {"lockSeconds", -1}},
        nlohmann::json{{"hideLock", true}, {"lockSeconds", 1.5}},
        nlohmann::json{{"hideLock", true}, {"lockAfterFailures", 4294967296}}}) {
    auto r = call("vault_settings_set", bad);
    ASSERT_FALSE(r) << bad;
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
  auto removed = call("vault_profile_remove", {{"id", " ab12 "}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->dump(), R"({"removed":1,"success":true})");
}

}  // namespace
}  // namespace vault_management
