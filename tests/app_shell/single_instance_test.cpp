#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "app_shell/single_instance.h"
#include "platform/machine.h"
#include "test_support/test_machine.h"

namespace app_shell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test machine points TEMP at its own Windows folder, so name the host folder directly.
    dir = fs::path("/tmp") / ("bc-si-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    old_xdg = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", old_xdg.c_str(), 1);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string old_xdg;
  platform::TestMachine machine;
};

auto immediate = [](std::function<void()> f) { f(); };

// However long the runtime folder's path, far beyond what a socket address holds.
TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  const std::string deep = std::string(120, 'r') + "/" + std::string(120, 'u');
  for (const fs::path& runtime : {dir, dir / deep}) {
    SCOPED_TRACE(runtime.string());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto folder = runtime_folder();
    ASSERT_TRUE(folder) << folder.error();
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto sock = socket_path(*folder, "com.brindlecove.app");

    std::promise<InstanceRequest> got;
    auto first = SingleInstance::acquire(
        sock, {{"Brindlecove"}, "C:\\"}, [&](InstanceRequest r) { got.set_value(std::move(r)); },
        immediate);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->first, SingleInstance::Role::First);
    // The socket is the file in the runtime folder, guarded by the folder's permissions.
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    InstanceRequest second{{"Brindlecove", "--replace", "\"C:\\照片\"", ""}, "C:\\Users\\tester"};
    auto handed = SingleInstance::acquire(
        sock, second, [](InstanceRequest) { FAIL(); }, immediate);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(handed->first, SingleInstance::Role::HandedOver);
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto req = fut.get();
    EXPECT_EQ(req.args, second.args);
    EXPECT_EQ(req.cwd, second.cwd);

    // Once the first gives up, the next start is first again.
    first->second->release();
    auto again = SingleInstance::acquire(
        sock, second, [](InstanceRequest) {}, immediate);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, SingleInstance::Role::First);
  }
}

// A raw connection to the listener, as another start makes it.
int connect_to(const fs::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SingleInstanceTest, RequestWhoseAcknowledgmentCannotBeSentIsNotTaken) {
  auto folder = runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  auto sock = socket_path(*folder, "com.brindlecove.app");
  std::mutex mu;
  std::vector<InstanceRequest> got;
  std::promise<void> next_arrived;
  auto first = SingleInstance::acquire(
      sock, {{"Brindlecove"}, "C:\\"},
      [&](InstanceRequest r) {
        std::lock_guard l(mu);
        got.push_back(r);
        if (r.args.size() == 2 && r.args[1] == "next") next_arrived.set_value();
      },
      immediate);
  ASSERT_TRUE(first) << first.error();

  // The listener takes one connection after another: while it waits on a silent one, a start
  // sends its request and goes away before any answer could reach it.
  int silent = connect_to(sock);
  ASSERT_GE(silent, 0);
  int gone = connect_to(sock);
  ASSERT_GE(gone, 0);
  const std::string line = R"({"args":["Brindlecove","gone"],"cwd":"C:\\"})"
                           "\n";
  ASSERT_EQ(::send(gone, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
  ::close(gone);
  ::close(silent);

  auto handed = SingleInstance::acquire(
      sock, {{"Brindlecove", "next"}, "C:\\"}, [](InstanceRequest) { FAIL(); }, immediate);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(handed->first, SingleInstance::Role::HandedOver);
  auto fut = next_arrived.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard l(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"Brindlecove", "next"}));
}

TEST_F(SingleInstanceTest, StartReachingAQuittingInstanceKeepsItsRequestAndRunsItself) {
  auto folder = runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  auto sock = socket_path(*folder, "com.brindlecove.app");
  std::atomic<int> taken{0};
  auto first = SingleInstance::acquire(
      sock, {{"Brindlecove"}, "C:\\"}, [&](InstanceRequest) { ++taken; }, immediate);
  ASSERT_TRUE(first) << first.error();

  // The first is quitting: it still listens and holds the instance for a while, but takes no
  // request; the later start waits and is first once the quitting one is gone.
  first->second->stop_taking();
  auto later = std::async(std::launch::async, [&] {
    return SingleInstance::acquire(
        sock, {{"Brindlecove", "--vault-open", "C:\\x.lock"}, "C:\\"}, [](InstanceRequest) {},
        immediate);
  });
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  first->second->release();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto got = later.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->first, SingleInstance::Role::First);
  EXPECT_EQ(taken.load(), 0);
}

TEST_F(SingleInstanceTest, RuntimeFolderOpenToOthersIsRefused) {
  fs::create_directories(dir / "brindlecove");
  fs::permissions(dir / "brindlecove",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  EXPECT_FALSE(runtime_folder());
  fs::remove(dir / "brindlecove");
  fs::create_directory_symlink("/tmp", dir / "brindlecove");
  EXPECT_FALSE(runtime_folder()) << "a link in its place";
}

// Without XDG_RUNTIME_DIR the folder is in the user's own cache folder: a name another account
// made first in the shared temporary folder keeps nothing from starting.
TEST_F(SingleInstanceTest, WithoutRuntimeDirTheFolderIsTheUsersOwn) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"HOME", {}}, {"XDG_CACHE_HOME", {}}};
  for (auto& v : saved)
    if (const char* e = std::getenv(v.name)) v.value = e;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // What another account can make in the shared folder: not a folder of ours.
  const fs::path shared = fs::path("/tmp") / ("brindlecove-" + std::to_string(::getuid()));
  std::error_code ec;
  const bool planted = !fs::exists(fs::symlink_status(shared, ec)) && std::ofstream(shared).good();

  auto folder = runtime_folder();
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  auto cached = runtime_folder();
  if (planted) fs::remove(shared, ec);
  for (auto& v : saved) v.value ? ::setenv(v.name, v.value->c_str(), 1) : ::unsetenv(v.name);

  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "home" / ".cache" / "brindlecove-runtime");
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, dir / "cache" / "brindlecove-runtime");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, EachMachineHasItsOwnInstance) {
  auto a = socket_path("/run/x", "com.brindlecove.app");
  platform::TestMachine other;
  auto b = socket_path("/run/x", "com.brindlecove.app");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("/run/x"));
}

}  // namespace
}  // namespace app_shell
