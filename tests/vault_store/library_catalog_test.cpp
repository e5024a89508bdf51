/*
 * Tests how vault records are saved, loaded and edited, and how libraries are found again on the
 * machine's drives. Registering a vault writes the catalog in the data folder and, for a library
 * other than the default one, the library's own catalog.json as well. Finding libraries combines
 * what the data folder's catalog lists with a scan of the fixed drives for library folders and
 * locator files. The fixture supplies the simulated drives, environment and clock, so tests
 * arrange files first and then compare exact text or whole records. The path and id checks at
 * SamePath and SafeVaultId need no fixture.
 */
#include "vault_store/library_catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/env.h"
#include "platform/fs.h"
#include "vault_store/storage_drives.h"
#include "vault_test_machine.h"

namespace vault_store {
namespace {

using platform::join;

class LibraryCatalogTest : public vault_test::VaultMachineTest {};

TEST_F(LibraryCatalogTest, DataFolderAndDefaultLibrary) {
  EXPECT_EQ(vault_data_dir(), "C:\\Users\\tester\\AppData\\Local\\com.brindlecove.app");
  EXPECT_EQ(default_library_dir(), vault_data_dir() + "\\vaults");
  EXPECT_EQ(library_catalog_path(), vault_data_dir() + "\\vault_catalog.json");
  // Empty and unset differ. An empty value still counts as the base folder, which leaves a
  // relative path, while an unset one falls back to the temporary folder.
  platform::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(vault_data_dir(), "com.brindlecove.app");
  platform::unset_env("LOCALAPPDATA");
  EXPECT_EQ(vault_data_dir(), join(platform::temp_dir(), "com.brindlecove.app"));
}

TEST_F(LibraryCatalogTest, MissingFileIsTheEmptyCatalog) {
  EXPECT_EQ(load_library_catalog(), LibraryCatalog{});
  EXPECT_EQ(load_vault_catalog("D:\\Lib"), VaultCatalog{});
}

// Compares the exact text as well as the reloaded record, so key order, two-space indentation,
// escaping and the absence of a final newline are all part of the format. A reload alone would not
// notice a change in any of these.
TEST_F(LibraryCatalogTest, LibraryCatalogRoundTripAndLayout) {
  LibraryCatalog c;
  c.version = 1;
  c.default_root = "D:\\Lib";
  c.roots = {"D:\\Lib", "E:\\库"};
  // The path holds a real tab between "a" and "b", which must be saved as the escape \t, while 库
  // is written unescaped. The negative time shows that createdAt is signed.
  c.vaults["ab"] = {"D:\\Lib", "0000001F", "C:\\a\tb", "a", -3};
  ASSERT_TRUE(save_library_catalog(c));
  EXPECT_EQ(load_library_catalog(), c);
  EXPECT_EQ(read(library_catalog_path()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"default_root\": \"D:\\\\Lib\",\n"
            "  \"roots\": [\n"
            "    \"D:\\\\Lib\",\n"
            "    \"E:\\\\库\"\n"
            "  ],\n"
            "  \"vaults\": {\n"
            "    \"ab\": {\n"
            "      \"root\": \"D:\\\\Lib\",\n"
            "      \"volumeSerial\": \"0000001F\",\n"
            "      \"originalPath\": \"C:\\\\a\\tb\",\n"
            "      \"name\": \"a\",\n"
            "      \"createdAt\": -3\n"
            "    }\n"
            "  }\n"
            "}");
  // Empty lists and maps stay on one line as [] and {}, and empty fields are still written out.
  ASSERT_TRUE(save_library_catalog(LibraryCatalog{}));
  EXPECT_EQ(
      read(library_catalog_path()),
      "{\n  \"version\": 0,\n  \"default_root\": \"\",\n  \"roots\": [],\n  \"vaults\": {}\n}");
}

// Loading reports no error: a text that cannot be read in full gives the same empty catalog as a
// missing file. One wrong type, a repeated field, text after the object, a byte order mark or
// invalid UTF-8 is enough, and no part read before the fault is kept.
TEST_F(LibraryCatalogTest, UnreadableCatalogsAreEmpty) {
  const char* cases[] = {
      R"({"default_root": null})",
      R"({"vaults": {"a": {"createdAt": 1.5}}})",
      R"({"vaults": {"a": {"root": 5}}})",
      R"({"vaults": {"a": {"root": "x", "root": "y"}}})",
      R"({"roots": ["a", 1]})",
      R"({"roots": "a"})",
      R"({"vaults": []})",
      R"({"version": -1})",
      R"({"version": 1, "version": 1})",
      R"({} {})",
      "\xEF\xBB\xBF{}",
      "{\"default_root\": \"\xFF\"}",
      "",
  };
  make_dir("D:\\Lib");
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write(library_catalog_path(), text);
    write("D:\\Lib\\catalog.json", text);
    EXPECT_EQ(load_library_catalog(), LibraryCatalog{});
    EXPECT_EQ(load_vault_catalog("D:\\Lib"), VaultCatalog{});
  }
}

// Unknown keys are skipped at both levels, and absent fields keep their defaults. A repeated vault
// id is accepted and the later record wins, unlike a repeated field name such as "version" or
// "root", which makes the catalog unreadable.
TEST_F(LibraryCatalogTest, LenientCatalogParts) {
  write(library_catalog_path(), R"({"version": 3, "extra": {"k": 1},
      "vaults": {"a": {"name": "one"}, "a": {"name": "two", "other": null}}})");
  LibraryCatalog c = load_library_catalog();
  EXPECT_EQ(c.version, 3u);
  ASSERT_EQ(c.vaults.size(), 1u);
  EXPECT_EQ(c.vaults.at("a").name, "two");
  EXPECT_EQ(c.vaults.at("a").createdAt, 0);
}

TEST_F(LibraryCatalogTest, RegisterIntoDefaultLibraryWritesOnlyTheLibraryCatalog) {
  // The wall clock is set in milliseconds and the record stores whole seconds: 1'234'567'890'999
  // becomes 1'234'567'890, with the 999 ms dropped rather than rounded up.
  clock_.set_wall(1'234'567'890'999);
  make_dir(default_library_dir());
  ASSERT_TRUE(
      register_vault_in_library(default_library_dir(), "ab12", "Docs", "D:\\Docs", "1C2D3E4F"));
  LibraryCatalog c = load_library_catalog();
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.roots, std::vector<std::string>{default_library_dir()});
  EXPECT_EQ(c.vaults.at("ab12"),
            (VaultRecord{default_library_dir(), "1C2D3E4F", "D:\\Docs", "Docs", 1'234'567'890}));
  // Vaults of the default library are recorded in the data folder only, so no second catalog may
  // appear beside them.
  EXPECT_FALSE(platform::exists(join(default_library_dir(), "catalog.json")));
}

// Registering edits the library's existing catalog instead of starting a new one: "keep" survives,
// the version goes from 0 to 1, and the serial passed in replaces the stored one.
TEST_F(LibraryCatalogTest, RegisterIntoLibraryWritesItsCatalogAndReplacesTheSerial) {
  make_dir("D:\\Lib");
  VaultCatalog old;
  old.volume_serial = "OLD";
  old.vaults["keep"] = {"D:\\Lib", "OLD", "x", "x", 1};
  ASSERT_TRUE(save_vault_catalog("D:\\Lib", old));
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "ab12", "Docs", "C:\\Docs", "D00D0001"));
  VaultCatalog own = load_vault_catalog("D:\\Lib");
  EXPECT_EQ(own.version, 1u);
  EXPECT_EQ(own.volume_serial, "D00D0001");
  EXPECT_EQ(own.vaults.size(), 2u);
  // Both catalogs must hold the same record, creation time included.
  EXPECT_EQ(own.vaults.at("ab12"), load_library_catalog().vaults.at("ab12"));
}

// The record is keyed by vault id, so the second call overwrites it. The root "d:\\lib" differs
// from the listed one only in letter case, so it adds no entry and the first spelling stays.
TEST_F(LibraryCatalogTest, RegisterTwiceReplacesTheRecordAndKeepsRoots) {
  make_dir("D:\\Lib");
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "ab12", "one", "C:\\one", "S"));
  ASSERT_TRUE(register_vault_in_library("d:\\lib", "ab12", "two", "C:\\two", "S"));
  LibraryCatalog c = load_library_catalog();
  EXPECT_EQ(c.roots, std::vector<std::string>{"D:\\Lib"});
  EXPECT_EQ(c.vaults.size(), 1u);
  EXPECT_EQ(c.vaults.at("ab12").name, "two");
}

