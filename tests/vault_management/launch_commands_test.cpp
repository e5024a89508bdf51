// The launch-path commands: the pending vault request, whether this process was started for a
// vault action, and what a lock file shows before the password is asked for.
#include "vault_management/launch_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "app_shell/picked_paths.h"
#include "app_shell/runtime.h"
#include "core/dispatcher_handler.h"
#include "core/launch_requests.h"
#include "core/startup.h"
#include "platform/error.h"
#include "vault_engine/lock_file.h"
#include "vault_test_machine.h"

namespace vault_management {
namespace {

using nlohmann::json;

constexpr const char* kId = "0123456789abcdef0123456789ABCDEF";

class LaunchCommandsTest : public vault_test::VaultMachineTest {
 protected:
  LaunchCommandsTest() { bind_launch_commands(*table_); }
  ~LaunchCommandsTest() override { core::set_process_args(0, nullptr); }

  // Through the program's IPC handler: {true, value} for a resolved call, {false, text} for a
  // rejected one.
  std::pair<bool, json> call(const std::string& name, json args) {
    std::pair<bool, json> answer{false, "unanswered"};
    app_shell::InvokeRequest req;
    req.window_label = "vault";
    req.command = name;
    req.args = std::move(args);
    bool taken = core::invoke_handler(table_, runtime_, std::move(req),
                                      app_shell::Responder([&](bool ok, json v) {
                                        answer = {ok, std::move(v)};
                                      }));
    EXPECT_TRUE(taken) << name;
    return answer;
  }
  std::pair<bool, json> open_info(const std::string& path) {
    return call("vault_open_info", {{"shellPath", path}});
  }
  static std::pair<bool, json> refused(const std::string& text) { return {false, text}; }

