/*
 * Checks how the service token is kept between runs and how the service address is split into its
 * forms. The session tests go through the command table: a save seals the token into
 * service_session.bin, and a load returns it together with the origin taken from an environment
 * variable. They also open that file directly, to show that the token is not readable there and
 * that damage yields no token. The origin test calls the platform functions without the table. All
 * of them share the process-wide origin variable, so it is unset after use.
 */
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/service_session.h"
#include "db_test_support.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/service_origin.h"
#include "test_support/commands.h"

namespace {

// The table is bound after the base SetUp, and the commands run against that fixture's machine.
class ServiceSessionTest : public core_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    core::bind_service_session_commands(table_);
  }
  void TearDown() override {
    // The variable would otherwise carry over into later tests that expect the default origin.
    platform::unset_env(platform::kServiceOriginVariable);
    MachineTest::TearDown();
  }
  core::CommandResult call(const std::string& name, nlohmann::json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Either,
                                      "main");
  }
  core::CommandTable table_;
};

TEST_F(ServiceSessionTest, TokenIsSealedOnDiskAndHandedBackWithTheOrigin) {
  platform::set_env(platform::kServiceOriginVariable, "https://127.0.0.1:8443/");
  // Before the first save the token is an explicit null rather than a missing field. The trailing
  // slash of the configured origin is dropped.
  EXPECT_EQ(nlohmann::json(*call("service_session_load", nlohmann::json::object())),
            (nlohmann::json{{"origin", "https://127.0.0.1:8443"}, {"token", nullptr}}));

  ASSERT_TRUE(call("service_session_save", {{"token", "tok-123.abc"}}));
  auto file = platform::read_file(platform::join(core::app_data_dir(), "service_session.bin"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("tok-123.abc"), std::string::npos) << "the token is not stored in the clear";
  EXPECT_EQ((*call("service_session_load", nlohmann::json::object()))["token"], "tok-123.abc");

  // A changed byte makes the blob unreadable: no token rather than a wrong one.
  std::string bad = *file;
  // Flips one bit in the middle of the sealed data and leaves the length unchanged, so the damage
  // has to be noticed from the content.
  bad[bad.size() / 2] ^= 0x40;
  ASSERT_TRUE(
      platform::write_file(platform::join(core::app_data_dir(), "service_session.bin"), bad));
  EXPECT_EQ(core::load_service_token(), std::nullopt);

  // Null, an empty string and a missing field all mean "forget the token".
  for (const nlohmann::json& clear : {nlohmann::json{{"token", nullptr}},
                                      nlohmann::json{{"token", ""}}, nlohmann::json::object()}) {
    // Stores a token anew each round, or the later forms would pass with nothing left to clear.
    ASSERT_TRUE(call("service_session_save", {{"token", "again"}}));
    ASSERT_TRUE(call("service_session_save", clear)) << clear;
    EXPECT_EQ(core::load_service_token(), std::nullopt) << clear;
  }
}

TEST_F(ServiceSessionTest, RefusesTokensThatAreNotPrintableText) {
  // One sample each for a space, a control character and a letter outside ASCII.
  for (const char* bad : {"two words", "line\nbreak", "ümlaut"}) {
    auto r = call("service_session_save", {{"token", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "登录凭据格式无效");
  }
  // A number is refused instead of being converted to text.
  EXPECT_FALSE(call("service_session_save", {{"token", 5}}));
}

TEST(ServiceOrigin, WwwFormOnlyForHostNames) {
  struct Case {
    const char* origin;
    const char* www;
    const char* host;
  };
  for (const Case& c :
       {Case{"https://brindlecove.example", "https://www.brindlecove.example",
             "brindlecove.example"},
        Case{"https://svc.example:8443/", "https://www.svc.example:8443", "svc.example"},
        Case{"https://127.0.0.1:9000", "", "127.0.0.1"},
        Case{"https://localhost:9000", "", "localhost"}}) {
    platform::set_env(platform::kServiceOriginVariable, c.origin);
    EXPECT_EQ(platform::service_origin_www(), c.www) << c.origin;
    EXPECT_EQ(platform::service_host(), c.host) << c.origin;
  }
  platform::unset_env(platform::kServiceOriginVariable);
  // With the variable unset the built-in origin applies.
  EXPECT_EQ(platform::service_origin(), "https://brindlecove.example");
}

}  // namespace