TEST_F(LibraryCatalogTest, RegisterFailsWhenTheLibraryCatalogCannotBeSaved) {
  make_dir("D:\\Lib");
  make_dir(library_catalog_path());  // a folder in the catalog's place
  // When the data folder's catalog cannot be replaced, the call must fail without leaving an entry
  // in the library's own catalog, or the two would disagree.
  auto r = register_vault_in_library("D:\\Lib", "ab12", "one", "C:\\one", "S");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("保存保管库索引失败: ")) << r.error();
  EXPECT_FALSE(platform::exists("D:\\Lib\\catalog.json"));
}

TEST_F(LibraryCatalogTest, UnregisterRemovesFromEveryCatalog) {
  make_dir("D:\\Lib");
  make_dir("E:\\BrindlecoveVaults");
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "ab12", "one", "C:\\one", "S"));
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "cd34", "two", "C:\\two", "S"));
  // A drive library that also lists the id, found by the drive scan.
  VaultCatalog e;
  // Empty records are enough here, because removal goes by the id alone.
  e.vaults["ab12"] = {};
  e.vaults["ef56"] = {};
  ASSERT_TRUE(save_vault_catalog("E:\\BrindlecoveVaults", e));
  ASSERT_TRUE(unregister_vault("ab12"));
  EXPECT_EQ(load_library_catalog().vaults.count("ab12"), 0u);
  EXPECT_EQ(load_vault_catalog("D:\\Lib").vaults.count("ab12"), 0u);
  EXPECT_EQ(load_vault_catalog("D:\\Lib").vaults.count("cd34"), 1u);
  // The one entry left is "ef56": E: was never registered as a root, yet "ab12" is taken out of
  // its catalog too.
  EXPECT_EQ(load_vault_catalog("E:\\BrindlecoveVaults").vaults.size(), 1u);
}

