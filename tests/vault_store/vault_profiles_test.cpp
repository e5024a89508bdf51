/*
 * Drives the vault profile store through its public calls and the JSON file behind it, on a
 * simulated machine. Some tests save with put_vault_profile and check the file's text or the
 * loaded set; others write the file by hand and check what loading makes of it. Listing, removal
 * and the path key are tested on top of that, because one folder can have several profiles under
 * different spellings of its path. The last two tests make a save fail or start from a damaged
 * file, and check what is left on disk.
 */
#include "vault_store/vault_profiles.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/dpapi.h"
#include "platform/fs.h"
#include "vault_store/library_catalog.h"
#include "vault_test_machine.h"

namespace vault_store {
namespace {

class VaultProfilesTest : public vault_test::VaultMachineTest {
 protected:
  // Name and root are fixed so that a test varies only the id, the path and the time. Two calls
  // with the same arguments give equal profiles, which lets a test build its expected value by
  // calling this again.
  static VaultProfile profile(std::string id, std::string path, int64_t locked_at,
                              std::string root = "D:\\Lib") {
    VaultProfile p;
    p.id = std::move(id);
    p.original_path = std::move(path);
    p.name = "文件夹";
    p.root = std::move(root);
    p.last_locked_at = locked_at;
    return p;
  }
  // Keeps the order of the list, so comparing with a vector checks sorting and the merging of
  // duplicates at once.
  static std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (auto& e : list_vault_profiles_json()) ids.push_back(e["id"]);
    return ids;
  }
  static nlohmann::json listed(std::string_view id) {
    for (auto& e : list_vault_profiles_json())
      if (e["id"] == id) return e;
    // An id that is not listed gives JSON null; indexing that with a key yields null again, so the
    // caller's comparison fails instead of the test crashing.
    return nullptr;
  }
};

TEST_F(VaultProfilesTest, WithoutFile) {
  EXPECT_EQ(vault_profile_list(), nlohmann::json::array());
  EXPECT_FALSE(find_vault_entry("abc"));
  auto r = vault_profile_remove("abc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "找不到该文件夹的档案");
  EXPECT_EQ(remove_vault_profiles_by_path("D:\\x", ""), 0u);
  // The list, the lookup and both removals above must not create the file as a side effect.
  EXPECT_FALSE(platform::exists(vault_profiles_path()));

  ASSERT_TRUE(put_vault_profile(profile("ab", "D:\\x", 1)));
  auto set = load_vault_profiles();
  EXPECT_EQ(set.version, 1u);
  ASSERT_EQ(set.vaults.size(), 1u);
  EXPECT_EQ(set.vaults.at("ab"), profile("ab", "D:\\x", 1));
}

TEST_F(VaultProfilesTest, EmptySetLayout) {
  ASSERT_TRUE(save_vault_profiles(Profiles{}));
  // Compared byte for byte: the empty map stays on one line and no newline follows the last brace.
  EXPECT_EQ(read(vault_profiles_path()), "{\n  \"version\": 1,\n  \"vaults\": {}\n}");
}

TEST_F(VaultProfilesTest, RoundTripWithProtectedRecoveryCode) {
  // The path mixes Chinese characters, backslashes and quotes to exercise escaping, and created_at
  // is negative to show that times are signed.
  VaultProfile p = profile("0123abcd", "D:\\照片\\\"q\"", 1'700'000'000, "E:\\Lib");
  p.shell_path = p.original_path + ".zqlock";
  p.volume_serial = "0000001F";
  p.created_at = -5;
  p.state = "open";
  p.password_mode = "unified";
  p.hide_lock = true;
  p.recovery_code = "ABCDE-FGHJK-MNPQR-STVWX-Y";
  p.salt_p = "s";
  p.kdf_memory_kib = 65536;
  p.kdf_iterations = 3;
  p.kdf_parallelism = 1;
  ASSERT_TRUE(put_vault_profile(p));

  std::string text = read(vault_profiles_path());
  EXPECT_EQ(text.find("ABCDE"), std::string::npos) << "recovery code stored in the clear";
  EXPECT_NE(text.find("\"original_path\": \"D:\\\\照片\\\\\\\"q\\\"\""), std::string::npos) << text;
  // Keys in the declared order, two-space layout.
  EXPECT_NE(text.find("{\n  \"version\": 1,\n  \"vaults\": {\n    \"0123abcd\": {\n"
                      "      \"id\": \"0123abcd\",\n      \"name\": "),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("\"kdf_iterations\""), text.find("\"kdf_parallelism\""));
  EXPECT_TRUE(text.ends_with("      \"kdf_parallelism\": 1\n    }\n  }\n}"));

  auto back = find_vault_entry("0123abcd");
  ASSERT_TRUE(back);
  // Compares the whole profile, recovery code included, so the protected form in the file must
  // open to the same text again.
  EXPECT_EQ(*back, p);
}

TEST_F(VaultProfilesTest, PlainCodeOfOlderFileIsListedAndProtectedOnNextSave) {
  // This file has no version key and holds the code as plain text; both must still load.
  write(vault_profiles_path(),
        R"({"vaults": {"aa": {"id": "aa", "recovery_code": "ABCDE-FGHJK-MNPQR-STVWX-Y"}}})");
  EXPECT_EQ(listed("aa")["recoveryCode"], "ABCDE-FGHJK-MNPQR-STVWX-Y");
  // Saving bb rewrites the whole file, and that is what turns the code of aa into its protected
  // form although aa itself was not changed.
  ASSERT_TRUE(put_vault_profile(profile("bb", "", 0)));
  EXPECT_EQ(read(vault_profiles_path()).find("ABCDE"), std::string::npos);
  EXPECT_EQ(find_vault_entry("aa")->recovery_code, "ABCDE-FGHJK-MNPQR-STVWX-Y");
}

TEST_F(VaultProfilesTest, CodeSealedElsewhereIsKeptThroughASave) {
  // A blob this user's key does not open (another machine's).
  std::vector<uint8_t> foreign(60, 0x5A);
  // 60 bytes are a multiple of 3, so the text is 80 characters without padding, and it holds no
  // character that JSON would escape. It can therefore be searched for as it stands.
  std::string sealed = common::base64_encode(foreign);
  write(vault_profiles_path(),
        R"({"vaults": {"aa": {"id": "aa", "recovery_code": ")" + sealed + R"("}}})");
  // The list shows a blank code for a blob that does not open. The save below must write back the
  // sealed text and not this blank, or the code would be lost for the user who can open it.
  EXPECT_EQ(listed("aa")["recoveryCode"], "");
  ASSERT_TRUE(put_vault_profile(profile("bb", "", 0)));
  EXPECT_NE(read(vault_profiles_path()).find(sealed), std::string::npos);
}

TEST_F(VaultProfilesTest, MalformedFilesReadAsEmpty) {
  const char* cases[] = {
      R"({"vaults": []})",
      R"({"vaults": {"a": {"hide_lock": null}}})",
      R"({"vaults": {"a": {"created_at": 1.5}}})",
      R"({"vaults": {"a": {"kdf_iterations": -1}}})",
      R"({"vaults": {"a": {"kdf_iterations": 4294967296}}})",
      R"({"vaults": {"a": {"created_at": 9223372036854775808}}})",
      R"({"vaults": {"a": {"name": "x", "name": "y"}}})",
      R"({"version": 1, "version": 1, "vaults": {}})",
      R"({"vaults": {"a": {"name": 5}}})",
      R"({"vaults": {}} [])",
      R"({"vaults": {"a": {"name": "\ud800"}}})",
      "{\"vaults\": {\"a\": {\"name\": \"\xC3\"}}}",
      R"("vaults")",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write(vault_profiles_path(), text);
    EXPECT_TRUE(load_vault_profiles().vaults.empty());
  }
}

TEST_F(VaultProfilesTest, LenientParts) {
  // What loading does accept: white space around the document, unknown keys with nested values,
  // and the same vault id twice, where the later entry wins. A key repeated inside one profile is
  // refused, as the malformed cases show. The number is the smallest int64_t, so it must not be
  // taken for an overflow.
  write(vault_profiles_path(), R"( {"extra": {"x": [1, {"y": null}]},
      "vaults": {"a": {"id": "a", "name": "first", "other": 1.5},
                 "a": {"id": "a", "name": "second", "created_at": -9223372036854775808}}} )");
  Profiles set = load_vault_profiles();
  EXPECT_EQ(set.version, 1u);
  ASSERT_EQ(set.vaults.size(), 1u);
  const VaultProfile& p = set.vaults.at("a");
  EXPECT_EQ(p.name, "second");
  EXPECT_EQ(p.created_at, INT64_MIN);
  // These three keys are not in the file, so the values come from the profile's defaults.
  EXPECT_EQ(p.state, "locked");
  EXPECT_EQ(p.password_mode, "independent");
  EXPECT_TRUE(p.password_set);
}

TEST_F(VaultProfilesTest, IdsAreCaseSensitiveAndRemoveTrimsOnlyTheArgument) {
  ASSERT_TRUE(put_vault_profile(profile("ABC", "D:\\one", 1)));
  ASSERT_TRUE(put_vault_profile(profile("abc", "D:\\two", 2)));
  EXPECT_EQ(load_vault_profiles().vaults.size(), 2u);
  // Lookup compares the id exactly as given, while removal below trims its argument first,
  // including the wide space U+3000.
  EXPECT_FALSE(find_vault_entry(" abc"));
  auto r = vault_profile_remove(" \tabc\u3000");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (nlohmann::json{{"removed", 1}, {"success", true}}));
  EXPECT_TRUE(find_vault_entry("ABC"));
  EXPECT_FALSE(find_vault_entry("abc"));

  // White space alone trims to nothing and gets its own message, different from the one for an id
  // that is not found.
  auto empty = vault_profile_remove(" \n ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "档案 id 不能为空");
}

TEST_F(VaultProfilesTest, OneFolderListedOnceAndRemovedTogether) {
  ASSERT_TRUE(put_vault_profile(profile("a1", "D:\\Photos", 10)));
  // Both spellings have the path key d:\photos. The list shows the one locked last, b2 with 20
  // over a1 with 10, yet removing the hidden a1 takes both, so the folder does not reappear under
  // its other profile.
  ASSERT_TRUE(put_vault_profile(profile("b2", " d:/photos ", 20)));
  ASSERT_TRUE(put_vault_profile(profile("c3", "D:\\Other", 5)));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b2", "c3"}));
  auto r = vault_profile_remove("a1");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["removed"], 2);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"c3"}));
}

