// Registry, DPAPI, errors and the clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/dpapi.h"
#include "platform/error.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "test_support.h"
#include "test_support/test_machine.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Copies the text's bytes as they stand, with no terminator: a UTF-8 literal gives its encoded
// bytes, and "" gives an empty vector.
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Errors, ChineseSystemTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {2, "系统找不到指定的文件。"},
      {3, "系统找不到指定的路径。"},
      {5, "拒绝访问。"},
      {13, "数据无效。"},
      {32, "另一个程序正在使用此文件，进程无法访问。"},
      {112, "磁盘空间不足。"},
      {145, "目录不是空的。"},
      {183, "当文件已存在时，无法创建该文件。"},
  };
  for (auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(OsError{code}.message(), text);
    // display() is the text of message() with the code added, so the two must agree for each code
    // in the table.
    EXPECT_EQ(OsError{code}.display(),
              std::string(text) + " (os error " + std::to_string(code) + ")");
  }
  EXPECT_EQ(OsError{5}.display(), "拒绝访问。 (os error 5)");
  // The numbers of errno are not Windows codes, so they have to be mapped and not passed on. On
  // Linux EACCES is 13, which read as a Windows code would give the "数据无效。" text from the table
  // above instead of access denied (5).
  EXPECT_EQ(win_error_from_errno(ENOENT), 2u);
  EXPECT_EQ(win_error_from_errno(EACCES), 5u);
  EXPECT_EQ(win_error_from_errno(ENOSPC), 112u);
  EXPECT_EQ(win_error_from_errno(ENOTEMPTY), 145u);
  EXPECT_EQ(win_error_from_errno(EEXIST), 183u);
  EXPECT_EQ(win_error_from_errno(EXDEV), 17u);
  // A code with no text still gives a message, one that names the failed lookup. 317 is the
  // Windows error for a message number that was not found.
  EXPECT_EQ(system_message(99999), "OS Error 99999 (FormatMessageW() returned error 317)");
}

// gtest builds a new fixture object for each test, so each starts on a TestMachine of its own and
// can reuse key names such as "K". The reg_ calls take no machine argument, yet the hive they
// write appears under m_.root().
class Registry : public ::testing::Test {
 protected:
  TestMachine m_;
};