// The data folder's catalog decides whether an id is known. "zz99" is listed by D:\Lib alone, so
// the call succeeds and its entry stays where it is.
TEST_F(LibraryCatalogTest, UnregisterOfUnknownIdWritesNothing) {
  make_dir("D:\\Lib");
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "ab12", "one", "C:\\one", "S"));
  VaultCatalog own = load_vault_catalog("D:\\Lib");
  own.vaults["zz99"] = {};
  ASSERT_TRUE(save_vault_catalog("D:\\Lib", own));
  std::string before_lib = read(library_catalog_path());
  std::string before_own = read("D:\\Lib\\catalog.json");
  ASSERT_TRUE(unregister_vault("zz99"));
  EXPECT_EQ(read(library_catalog_path()), before_lib);
  EXPECT_EQ(read("D:\\Lib\\catalog.json"), before_own);
}

// A missing folder is an error of the save. Creating it would bring a library into being at a path
// where none was prepared.
TEST_F(LibraryCatalogTest, SaveVaultCatalogCreatesNoFolder) {
  auto r = save_vault_catalog("D:\\Missing", VaultCatalog{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写盘上目录失败: ")) << r.error();
  EXPECT_FALSE(platform::exists("D:\\Missing"));
}

// A save writes catalog.json.tmp and then puts it in the catalog's place. The first case blocks
// the write with a folder of that name; the second lets the write through but blocks the
// replacement with a read-only target. The message differs by step, and the old content survives
// both.
TEST_F(LibraryCatalogTest, FailedSaveNamesItsStepAndKeepsTheOldCatalog) {
  make_dir("D:\\Lib");
  VaultCatalog old;
  old.vaults["ab12"] = {"D:\\Lib", "S", "C:\\one", "one", 7};
  ASSERT_TRUE(save_vault_catalog("D:\\Lib", old));
  const std::string before = read("D:\\Lib\\catalog.json");
  struct Case {
    const char* name;
    std::function<void()> arrange, undo;
    const char* message;
  } cases[] = {
      {"temporary name taken", [&] { make_dir("D:\\Lib\\catalog.json.tmp"); },
       [] { (void)platform::remove_dir("D:\\Lib\\catalog.json.tmp"); }, "写盘上目录失败: "},
      {"read-only catalog",
       [] {
         ASSERT_TRUE(platform::set_attributes("D:\\Lib\\catalog.json", platform::kAttrReadonly));
       },
       [] { (void)platform::set_attributes("D:\\Lib\\catalog.json", platform::kAttrNormal); },
       "保存盘上目录失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = save_vault_catalog("D:\\Lib", VaultCatalog{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    EXPECT_EQ(read("D:\\Lib\\catalog.json"), before);
    // The undo has to come before the next check, since the first case's folder itself occupies
    // the temporary name. In the read-only case the save must have removed its own temporary file.
    c.undo();
    EXPECT_FALSE(platform::exists("D:\\Lib\\catalog.json.tmp")) << "no temporary file is left";
  }
  // The same save goes through once the obstacles are gone, so the failures above came from the
  // arranged conditions.
  ASSERT_TRUE(save_vault_catalog("D:\\Lib", VaultCatalog{}));
  EXPECT_EQ(load_vault_catalog("D:\\Lib"), VaultCatalog{});
  EXPECT_FALSE(platform::exists("D:\\Lib\\catalog.json.tmp"));
}

// The null default_root makes the whole catalog load as empty, so registering would overwrite the
// "D:\\Precious" entry for good. The damaged text must therefore be kept under another name first.
TEST_F(LibraryCatalogTest, DamagedCatalogIsSetAsideBeforeItIsReplaced) {
  write(library_catalog_path(), R"({"default_root": null, "roots": ["D:\\Precious"]})");
  make_dir("D:\\Lib");
  ASSERT_TRUE(register_vault_in_library("D:\\Lib", "ab12", "one", "C:\\one", "S"));
  auto aside = files_starting(vault_data_dir(), "vault_catalog.json.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(read(join(vault_data_dir(), aside[0])).find("Precious"), std::string::npos);
}

// Entries are compared as text with only ASCII letter case ignored. A trailing separator makes a
// new entry, and Ä and ä count as different; the first spelling added is the one kept.
TEST_F(LibraryCatalogTest, AddLibraryRoot) {
  std::vector<std::string> roots;
  add_library_root(roots, "D:\\Lib");
  add_library_root(roots, "d:\\LIB");
  add_library_root(roots, "D:\\Lib\\");
  add_library_root(roots, "E:\\Ä");
  add_library_root(roots, "E:\\ä");
  EXPECT_EQ(roots, (std::vector<std::string>{"D:\\Lib", "D:\\Lib\\", "E:\\Ä", "E:\\ä"}));
}

// Paths are compared as text, without asking the file system. Drive letter case, slash direction,
// repeated or trailing separators and inner "." parts are ignored. Letter case in folder names
// still counts, ".." is not resolved, and a leading ".\\" or a "\\\\?\\" prefix makes a path
// different.
TEST(SamePath, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"D:\\Vaults", "d:/Vaults/", true},
      {"D:\\\\Vaults\\\\x", "D:\\Vaults\\x", true},
      {"D:\\a\\.\\b", "D:\\a\\b", true},
      {"D:\\", "D:\\.", true},
      {"D:\\", "D:\\\\", true},
      {"D:\\Vaults", "D:\\vaults", false},
      {"D:\\a\\..\\b", "D:\\b", false},
      {"D:\\", "D:", false},
      {"D:\\x", "E:\\x", false},
      {".\\a", "a", false},
      {"a\\.", "a", true},
      {"\\\\srv\\share\\x", "//srv/share/x/", true},
      {"\\\\?\\D:\\x", "D:\\x", false},
      {"\\\\?\\d:\\x", "\\\\?\\D:\\x", true},
  };
  for (auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SafeVaultId, Cases) {
  EXPECT_TRUE(is_safe_vault_id("0123456789abcdef0123456789ABCDEF"));
  for (const char* bad : {"", "..", "..\\x", "ab/cd", "abc g", "pending", "C:", "a\\b"})
    EXPECT_FALSE(is_safe_vault_id(bad)) << bad;
  // Every character is allowed here; 65 of them is refused for length alone.
  EXPECT_FALSE(is_safe_vault_id(std::string(65, 'a')));
  EXPECT_EQ(vault_container_dir("D:\\Lib", "ab12"), "D:\\Lib\\ab12");
  // An unsafe id gives no path at all, so a container folder cannot be built outside its library.
  EXPECT_FALSE(vault_container_dir("D:\\Lib", "..\\..\\Windows"));
}

TEST_F(LibraryCatalogTest, FixedDrivesOnlyInLetterOrder) {
  EXPECT_EQ(list_fixed_drives(), (std::vector<std::string>{"C:\\", "D:\\", "E:\\"}));
}

// The order is the default library, the catalog's roots as listed, the roots named by vault
// records, then the drive scan. Folders that do not exist, such as D:\Gone, are left out.
TEST_F(LibraryCatalogTest, LibraryRootsInOrderWithoutDuplicates) {
  make_dir(default_library_dir());
  make_dir("D:\\BrindlecoveVaults");
  make_dir("D:\\Chosen");
  make_dir("E:\\FromRecord");
  make_dir("E:\\Target");
  write("E:\\Target\\catalog.json", "{}");
  make_dir("F:\\BrindlecoveVaults");  // removable: not scanned
  LibraryCatalog c;
  // The second root is the folder the scan of D: also finds. It is listed once, in the spelling
  // met first.
  c.roots = {"D:\\Chosen", "d:\\BrindlecoveVaults\\", "D:\\Gone"};
  c.vaults["b"] = {"E:\\FromRecord", "", "", "", 0};
  c.vaults["a"] = {"D:\\Chosen", "", "", "", 0};
  ASSERT_TRUE(save_library_catalog(c));
  write("E:\\BrindlecoveVaults.locator", library_locator_text({"E:\\Target", 1, ""}));
  EXPECT_EQ(list_library_roots(),
            (std::vector<std::string>{default_library_dir(), "D:\\Chosen",
                                      "d:\\BrindlecoveVaults\\", "E:\\FromRecord", "E:\\Target"}));
  // Without the drive scan: what the catalog lists, not E:'s locator target.
  EXPECT_EQ(list_registered_library_roots(),
            (std::vector<std::string>{default_library_dir(), "D:\\Chosen",
                                      "d:\\BrindlecoveVaults\\", "E:\\FromRecord"}));
}

TEST_F(LibraryCatalogTest, LocatorTargetsAreFoundWithoutTheDataFolder) {
  make_dir("D:\\BrindlecoveVaults");
  make_dir("D:\\Elsewhere");
  // This locator has another version number and no volume serial, and is still followed.
  write("D:\\Elsewhere\\catalog.json", "{}");
  // A locator on E: pointing to a library on D: still adds it.
  write("E:\\BrindlecoveVaults.locator", R"({"path": "D:\\Elsewhere", "version": 7})");
  EXPECT_EQ(list_library_roots(),
            (std::vector<std::string>{"D:\\BrindlecoveVaults", "D:\\Elsewhere"}));
  // Nobody registered them: another account may have made and filled both.
  EXPECT_TRUE(list_registered_library_roots().empty());
}

TEST_F(LibraryCatalogTest, LocatorsThatArePassedOver) {
  make_dir("D:\\Plain");  // an ordinary folder: no library catalog
  make_dir("C:\\Lib");
  // C:\Lib is a real library, so the cases that name it fail only because of how the locator is
  // written.
  write("C:\\Lib\\catalog.json", "{}");
  const char* cases[] = {
      R"({"path": "D:\\Plain"})",  // not a library
      R"({"path": ""})",
      R"({"path": 5})",
      R"({"other": "C:\\Lib"})",
      R"(["C:\\Lib"])",
      R"({"path": "C:\\Lib"} x)",
      R"({"path": "Lib"})",  // relative
      "\xEF\xBB\xBF{\"path\": \"C:\\\\Lib\"}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write("D:\\BrindlecoveVaults.locator", text);
    EXPECT_TRUE(list_library_roots().empty());
  }
  // A repeated "path" key is tolerated here, although a repeated field makes a catalog unreadable.
  write("D:\\BrindlecoveVaults.locator", R"({"path": "C:\\Lib", "path": "C:\\Lib"})");
  EXPECT_EQ(list_library_roots(), std::vector<std::string>{"C:\\Lib"});
}

TEST_F(LibraryCatalogTest, LocatorFindsTheLibraryAfterTheDriveLetterChanged) {
  auto validated = validate_storage_root("E:\\MyVaults");
  ASSERT_TRUE(validated) << validated.error();
  // Validation returns the volume's serial, and registering stores it.
  ASSERT_TRUE(register_vault_in_library("E:\\MyVaults", "ab12", "x", "C:\\x", *validated));
  make_dir("E:\\MyVaults\\ab12");
  // The data folder is lost (system reinstalled) and the volume comes back as X:.
  ASSERT_TRUE(platform::remove_dir_all(vault_data_dir()));
  platform::DriveConfig moved = vault_test::vault_drives()[2];
  // Keeps the files of E: by sharing its host folder, so only the letter changes.
  moved.host_root = machine_.host('E');
  platform::DriveConfig gone;
  gone.letter = 'E';  // no host folder: the drive goes away
  platform::set_drive(gone);
  moved.letter = 'X';
  platform::set_drive(moved);

  auto roots = list_library_roots();
  // The locator was written with E:\MyVaults. Its serial matches the volume it now lies on, so the
  // path is followed under the current letter, X:.
  ASSERT_EQ(roots, std::vector<std::string>{"X:\\MyVaults"});
  EXPECT_EQ(load_vault_catalog(roots[0]).vaults.count("ab12"), 1u);

  // Another volume does not take over the locator: the serial must match.
  platform::DriveConfig other = moved;
  other.serial = 0x12345678;
  platform::set_drive(other);
  EXPECT_TRUE(list_library_roots().empty());
}

}  // namespace
}  // namespace vault_store