TEST_F(VaultProfilesTest, BlankFolderRemovesOnlyItself) {
  // Blank paths share an empty key, but that does not make them one folder: both are listed, and
  // removing one leaves the other. Their times are equal, so the id decides the order.
  ASSERT_TRUE(put_vault_profile(profile("a1", "  ", 1)));
  ASSERT_TRUE(put_vault_profile(profile("b2", "", 1)));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a1", "b2"}));
  auto r = vault_profile_remove("a1");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["removed"], 1);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b2"}));
}

TEST_F(VaultProfilesTest, RemoveByPathKeepsTheGivenId) {
  ASSERT_TRUE(put_vault_profile(profile("old1", "D:\\X", 1)));
  ASSERT_TRUE(put_vault_profile(profile("old2", "d:\\x", 2)));
  ASSERT_TRUE(put_vault_profile(profile("new", "D:/X", 3)));
  // All three spellings have the same key; the id passed second is spared, so two of the three go.
  EXPECT_EQ(remove_vault_profiles_by_path("D:\\X", "new"), 2u);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new"}));
}

TEST_F(VaultProfilesTest, PathKey) {
  // Trimming covers the no-break space U+00A0 and lower-casing covers letters beyond ASCII, such
  // as Ä.
  EXPECT_EQ(path_key(" \tD:/Photos/Ä\u00A0"), "d:\\photos\\ä");
  EXPECT_EQ(path_key("D:\\a\\..\\b\\"), "d:\\a\\..\\b\\");
  EXPECT_EQ(path_key("\u2003 "), "");
}