  // A lock file in its current form describing `info`, with the container of kId in D:\Lib.
  void make_locked(const std::string& shell, const json& info) {
    vault_engine::Bytes bytes =
        vault_engine::build_shell_file(std::nullopt, vault_engine::compact_json(info), true);
    write(shell, std::string(bytes.begin(), bytes.end()));
    write(platform::join("D:\\Lib", kId, "header.json"), "{}");
  }
  std::shared_ptr<core::CommandTable> table_ = std::make_shared<core::CommandTable>();
  app_shell::Runtime runtime_{1, 1};
};

TEST_F(LaunchCommandsTest, OpenInfoAnswersTheLockFileDescription) {
  make_locked("D:\\Docs\\Plans.zqlock", {{"id", kId},
                                         {"name", "计划"},
                                         {"original_path", "D:\\Docs\\Plans"},
                                         {"root", "D:\\Lib"},
                                         {"v", 2}});
  auto [ok, value] = open_info("D:\\Docs\\Plans.zqlock");
  ASSERT_TRUE(ok) << value;
  // Keys in ascending byte order on the wire.
  EXPECT_EQ(value.dump(), std::string(R"({"exists":true,"name":"计划","originalPath":)") +
                              R"("D:\\Docs\\Plans","vaultId":")" + kId + R"("})");

  // A container that is gone, or a "header.json" that is a folder, is no error.
  ASSERT_TRUE(platform::remove_file(platform::join("D:\\Lib", kId, "header.json")));
  make_dir(platform::join("D:\\Lib", kId, "header.json"));
  EXPECT_EQ(open_info("D:\\Docs\\Plans.zqlock").second["exists"], false);
  ASSERT_TRUE(platform::remove_dir_all("D:\\Lib"));
  EXPECT_EQ(open_info("D:\\Docs\\Plans.zqlock").second["exists"], false);
}

TEST_F(LaunchCommandsTest, OpenInfoFillsMissingNameAndPath) {
  // The older form: the whole file is the JSON text; name and path absent or not texts.
  write("D:\\Old.zqlock", json{{"id", "ab"}, {"name", 5}}.dump());
  auto [ok, value] = open_info("D:\\Old.zqlock");
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(
      value,
      (json{{"exists", false}, {"name", "加密文件夹"}, {"originalPath", ""}, {"vaultId", "ab"}}));
}

TEST_F(LaunchCommandsTest, OpenInfoRefusals) {
  write("D:\\Upper.ZQLOCK", json{{"id", "ab"}}.dump());
  write("D:\\.zqlock", json{{"id", "ab"}}.dump());
  write("D:\\Plans.zqlock.bak", json{{"id", "ab"}}.dump());
  write("D:\\Garbage.zqlock", "not json");
  write("D:\\NumberId.zqlock", json{{"id", 12}}.dump());
  write("D:\\NoId.zqlock", json{{"name", "x"}}.dump());
  write("D:\\Array.zqlock", "[1,2]");
  write("D:\\BadHex.zqlock", json{{"id", "abcg"}}.dump());
  make_dir("D:\\Folder.zqlock");
  struct Case {
    const char* path;
    std::string text;  // the whole refusal, or its start when `prefix_only`
    bool prefix_only = false;
  } cases[] = {
      {"D:\\Upper.ZQLOCK", "不是加密文件夹外壳"},
      {"D:\\.zqlock", "不是加密文件夹外壳"},
      {"D:\\Plans.zqlock.bak", "不是加密文件夹外壳"},
      {"D:\\Missing.zqlock", "读取外壳失败: " + platform::OsError{2}.display()},
      {"D:\\Folder.zqlock", "读取外壳失败: ", true},
      {"D:\\Garbage.zqlock", "外壳格式错误: ", true},
      {"D:\\NumberId.zqlock", "外壳缺少 id"},
      {"D:\\NoId.zqlock", "外壳缺少 id"},
      {"D:\\Array.zqlock", "外壳缺少 id"},
      {"D:\\BadHex.zqlock", "外壳 id 非法"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = open_info(c.path);
    ASSERT_FALSE(ok) << c.path << " " << value;
    ASSERT_TRUE(value.is_string()) << c.path;
    if (c.prefix_only)
      EXPECT_TRUE(value.get<std::string>().starts_with(c.text)) << c.path << " " << value;
    else
      EXPECT_EQ(value, c.text) << c.path;
  }
  EXPECT_EQ(call("vault_open_info", json::object()),
            refused("invalid args `shellPath` for command `vault_open_info`: command "
                    "vault_open_info missing required key shellPath"));
  EXPECT_EQ(call("vault_open_info", {{"shellPath", 3}}).first, false);
}

TEST_F(LaunchCommandsTest, TakePendingEmptiesTheSlot) {
  core::set_pending_vault_request("open", "D:\\Docs\\Plans.zqlock");
  EXPECT_EQ(call("vault_take_pending", json::object()),
            std::make_pair(true, json{{"kind", "open"}, {"path", "D:\\Docs\\Plans.zqlock"}}));
  EXPECT_EQ(call("vault_take_pending", json::object()), std::make_pair(true, json()));
}

TEST_F(LaunchCommandsTest, IsVaultLaunchMatchesWholeArgumentsOnly) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {{"Brindlecove.exe"}, false},
      {{"Brindlecove.exe", "--vault-open", "D:\\a.zqlock"}, true},
      {{"Brindlecove.exe", "--other", "--vault-encrypt", "D:\\a"}, true},
      {{"Brindlecove.exe", "--vault-open=D:\\a.zqlock"}, false},
      {{"Brindlecove.exe", "--VAULT-OPEN", "D:\\a.zqlock"}, false},
      {{"Brindlecove.exe", " --vault-open"}, false},
      {{"--vault-open"}, true},  // the program path is walked too
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    core::set_process_args(int(argv.size()), argv.data());
    EXPECT_EQ(call("is_vault_launch", json::object()), std::make_pair(true, json(c.expected)))
        << c.args.back();
  }
}

// A lock file on a share or named in a device form is not read unless the program was started
// to open that very file; the root a lock file names (anyone may have written it) is looked at
// only when it is a plain drive path, where every library lies.
TEST_F(LaunchCommandsTest, SharesAndDevicesAreJudgedByTheirForm) {
  app_shell::PickedPaths::global().clear();
  const std::filesystem::path share = machine_.root() / "share";
  std::filesystem::create_directories(share);
  platform::set_share({"srv", "s", share});
  const json plans = {{"id", kId}, {"name", "计划"}, {"v", 2}};
  make_locked("\\\\srv\\s\\Plans.zqlock", plans);
  make_locked("D:\\Docs\\Plans.zqlock", plans);
  // Shares and pipes are refused by the command's reader; the drive's device spelling, which the
  // reader lets by, by the lock-file reading itself.
  for (const std::string path :
       {"\\\\srv\\s\\Plans.zqlock", "\\\\?\\UNC\\srv\\s\\Plans.zqlock", "\\\\.\\pipe\\x.zqlock"})
    EXPECT_EQ(open_info(path), refused("不能使用网络路径或设备路径: " + path)) << path;
  EXPECT_EQ(open_info("\\\\.\\D:\\Docs\\Plans.zqlock"),
            refused("读取外壳失败: 不能读取网络路径或设备路径"));
  // Explorer started the program for it: the user handed it over.
  core::set_pending_vault_request("open", "\\\\srv\\s\\Plans.zqlock");
  EXPECT_TRUE(open_info("\\\\srv\\s\\Plans.zqlock").first);
  std::ignore = core::take_pending_vault_request();

  // The container is in the share and behind a device form of D:\Lib; neither is looked at.
  write(platform::join("\\\\srv\\s\\Lib", kId, "header.json"), "{}");
  for (const char* root :
       {"\\\\srv\\s\\Lib", "\\\\?\\UNC\\srv\\s\\Lib", "\\\\.\\D:\\Lib", "\\\\?\\D:\\Lib"}) {
    json info = plans;
    info["root"] = root;
    make_locked("D:\\Docs\\Elsewhere.zqlock", info);
    EXPECT_EQ(open_info("D:\\Docs\\Elsewhere.zqlock").second["exists"], false) << root;
  }
  json info = plans;
  info["root"] = "D:\\Lib";
  make_locked("D:\\Docs\\Here.zqlock", info);
  EXPECT_EQ(open_info("D:\\Docs\\Here.zqlock").second["exists"], true);
  app_shell::PickedPaths::global().clear();
}

}  // namespace
}  // namespace vault_management