TEST_F(Registry, ValuesKeepTheirTypesAcrossAReload) {
  // The values are picked to break a careless store: the qword is above 2^53, so a JSON number
  // held as a double would lose its low digits; the binary holds a zero byte; the list has an
  // empty string in its middle, which must not end it.
  const std::pair<const char*, RegValue> values[] = {
      {"Sz", RegValue::sz("文本 text")},
      {"Expand", RegValue::expand_sz("%SystemRoot%\\cursors\\a.cur")},
      {"Dword", RegValue::dword(0xFFFFFFFFu)},
      {"Qword", RegValue::qword(0x1122334455667788ull)},
      {"Binary", RegValue::bin({0x00, 0xFF, 0x10})},
      {"Multi", RegValue::multi_sz({"a", "", "c"})},
      {"", RegValue::sz("default value")},
  };
  for (auto& [name, v] : values)
    ASSERT_TRUE(reg_set(Hive::CurrentUser, "Software\\Brindlecove\\Test", name, v));
  reload_machine();  // as after a restart: everything comes from the hive file
  for (auto& [name, v] : values) {
    SCOPED_TRACE(name);
    // Read back with other letter case than the write used, since key lookup ignores case.
    auto got = reg_get(Hive::CurrentUser, "software\\BRINDLECOVE\\test", name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, v);
  }
  // The seven include the default value, whose name is the empty string.
  auto names = reg_value_names(Hive::CurrentUser, "Software\\Brindlecove\\Test");
  EXPECT_EQ(names->size(), 7u);
  // Beside the keys a fresh profile starts with.
  EXPECT_EQ(*reg_subkeys(Hive::CurrentUser, "Software"),
            (std::vector<std::string>{"Microsoft", "Brindlecove"}));
  for (const char* key : {"Control Panel\\Cursors", "Control Panel\\Desktop",
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Run"})
    EXPECT_TRUE(reg_key_exists(Hive::CurrentUser, key)) << key;
  EXPECT_TRUE(fs::exists(m_.root() / "registry" / "HKCU.json"));
}

// What a write reports, a read of the same names finds: a name that is no UTF-8 text is refused
// (as Windows refuses an invalid parameter) rather than stored under another spelling.
TEST_F(Registry, SetThenGetAgreeOnEveryName) {
  const struct {
    const char* what;
    std::string key, name;
    uint32_t set_error;  // 0: stored
  } cases[] = {
      {"plain", "Software\\N", "Arrow", 0},
      {"Chinese and an emoji", "Software\\N", "名称 \xF0\x9F\x98\x80", 0},
      {"the default value", "Software\\N", "", 0},
      {"a stray byte in the name", "Software\\N", "a\xFF", kErrorInvalidParameter},
      {"a cut-off character in the name", "Software\\N", "\xE5\x90", kErrorInvalidParameter},
      {"an encoded surrogate in the name", "Software\\N", "\xED\xA0\x80", kErrorInvalidParameter},
      {"a stray byte in the key", "Software\\\xC0\xAF", "v", kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text differs per case, so a read that found another case's value would not compare
    // equal.
    const RegValue v = RegValue::sz(std::string("for ") + c.what);
    auto set = reg_set(Hive::CurrentUser, c.key, c.name, v);
    auto got = reg_get(Hive::CurrentUser, c.key, c.name);
    if (c.set_error == 0) {
      ASSERT_TRUE(set);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, v);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().code, c.set_error);
      ASSERT_FALSE(got);
      // The refusal shows only in the write. Reading the same malformed name is an ordinary miss,
      // with the code for a value that does not exist.
      EXPECT_EQ(got.error().code, kErrorFileNotFound);
    }
  }
  // Nothing of a refused write lands, not even the names beside the bad one.
  auto many = reg_set_many(Hive::CurrentUser, "Software\\M",
                           {{"good", RegValue::dword(1)}, {"bad\x80", RegValue::dword(2)}});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().code, kErrorInvalidParameter);
  // "good" comes first in the batch and is valid alone, yet not even the key is created: the names
  // are checked before anything is stored.
  EXPECT_FALSE(reg_key_exists(Hive::CurrentUser, "Software\\M"));
  // Names come back in the order they were first stored, and the refused ones left no trace.
  EXPECT_EQ(*reg_value_names(Hive::CurrentUser, "Software\\N"),
            (std::vector<std::string>{"Arrow", "名称 \xF0\x9F\x98\x80", ""}));
}

TEST_F(Registry, MissingAndDeleted) {
  EXPECT_EQ(reg_get(Hive::CurrentUser, "Nope", "x").error().code, kErrorFileNotFound);
  // Creates the whole chain A, A\B and A\B\C; the checks on A further down rely on that.
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "A\\B\\C", "v", RegValue::dword(1)));
  EXPECT_EQ(reg_get(Hive::CurrentUser, "A\\B\\C", "w").error().code, kErrorFileNotFound);
  EXPECT_EQ(reg_get(Hive::LocalMachine, "A\\B\\C", "v").error().code, kErrorFileNotFound);
  // Stored as "v" and deleted as "V": value names ignore case as well. The second delete then
  // finds nothing and says so.
  ASSERT_TRUE(reg_delete_value(Hive::CurrentUser, "A\\B\\C", "V"));
  EXPECT_EQ(reg_delete_value(Hive::CurrentUser, "A\\B\\C", "v").error().code, kErrorFileNotFound);
  // Puts a subkey below C again, so that the tree delete has several levels to remove. It takes B
  // and all below it but leaves the parent A.
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "A\\B\\C\\D", "v", RegValue::sz("x")));
  ASSERT_TRUE(reg_delete_tree(Hive::CurrentUser, "a\\b"));
  EXPECT_FALSE(reg_key_exists(Hive::CurrentUser, "A\\B"));
  EXPECT_TRUE(reg_key_exists(Hive::CurrentUser, "A"));
  EXPECT_EQ(reg_delete_tree(Hive::CurrentUser, "A\\B").error().code, kErrorFileNotFound);
}

TEST_F(Registry, OverwriteKeepsStoredNameAndChangesType) {
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "K", "Arrow", RegValue::sz("a")));
  // "ARROW" hits the stored "Arrow": data and type are replaced, while the first spelling and its
  // place in the list stay.
  ASSERT_TRUE(reg_set_many(Hive::CurrentUser, "K",
                           {{"ARROW", RegValue::expand_sz("b")}, {"Hand", RegValue::sz("h")}}));
  EXPECT_EQ(*reg_value_names(Hive::CurrentUser, "K"), (std::vector<std::string>{"Arrow", "Hand"}));
  EXPECT_EQ(*reg_get(Hive::CurrentUser, "K", "arrow"), RegValue::expand_sz("b"));
}