TEST_F(VaultProfilesTest, ListOrderNewestFirstThenId) {
  ASSERT_TRUE(put_vault_profile(profile("c", "D:\\c", 5)));
  ASSERT_TRUE(put_vault_profile(profile("a", "D:\\a", 5)));
  ASSERT_TRUE(put_vault_profile(profile("z", "D:\\z", 0)));
  ASSERT_TRUE(put_vault_profile(profile("b", "D:\\b", 7)));
  // Time 7 comes first, the two with 5 follow by id, and 0 comes last.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"b", "a", "c", "z"}));
}

TEST_F(VaultProfilesTest, ListEntryFields) {
  make_dir("D:\\Lib\\0a0a\\header.json");  // a folder, not a file
  write("D:\\Lib\\0b0b\\header.json", "{}");
  make_dir("D:\\Plain");
  write("D:\\PlainFile", "x");
  // D:\Lib joined with the id ..\escape leads to exactly this file. It does exist, so the false
  // expected below can only come from refusing the id.
  write("D:\\escape\\header.json", "{}");
  ASSERT_TRUE(put_vault_profile(profile("0a0a", "D:\\Plain", 4, "d:\\Lib")));
  ASSERT_TRUE(put_vault_profile(profile("0b0b", "D:\\PlainFile", 3)));
  ASSERT_TRUE(put_vault_profile(profile("0c0c", "D:\\Gone", 2, "lib")));
  // An id from the file that would climb out of the library names no container.
  ASSERT_TRUE(put_vault_profile(profile("..\\escape", "D:\\Esc", 1, "D:\\Lib")));

  auto a = listed("0a0a");
  EXPECT_EQ(a["drive"], "D:\\");
  EXPECT_EQ(a["plainExists"], true);
  EXPECT_EQ(a["containerExists"], false);
  auto b = listed("0b0b");
  EXPECT_EQ(b["plainExists"], false);
  EXPECT_EQ(b["containerExists"], true);
  EXPECT_EQ(listed("0c0c")["drive"], "");
  EXPECT_EQ(listed("..\\escape")["containerExists"], false);

  // JSON objects iterate in sorted key order, so this pins the exact set of fields; adding one to
  // the answer means adding it here.
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"containerExists", "createdAt", "drive", "hideLock",
                                            "id", "lastLockedAt", "name", "originalPath",
                                            "passwordMode", "passwordSet", "plainExists",
                                            "recoveryCode", "root", "shellPath", "state"}));
}

