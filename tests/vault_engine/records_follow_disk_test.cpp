// The user's records follow what stands on disk, in both directions, and only on the evidence of
// the library they kept (its volume and its own catalog), never on another disk's; a share that a
// record or a path names is never reached.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/journal_seal.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/unlock_folder.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine::test {
namespace {

class RecordsTest : public EngineTest {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";
  const std::string serial_e = fmt::format("{:08X}", kSerialE);
  const std::filesystem::path first_e = machine_.host('E');

  LockOutcome lock(const std::optional<KeyMaterial>& km = std::nullopt) {
    auto r = detail::lock_folder_with(folder, root, km ? "" : password, km, false, nullptr, nullptr,
                                      kCheapKdf);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : LockOutcome{};
  }
  std::string container(std::string_view id) const { return platform::join(root, id); }
  // The profile the lock command saves for a folder it locked.
  vault_store::VaultProfile saved_profile(const LockOutcome& o) {
    auto h = read_vault_header(read(platform::join(container(o.vault_id), kHeaderFile)));
    EXPECT_TRUE(h);
    vault_store::VaultProfile p = vault_store::default_vault_profile();
    p.id = o.vault_id;
    p.name = "Secret";
    p.original_path = folder;
    p.shell_path = shell;
    p.root = root;
    p.volume_serial = serial_e;
    p.created_at = 1'700'000'000;
    p.last_locked_at = 1'700'000'000;
    p.recovery_code = o.recovery_code;
    p.salt_p = h->salt_p;
    p.wrapped_dek_p = h->wrapped_dek_p;
    p.verifier_p = h->verifier_p;
    p.salt_r = h->salt_r;
    p.wrapped_dek_r = h->wrapped_dek_r;
    p.verifier_r = h->verifier_r;
    p.kdf_memory_kib = h->kdf_memory_kib;
    p.kdf_iterations = h->kdf_iterations;
    p.kdf_parallelism = h->kdf_parallelism;
    p.lock_counter = o.lock_counter;
    p.key_fingerprint = o.key_fingerprint;
    EXPECT_TRUE(vault_store::put_vault_profile(p));
    return p;
  }
  // The key material a re-lock from the list takes from the profile.
  KeyMaterial keys_of(const vault_store::VaultProfile& p, const std::array<uint8_t, 32>& dek) {
    return KeyMaterial{p.salt_p,         p.salt_r,         p.wrapped_dek_p,   p.verifier_p,
                       p.wrapped_dek_r,  p.verifier_r,     p.recovery_code,   dek,
                       p.kdf_memory_kib, p.kdf_iterations, p.kdf_parallelism, p.lock_counter};
  }
  std::array<uint8_t, 32> dek_of(std::string_view id) {
    auto d = detail::unwrap_dek_with_password_with(container(id), password, kCheapKdf);
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return d ? *d : std::array<uint8_t, 32>{};
  }
  static std::string state_of(std::string_view id) {
    auto p = vault_store::find_vault_entry(id);
    return p ? p->state : "<none>";
  }
  static bool cataloged(std::string_view id) {
    return vault_store::load_library_catalog().vaults.contains(std::string(id));
  }
  // The drive at E: from another host folder, with its own serial (0: none, as unplugged).
  void disk_at_e(const std::string& host_name, uint32_t serial) {
    if (host_name.empty()) {
      platform::set_drive({'E', {}, platform::DriveType::Fixed, "", 0, std::nullopt, std::nullopt});
      return;
    }
    std::filesystem::path host = machine_.root() / host_name;
    std::filesystem::create_directories(host);
    platform::set_drive(
        {'E', host, platform::DriveType::Fixed, "Lib", serial, std::nullopt, std::nullopt});
  }
  void first_disk_back() {
    platform::set_drive(
        {'E', first_e, platform::DriveType::Fixed, "Lib", kSerialE, std::nullopt, std::nullopt});
  }
};

// A re-lock from the list that finished on disk and was stopped before it saved its records: the
// lock file and the new container stand while the list says open. The next start records it as
// the re-lock would have, and only on its own evidence: a journal sealed for this user that says
// the lock finished, the profile's own key slots in the header, the user's own catalog record in
// the library the profile names, on the volume it was kept on.
enum class Spoil { Nothing, JournalUnsealed, OtherKeys, Imported, OtherVolume };

struct RelockCase {
  const char* name;
  Spoil spoil;
};

class RelockRecordsTest : public RecordsTest, public ::testing::WithParamInterface<RelockCase> {};

TEST_P(RelockRecordsTest, ARelockStoppedBeforeItsRecordsIsRecordedLockedOnItsOwnEvidence) {
  make_sample(folder, false);
  const Tree before = snapshot(folder);
  const LockOutcome first = lock();
  saved_profile(first);
  const auto dek = dek_of(first.vault_id);
  auto opened = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(opened) << opened.error();
  const vault_store::VaultProfile open = *vault_store::find_vault_entry(first.vault_id);
  ASSERT_EQ(open.state, "open");

  // The re-lock's disk work, and no records after it.
  const LockOutcome second = lock(keys_of(open, dek));
  const std::string id = second.vault_id;
  const std::string journal_path = platform::join(container(id), kJournalFile);
  switch (GetParam().spoil) {
    case Spoil::Nothing:
      break;
    case Spoil::JournalUnsealed:
      put(journal_path, journal_to_json(*read_journal(read(journal_path))));
      break;
    case Spoil::OtherKeys: {
      auto h = read_vault_header(read(platform::join(container(id), kHeaderFile)));
      h->salt_p = h->salt_r;
      put(platform::join(container(id), kHeaderFile), header_to_json(*h));
      break;
    }
    case Spoil::Imported:
      ASSERT_TRUE(
          vault_store::register_vault_in_library(root, id, "Secret", folder, serial_e, true));
      break;
    case Spoil::OtherVolume: {
      // The same files on another volume at the letter.
      disk_at_e("copy", 0x0BADF00D);
      std::filesystem::copy(first_e, machine_.root() / "copy",
                            std::filesystem::copy_options::recursive);
      break;
    }
  }

  std::vector<std::string> texts = recover_vault_journals();
  const std::string recorded = fmt::format(
      "{}: 文件夹 {} 已重新加密（上次加密未能更新记录），已把记录更正为已加密", id, folder);
  if (GetParam().spoil != Spoil::Nothing) {
    EXPECT_EQ(std::count(texts.begin(), texts.end(), recorded), 0);
    EXPECT_EQ(state_of(first.vault_id), "open");
    EXPECT_EQ(state_of(id), "<none>");
    return;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{id + ": 状态 locked 无需恢复", recorded}));
  auto profiles = vault_store::load_vault_profiles().vaults;
  ASSERT_EQ(profiles.size(), 1u);
  vault_store::VaultProfile expected = open;
  expected.id = id;
  expected.state = "locked";
  expected.lock_counter = second.lock_counter;
  expected.last_locked_at = profiles.begin()->second.last_locked_at;
  EXPECT_EQ(profiles.begin()->second, expected);
  EXPECT_EQ(second.lock_counter, 2u);
  EXPECT_EQ(second.key_fingerprint, open.key_fingerprint);