TEST_F(Registry, ConcurrentProcessesLoseNoWrite) {
  constexpr int kChildren = 4, kEach = 10;
  std::vector<std::thread> threads;
  // Starts at -1 so that a child whose result never arrives cannot pass for exit code 0.
  std::vector<int> codes(kChildren, -1);
  for (int c = 0; c < kChildren; ++c)
    threads.emplace_back([&, c] {
      // Each thread only waits for one child process and writes its own slot of codes, which is
      // never resized, so no lock is needed. The slots are read after the joins.
      auto r = testing::run_child(
          {"reg-set-dword", "Software\\Race", "child" + std::to_string(c), std::to_string(kEach)});
      codes[c] = r.exit_code.value_or(-1);
    });
  for (int k = 0; k < kEach; ++k)  // this process writes at the same time
    ASSERT_TRUE(reg_set(Hive::CurrentUser, "Software\\Race", "parent_" + std::to_string(k),
                        RegValue::dword(k)));
  for (auto& t : threads) t.join();
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(codes[c], 0);
  auto names = reg_value_names(Hive::CurrentUser, "Software\\Race");
  ASSERT_TRUE(names);
  // Four children and this process write ten distinct names each, so 50 must remain. A writer that
  // saved a stale copy of the hive over another's would leave fewer.
  EXPECT_EQ(names->size(), size_t((kChildren + 1) * kEach));
  // The last value of the last child: c = 3, k = 9.
  EXPECT_EQ(*reg_get(Hive::CurrentUser, "Software\\Race", "child3_9"), RegValue::dword(9));
}

TEST_F(Registry, DamagedHiveIsSetAsideNotTrusted) {
  // No registry call has run yet in this test, so the folder is made by hand before the broken
  // file is placed.
  fs::create_directories(m_.root() / "registry");
  std::ofstream(m_.root() / "registry" / "HKCU.json") << "{not json";
  EXPECT_EQ(reg_get(Hive::CurrentUser, "K", "v").error().code, kErrorFileNotFound);
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "K", "v", RegValue::dword(1)));
  int aside = 0;
  for (auto& e : fs::directory_iterator(m_.root() / "registry"))
    aside += e.path().filename().string().starts_with("HKCU.json.damaged-");
  // Both the read and the write went through the hive, but the broken file is set aside just once.
  EXPECT_EQ(aside, 1);
}

TEST_F(Registry, AValueWithoutItsDataIsRefusedAndTheOthersRead) {
  fs::create_directories(m_.root() / "registry");
  // "Lost" has a member "adta" and no "data". The file is valid JSON, so the hive is kept and the
  // error stays with that one value.
  std::ofstream(m_.root() / "registry" / "HKCU.json")
      << R"({"values": [], "keys": {"K": {"values": [)"
         R"({"name": "Lost", "type": "REG_QWORD", "adta": 1},)"
         R"({"name": "Kept", "type": "REG_DWORD", "data": 7}], "keys": {}}}})";
  EXPECT_EQ(reg_get(Hive::CurrentUser, "K", "Lost").error().code, kErrorInvalidData);
  EXPECT_EQ(*reg_get(Hive::CurrentUser, "K", "Kept"), RegValue::dword(7));
}

class Dpapi : public ::testing::Test {
 protected:
  // The user name is given so that tests can switch to another user, or build a second machine
  // with the same name.
  TestMachine m_{{}, "alice"};
};