TEST_F(VaultProfilesTest, RemoveUnregistersFromCatalogs) {
  make_dir("D:\\Lib");
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "0a0a", "x", "D:\\X", "S"));
  ASSERT_TRUE(put_vault_profile(profile("0a0a", "D:\\X", 1)));
  ASSERT_TRUE(vault_profile_remove("0a0a"));
  // Registration is recorded both in the library catalog and in the catalog inside D:\Lib, and
  // removing the profile must clear the two.
  EXPECT_TRUE(load_library_catalog().vaults.empty());
  EXPECT_TRUE(load_vault_catalog("D:\\Lib").vaults.empty());
}

// A removal whose save fails answers the failure; the store that could not be written still
// holds the vault, and the removal goes through once it can be written again.
TEST_F(VaultProfilesTest, RemoveThatCannotBeSavedIsReported) {
  // The two rows show the order of a removal. With the profile file read-only nothing changes, so
  // that save comes before the catalog is touched; with the catalog read-only the profile is
  // already gone when the failure is met.
  struct Case {
    const char* name;
    std::string file;  // made read-only for the first removal
    bool profile_kept, catalog_kept;
  } cases[] = {
      {"profiles", vault_profiles_path(), true, true},
      {"library catalog", library_catalog_path(), false, true},
  };
  make_dir("D:\\Lib");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each turn ends with both stores empty, so the vault is set up afresh here.
    ASSERT_TRUE(register_vault_in_library("D:\\Lib", "0a0a", "x", "D:\\X", "S"));
    ASSERT_TRUE(put_vault_profile(profile("0a0a", "D:\\X", 1)));
    ASSERT_TRUE(platform::set_attributes(c.file, platform::kAttrReadonly));
    auto r = vault_profile_remove("0a0a");
    EXPECT_FALSE(r);
    EXPECT_EQ(find_vault_entry("0a0a").has_value(), c.profile_kept);
    EXPECT_EQ(load_library_catalog().vaults.count("0a0a"), c.catalog_kept ? 1u : 0u);

    ASSERT_TRUE(platform::set_attributes(c.file, platform::kAttrNormal));
    // In the catalog case the profile is already gone, so the entry left in the catalog is cleared
    // directly by unregister_vault.
    if (c.profile_kept) {
      ASSERT_TRUE(vault_profile_remove("0a0a"));
    } else {
      ASSERT_TRUE(unregister_vault("0a0a"));
    }
    EXPECT_FALSE(find_vault_entry("0a0a"));
    EXPECT_TRUE(load_library_catalog().vaults.empty());
  }
}

TEST_F(VaultProfilesTest, DamagedFileIsSetAsideBeforeItIsReplaced) {
  write(vault_profiles_path(), R"({"vaults": {"a": {"hide_lock": null}}})");
  // Saving starts from an empty set because the file cannot be read, so the old bytes must first
  // move to a file of their own or they would be overwritten.
  ASSERT_TRUE(put_vault_profile(profile("b", "", 0)));
  auto aside = files_starting(vault_data_dir(), "vault_profiles.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(platform::join(vault_data_dir(), aside[0])),
            R"({"vaults": {"a": {"hide_lock": null}}})");
}

}  // namespace
}  // namespace vault_store
