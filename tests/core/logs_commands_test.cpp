#include <gtest/gtest.h>

#include <algorithm>

#include "core/log_commands.h"
#include "core/logs.h"
#include "db_test_support.h"
#include "test_support/commands.h"

namespace {

class LogCommandsTest : public core_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    core::bind_log_commands(table_);
  }
  core::CommandResult call(const std::string& name, nlohmann::json args) {
    return test_support::call_command(table_, name, std::move(args), test_support::Bound::Either,
                                      "main");
  }
  core::CommandTable table_;
};

TEST_F(LogCommandsTest, FrontendErrorIsRecordedAndDrainedOnce) {
  const nlohmann::json args = {{"message", "x is undefined"},
                               {"source", "app.js"},
                               {"lineno", "12"},
                               {"colno", "5"},
                               {"stack", ""}};
  auto r = call("log_frontend_error", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);

  // The entry is stamped in whole seconds, so the expected text is built from the clock's
  // milliseconds divided by 1000. With an empty stack the details are the location alone, "at
  // app.js:12:5".
  const int64_t secs = clock_.now_unix_ms() / 1000;
  const std::string entry = core::format_crash_entry(core::crash_timestamp(secs), "Frontend Error",
                                                     "x is undefined", "at app.js:12:5");
  auto drained = call("drain_crash_logs", nlohmann::json::object());
  ASSERT_TRUE(drained);
  EXPECT_EQ(nlohmann::json(*drained), nlohmann::json::array({entry}));
  EXPECT_EQ(nlohmann::json(*call("drain_crash_logs", nlohmann::json::object())),
            nlohmann::json::array());
}

// The first row lacks "stack" and the second gives "lineno" as a number where a text is required.
// The empty drain at the end shows that the arguments are checked before anything is written.
TEST_F(LogCommandsTest, BadArgumentsRejectAndWriteNothing) {
  const nlohmann::json cases[] = {
      {{"message", "m"}, {"source", "s"}, {"lineno", "1"}, {"colno", "2"}},
      {{"message", "m"}, {"source", "s"}, {"lineno", 1}, {"colno", "2"}, {"stack", ""}},
  };
  for (const auto& args : cases) {
    auto r = call("log_frontend_error", args);
    ASSERT_FALSE(r);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("for command `log_frontend_error`"), std::string::npos);
  }
  EXPECT_EQ(nlohmann::json(*call("drain_crash_logs", nlohmann::json::object())),
            nlohmann::json::array());
}

// Texts a and b are made up, while c is a real drained entry, so both kinds must survive the round
// trip unchanged. The clock stands still, so the second requeue must not overwrite the first.
TEST_F(LogCommandsTest, RequeuedTextsComeBackWholeAtTheNextDrain) {
  const std::string a = "类型: Native Panic\r\n消息: one\r\n";
  const std::string b = "类型: Frontend Error\r\n消息: two\r\n";
  ASSERT_TRUE(call("log_frontend_error", {{"message", "m"}, {"source", "s"}, {"lineno", "1"},
                                          {"colno", "2"}, {"stack", ""}}));
  auto first = call("drain_crash_logs", nlohmann::json::object());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const std::string c = (*first)[0].get<std::string>();

  // The service took none of them: all three go back, twice over the same second.
  ASSERT_TRUE(call("requeue_crash_logs", {{"texts", {a, b}}}));
  // The empty text leaves nothing behind: the next drain must give exactly three texts.
  ASSERT_TRUE(call("requeue_crash_logs", {{"texts", {c, ""}}}));
  auto again = call("drain_crash_logs", nlohmann::json::object());
  ASSERT_TRUE(again);
  std::vector<std::string> got;
  for (const auto& t : *again) got.push_back(t.get<std::string>());
  // Both lists are sorted because the test does not rely on the order in which a drain returns the
  // texts.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{a, b, c};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(nlohmann::json(*call("drain_crash_logs", nlohmann::json::object())),
            nlohmann::json::array());

  auto bad = call("requeue_crash_logs", {{"texts", "not a list"}});
  EXPECT_FALSE(bad);
}

}  // namespace
