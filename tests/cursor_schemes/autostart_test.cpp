// Start with Windows: the Run value, its refusals and the check of the launch switch.
#include "cursor_schemes/autostart.h"

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "core/startup.h"
#include "cursor_schemes/keeper_commands.h"
#include "keeper_fixture.h"
#include "test_support/commands.h"

namespace keeper_test {
namespace {

// Checks turning start at login on and off through a per-user registry value, and recognising a
// launch made that way. The registry tests put the Run key in a chosen state, call the setter or
// getter, then read the value back directly, so the getter is not trusted to confirm the setter.
// The switch check works on plain argument lists, and the last test repeats these paths through
// the command table with JSON arguments and answers.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart : public KeeperMachineTest {
 protected:
  // Setting a foreign value also brings the key into being, which enabling needs: without the key
  // the setter returns an error. A failed ASSERT here leaves only this helper, not the calling
  // test.
  static void make_run_key() {
    ASSERT_TRUE(platform::reg_set(platform::Hive::CurrentUser, kRunKey, "OtherTool",
                                  platform::RegValue::sz("C:\\Tools\\other.exe")));
  }
  static std::optional<platform::RegValue> run_value() { return reg(kRunKey, "BrindlecoveCursor"); }
};

TEST_F(Autostart, EnableWritesTheQuotedProgramPathWithTheSwitchAndDisableRemovesIt) {
  make_run_key();
  // The quotes keep a program path with spaces together as one argument, with the switch outside
  // them.
  const auto expected = platform::RegValue::sz("\"" + platform::current_exe() + "\" --autostart");
  // An empty path would make the expected text just two quotes and the switch, which could match
  // an equally empty result.
  ASSERT_FALSE(platform::current_exe().empty());
  EXPECT_EQ(cursor_schemes::get_cursor_autostart(), false);

  for (int round = 0; round < 2; ++round) {  // enabling twice writes the same value
    // The answer is the resulting state, not a success flag, so disabling below yields false
    // without being an error.
    EXPECT_EQ(cursor_schemes::set_cursor_autostart(true), true);
    EXPECT_EQ(run_value(), expected);
    EXPECT_EQ(cursor_schemes::get_cursor_autostart(), true);
  }
  for (int round = 0; round < 2; ++round) {  // disabling without a value is no error
    EXPECT_EQ(cursor_schemes::set_cursor_autostart(false), false);
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(cursor_schemes::get_cursor_autostart(), false);
  }
  // Other programs' values stay.
  EXPECT_EQ(reg(kRunKey, "OtherTool"), platform::RegValue::sz("C:\\Tools\\other.exe"));
}

TEST_F(Autostart, OnlyTextValuesCountAsEnabled) {
  make_run_key();
  // The registry type decides, not the content: an empty string counts as enabled, while the
  // number 1 does not.
  const std::pair<platform::RegValue, bool> cases[] = {
      {platform::RegValue::sz("anything"), true},
      {platform::RegValue::expand_sz("%ProgramFiles%\\x.exe"), true},
      {platform::RegValue::multi_sz({"a", "b"}), true},
      {platform::RegValue::sz(""), true},
      {platform::RegValue::dword(1), false},
      {platform::RegValue::bin({1, 2}), false},
  };
  for (const auto& [value, enabled] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(value.type));
    ASSERT_TRUE(
        platform::reg_set(platform::Hive::CurrentUser, kRunKey, "BrindlecoveCursor", value));
    EXPECT_EQ(cursor_schemes::get_cursor_autostart(), enabled);
  }
}

TEST_F(Autostart, MissingRunKeyRefusesWithTheSystemText) {
  ASSERT_TRUE(platform::reg_delete_tree(platform::Hive::CurrentUser, kRunKey));
  EXPECT_EQ(cursor_schemes::get_cursor_autostart(),
            std::unexpected("读取开机自启失败: " + std::string(kNoFile)));
  // Disabling fails too when the whole key is gone, unlike a missing value under an existing key.
  for (bool enabled : {true, false})
    EXPECT_EQ(cursor_schemes::set_cursor_autostart(enabled),
              std::unexpected("打开开机自启项失败: " + std::string(kNoFile)));
  // The attempt to enable must not have created the key.
  EXPECT_FALSE(platform::reg_key_exists(platform::Hive::CurrentUser, kRunKey));
}

TEST(AutostartLaunch, OnlyTheExactSwitchCounts) {
  using Args = std::vector<std::string>;
  const std::pair<Args, bool> cases[] = {
      {{"C:\\App\\Brindlecove.exe", "--autostart"}, true},
      {{"C:\\App\\Brindlecove.exe", "--vault-open", "x", "--autostart"}, true},
      {{"--autostart"}, true},  // the program name is compared too
      {{"C:\\App\\Brindlecove.exe"}, false},
      {{"C:\\App\\Brindlecove.exe", "--autostartx"}, false},
      {{"C:\\App\\Brindlecove.exe", "--AUTOSTART"}, false},
      {{"C:\\App\\Brindlecove.exe", "-autostart"}, false},
      {{"C:\\App\\Brindlecove.exe", " --autostart"}, false},
      {{}, false},
  };
  for (const auto& [args, answer] : cases) {
    // Calling back() on the empty list would be undefined, so that case gets an empty label.
    SCOPED_TRACE(args.empty() ? "" : args.back());
    EXPECT_EQ(cursor_schemes::is_autostart_launch(args), answer);
  }
}

TEST_F(Autostart, CommandsAnswerJson) {
  make_run_key();
  core::CommandTable table;
  cursor_schemes::bind_keeper_commands(table);
  auto call = [&](const std::string& name, nlohmann::json args) {
    return test_support::call_command(table, name, std::move(args), test_support::Bound::Sync);
  };
  EXPECT_EQ(call("set_cursor_autostart", {{"enabled", true}}), nlohmann::json(true));
  EXPECT_EQ(call("get_cursor_autostart", nlohmann::json::object()), nlohmann::json(true));
  EXPECT_EQ(call("set_cursor_autostart", {{"enabled", false}}), nlohmann::json(false));
  EXPECT_EQ(call("get_cursor_autostart", nlohmann::json::object()), nlohmann::json(false));
  // Text is not converted to a boolean.
  EXPECT_EQ(call("set_cursor_autostart", {{"enabled", "yes"}}),
            std::unexpected(std::string("invalid args `enabled` for command "
                                        "`set_cursor_autostart`: invalid type: string \"yes\", "
                                        "expected a boolean")));

  // The arguments are process-wide state, so they are put back at the end. The checks between use
  // EXPECT, which lets a mismatch still reach that step.
  const auto saved = core::collect_args();
  char prog[] = "C:\\App\\Brindlecove.exe", sw[] = "--autostart";
  char* with[] = {prog, sw};
  core::set_process_args(2, with);
  EXPECT_EQ(call("is_autostart_launch", nlohmann::json::object()), nlohmann::json(true));
  char* without[] = {prog};
  core::set_process_args(1, without);
  EXPECT_EQ(call("is_autostart_launch", nlohmann::json::object()), nlohmann::json(false));
  // These pointers borrow the strings in saved, which must outlive the call below.
  std::vector<char*> back;
  for (const auto& a : saved) back.push_back(const_cast<char*>(a.c_str()));
  core::set_process_args(int(back.size()), back.data());
}

}  // namespace
}  // namespace keeper_test