TEST_F(Dpapi, RoundTripWithAndWithoutEntropy) {
  auto entropy = bytes("harbinkelp-mossgate-quorin-zx-9");
  for (std::string_view secret : {std::string_view(""), std::string_view("密码 secret")}) {
    auto blob = crypt_protect(bytes(secret), entropy);
    ASSERT_TRUE(blob);
    // The secret must not appear in the blob as plain text. Searching for an empty string always
    // succeeds at position 0, hence the separate expectation for the empty secret.
    EXPECT_EQ(std::string(blob->begin(), blob->end()).find(std::string(secret)),
              secret.empty() ? 0 : std::string::npos);
    auto back = crypt_unprotect(*blob, entropy);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes(secret));
  }
  auto plain = crypt_protect(bytes("x"));
  EXPECT_EQ(*crypt_unprotect(*plain), bytes("x"));
  // Two blobs of the same data differ (fresh nonce).
  EXPECT_NE(*crypt_protect(bytes("x")), *plain);
  // The key file is named by the user's SID and exists once something has been protected. Masking
  // with perms::all leaves just the rwx bits to compare, which must be 0600.
  auto key = m_.root() / "dpapi" / (machine().user_sid + ".key");
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Dpapi, RefusesWithInvalidData) {
  auto entropy = bytes("ctx");
  auto blob = crypt_protect(bytes("secret"), entropy);
  ASSERT_TRUE(blob);
  EXPECT_EQ(crypt_unprotect(*blob, bytes("ctx2")).error().code, kErrorInvalidData);
  EXPECT_EQ(crypt_unprotect(*blob).error().code, kErrorInvalidData);
  // Flips one bit in a fresh copy for each position, so a change anywhere in the blob must end in
  // an error and not in altered data.
  for (size_t i = 0; i < blob->size(); ++i) {
    auto bad = *blob;
    bad[i] ^= 0x01;
    auto r = crypt_unprotect(bad, entropy);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error().code, kErrorInvalidData);
  }
  EXPECT_EQ(
      crypt_unprotect(std::vector<uint8_t>(blob->begin(), blob->end() - 1), entropy).error().code,
      kErrorInvalidData);
  EXPECT_EQ(crypt_unprotect(std::vector<uint8_t>{}).error().code, kErrorInvalidData);
}

TEST_F(Dpapi, AnotherUserOrMachineCannotOpen) {
  auto blob = crypt_protect(bytes("secret"));
  ASSERT_TRUE(blob);
  // Same machine and same blob, so only the user differs here; the block below keeps the user name
  // and changes the machine.
  m_.switch_user("bob");
  EXPECT_EQ(crypt_unprotect(*blob).error().code, kErrorInvalidData);
  {
    TestMachine other({}, "alice");  // same user name on another machine
    EXPECT_EQ(crypt_unprotect(*blob).error().code, kErrorInvalidData);
  }
}

TEST(ManualClockTest, SleepAdvancesAtOnceAndWakesWaiters) {
  ManualClock c(1'000);
  // The installed clock is a pointer to a local, so it has to be taken out with set_clock(nullptr)
  // before c goes out of scope.
  set_clock(&c);
  auto mono0 = clock().monotonic();
  clock().sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(clock().now_unix_ms(), 1'250);
  EXPECT_EQ(clock().monotonic() - mono0, std::chrono::milliseconds(250));
  // Works whichever thread runs first: 250 ms have passed already, and the steps of 2 s and 3 s
  // bring the total to 5250 ms, past the 5 s deadline. A waiter that starts late finds its
  // deadline already reached.
  std::thread waiter([&] { c.wait_until_monotonic(mono0 + std::chrono::seconds(5)); });
  c.advance(std::chrono::seconds(2));
  c.sleep_for(std::chrono::seconds(3));  // reaches the waiter's deadline
  waiter.join();
  // Moves the wall clock back to 5 ms; monotonic time is separate and keeps its 5250 ms.
  c.set_wall(5);
  EXPECT_EQ(c.now_unix_ms(), 5);
  EXPECT_GE(c.monotonic() - mono0, std::chrono::milliseconds(5250));  // never goes back
  set_clock(nullptr);
  EXPECT_GT(clock().now_unix_ms(), 1'600'000'000'000);
}

TEST(ManualClockTest, UnixTimeFollowsTheInstalledClockAndNeverGoesBelowZero) {
  ManualClock c;
  set_clock(&c);
  // Negative wall times are clamped to 0, and seconds are cut off, not rounded: 999 ms is still
  // second 0. The last row needs 64 bits for its milliseconds.
  struct Case {
    int64_t wall_ms, ms, secs;
  } cases[] = {
      {-5'000, 0, 0}, {-1, 0, 0},        {0, 0, 0},
      {999, 999, 0},  {1'000, 1'000, 1}, {1'700'000'000'123, 1'700'000'000'123, 1'700'000'000},
  };
  for (const auto& [wall, ms, secs] : cases) {
    c.set_wall(wall);
    EXPECT_EQ(unix_now_ms(), ms) << wall;
    EXPECT_EQ(unix_now_secs(), secs) << wall;
  }
  set_clock(nullptr);
}

}  // namespace
}  // namespace platform