  // Settled; the folder opens from the list's record as from its lock file.
  EXPECT_EQ(recover_vault_journals(), std::vector<std::string>{id + ": 状态 locked 无需恢复"});
  auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_EQ(state_of(id), "open");
}

INSTANTIATE_TEST_SUITE_P(Evidence, RelockRecordsTest,
                         ::testing::Values(RelockCase{"own", Spoil::Nothing},
                                           RelockCase{"journal_unsealed", Spoil::JournalUnsealed},
                                           RelockCase{"other_keys", Spoil::OtherKeys},
                                           RelockCase{"imported", Spoil::Imported},
                                           RelockCase{"other_volume", Spoil::OtherVolume}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unlock that restored the folder and removed its lock file and container but could not save
// its records: the list says locked. The records are set right only while the library they kept
// stands as that same library (its volume serial, its own catalog), never on the evidence of
// another disk at its letter, a library brought from another volume, or one that is not there.
enum class Library { Same, Unplugged, OtherDisk, FromAnotherVolume, NoSerialKept };

struct LibraryCase {
  const char* name;
  Library library;
};

class LibraryIdentityTest : public RecordsTest,
                            public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryIdentityTest, OnlyTheKeptLibraryTellsThatAVaultIsOpen) {
  const Library library = GetParam().library;
  make_sample(folder, false);
  const LockOutcome o = lock();
  vault_store::VaultProfile p = saved_profile(o);
  if (library == Library::NoSerialKept) {
    p.volume_serial.clear();
    ASSERT_TRUE(vault_store::put_vault_profile(p));
    ASSERT_TRUE(vault_store::register_vault_in_library(root, o.vault_id, "Secret", folder, ""));
  }
  // The records as they were before the unlock, which could not save its own.
  const std::string profiles = read(vault_store::vault_profiles_path());
  const std::string catalog = read(vault_store::library_catalog_path());
  ASSERT_TRUE(detail::unlock_vault_with(shell, password, app_, kCheapKdf));
  put(vault_store::vault_profiles_path(), profiles);
  put(vault_store::library_catalog_path(), catalog);
  ASSERT_FALSE(there(container(o.vault_id)));

  switch (library) {
    case Library::Same:
    case Library::NoSerialKept:
      break;
    case Library::Unplugged:
      disk_at_e("", 0);
      break;
    case Library::OtherDisk:
      // Another disk takes the letter for a while, with a library folder and a folder of the
      // same name.
      disk_at_e("other", 0x0BADF00D);
      ASSERT_TRUE(platform::create_dir_all("E:\\BrindlecoveVaults"));
      ASSERT_TRUE(platform::create_dir_all("E:\\Secret"));
      break;
    case Library::FromAnotherVolume: {
      ASSERT_TRUE(platform::rename(root, "E:\\Away", false));
      vault_store::VaultCatalog theirs;
      theirs.version = 1;
      theirs.volume_serial = "0BADF00D";
      ASSERT_TRUE(platform::create_dir_all(root));
      ASSERT_TRUE(vault_store::save_vault_catalog(root, theirs));
      break;
    }
  }
  const std::vector<std::string> texts = recover_vault_journals();
  if (library == Library::Same) {
    EXPECT_EQ(texts, std::vector<std::string>{fmt::format(
                         "{}: 文件夹 {} 已解锁（上次解锁未能更新记录），已把记录更正为未加密",
                         o.vault_id, folder)});
    EXPECT_EQ(state_of(o.vault_id), "open");
    EXPECT_FALSE(cataloged(o.vault_id));
    return;
  }
  EXPECT_TRUE(texts.empty()) << texts.front();
  EXPECT_EQ(state_of(o.vault_id), "locked");
  EXPECT_TRUE(cataloged(o.vault_id));
  if (library == Library::OtherDisk || library == Library::Unplugged) {
    first_disk_back();
    EXPECT_TRUE(recover_vault_journals().size() == 1);
    EXPECT_EQ(state_of(o.vault_id), "open");
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryIdentityTest,
                         ::testing::Values(LibraryCase{"same", Library::Same},
                                           LibraryCase{"unplugged", Library::Unplugged},
                                           LibraryCase{"other_disk", Library::OtherDisk},
                                           LibraryCase{"from_another_volume",
                                                       Library::FromAnotherVolume},
                                           LibraryCase{"no_serial_kept", Library::NoSerialKept}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the profile saying open, a container is taken for what a finished unlock left only when
// its journal says an unlock was under way (or it has none left): a locked vault's only container
// stays, whatever folder of the same name stands where its lock file was.
TEST_F(RecordsTest, OnlyAnUnlocksJournalMakesALeftContainerOneToRemove) {
  for (const char* state : {"locked", "recovered", "unpacking"}) {
    SCOPED_TRACE(state);
    make_sample(folder, false);
    const LockOutcome o = lock();
    vault_store::VaultProfile p = saved_profile(o);
    p.state = "open";
    ASSERT_TRUE(vault_store::put_vault_profile(p));
    auto j = read_journal(read(platform::join(container(o.vault_id), kJournalFile)));
    ASSERT_TRUE(write_journal(container(o.vault_id), journal_with_state(*j, state)));
    // The lock file is gone and a folder of the same name stands.
    ASSERT_TRUE(platform::remove_file(shell));
    put(platform::join(folder, "new.txt"), "made since");

    const std::vector<std::string> texts = recover_vault_journals();
    if (std::string_view(state) == "unpacking") {
      EXPECT_EQ(texts, std::vector<std::string>{
                           fmt::format("{}: 上次解锁已完成，已删除它留下的加密容器 {}", o.vault_id,
                                       container(o.vault_id))});
      EXPECT_FALSE(there(container(o.vault_id)));
    } else {
      EXPECT_EQ(texts,
                std::vector<std::string>{fmt::format("{}: 状态 {} 无需恢复", o.vault_id, state)});
      EXPECT_TRUE(there(platform::join(container(o.vault_id), kPayloadFile)));
      EXPECT_TRUE(cataloged(o.vault_id));
    }
    EXPECT_EQ(read(platform::join(folder, "new.txt")), "made since");
    ASSERT_TRUE(platform::remove_dir_all(folder));
    ASSERT_TRUE(platform::remove_dir_all(root));
    ASSERT_TRUE(vault_store::unregister_vault(o.vault_id));
    ASSERT_TRUE(vault_store::remove_vault_profile(o.vault_id));
  }
}

// A folder on a share is refused by its path's form before anything looks it up: looking it up
// would connect to the server.
TEST_F(RecordsTest, ALockRefusesAShareBeforeReachingIt) {
  platform::set_share({"nas", "share", machine_.host('D') / "Shared"});
  put("D:\\Shared\\Docs\\a.txt", "the share's");
  for (const std::string path : {"\\\\nas\\share\\Docs", "\\\\?\\UNC\\nas\\share\\Docs"}) {
    auto r = detail::lock_folder_with(path, root, password, std::nullopt, false, nullptr, nullptr,
                                      kCheapKdf);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "不支持这种形式的文件夹路径，请使用带盘符的路径") << path;
  }
  EXPECT_EQ(platform::shares_reached(), std::vector<std::string>{});
  EXPECT_EQ(read("D:\\Shared\\Docs\\a.txt"), "the share's");
  EXPECT_FALSE(there("D:\\Shared\\Docs.zqlock"));
}

// Libraries on a share, named by the user's catalog, a profile or a drive's locator (which any
// account can write): the repair's walk and its record corrections never reach them.
TEST_F(RecordsTest, TheRepairNeverReachesAShareARecordNames) {
  platform::set_share({"nas", "share", machine_.host('D') / "Shared"});
  const std::string share_lib = "\\\\nas\\share\\Lib";
  const std::string id = "0123456789abcdef0123456789abcdef";
  vault_store::LibraryCatalog catalog;
  catalog.version = 1;
  catalog.roots = {share_lib, "\\\\?\\UNC\\nas\\share\\Lib2"};
  catalog.vaults[id] = {share_lib, serial_e, folder, "Secret", 1'700'000'000};
  ASSERT_TRUE(vault_store::save_library_catalog(catalog));
  vault_store::VaultProfile p = vault_store::default_vault_profile();
  p.id = id;
  p.original_path = folder;
  p.shell_path = shell;
  p.root = share_lib;
  p.volume_serial = serial_e;
  ASSERT_TRUE(vault_store::put_vault_profile(p));
  ASSERT_TRUE(platform::create_dir_all(folder));  // stands with no lock file, as if unlocked
  put("D:\\BrindlecoveVaults.locator", vault_store::library_locator_text({share_lib, 1, ""}));

  const std::vector<std::string> roots = OwnVaults::load().repair_roots();
  for (const auto& r : roots) EXPECT_TRUE(r.starts_with("C:\\")) << r;  // the default library
  EXPECT_TRUE(recover_vault_journals().empty());
  EXPECT_EQ(platform::shares_reached(), std::vector<std::string>{});
  EXPECT_EQ(state_of(id), "locked");
}

}  // namespace
}  // namespace vault_engine::test
