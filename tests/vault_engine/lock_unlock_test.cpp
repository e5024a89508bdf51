#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/digest.h"
#include "common/text.h"
#include "engine_fixture.h"
#include "vault_engine/container_records.h"
#include "vault_engine/io_hints.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/unlock_folder.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine::test {
namespace {

struct Step {
  std::string phase;
  uint64_t done, total;
  bool operator==(const Step&) const = default;
};
void record_step(void* ctx, std::string_view phase, uint64_t done, uint64_t total) {
  static_cast<std::vector<Step>*>(ctx)->push_back({std::string(phase), done, total});
}

// Hands events on and, at the one that says the folder is back, runs `at_restored` once: what
// happens to the disk while the unlock finishes its work.
class RestoredHook : public app_shell::EventEmitter {
 public:
  RestoredHook(app_shell::EventEmitter& next, std::function<void()> at_restored)
      : next_(next), at_restored_(std::move(at_restored)) {}
  app_shell::ShellResult emit(std::string_view event, const nlohmann::json& payload) override {
    if (at_restored_ && event == "vault-progress" && payload.value("phase", "") == "还原完成")
      std::exchange(at_restored_, nullptr)();
    return next_.emit(event, payload);
  }
  app_shell::ShellResult emit_to(std::string_view label, std::string_view event,
                                 const nlohmann::json& payload) override {
    return next_.emit_to(label, event, payload);
  }

 private:
  app_shell::EventEmitter& next_;
  std::function<void()> at_restored_;
};

// The free bytes a drive reports and takes (none: the host's, unbounded).
void set_free_bytes(char letter, std::optional<uint64_t> free) {
  for (platform::DriveConfig d : platform::machine().drives) {
    if (d.letter != letter) continue;
    d.total_bytes = free ? std::optional<uint64_t>(500ull << 30) : std::nullopt;
    d.free_bytes = free;
    platform::set_drive(d);
  }
}

class LockUnlockTest : public EngineTest {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\Vaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";

  LockOutcome lock(const std::string& f, bool hide = false,
                   std::optional<KeyMaterial> km = std::nullopt,
                   std::vector<Step>* steps = nullptr) {
    auto r = detail::lock_folder_with(f, root, km ? "" : password, km, hide, steps,
                                      steps ? record_step : nullptr, kCheapKdf);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : LockOutcome{};
  }
  std::string container(const LockOutcome& o) { return platform::join(root, o.vault_id); }
  std::array<uint8_t, 32> dek_of(const LockOutcome& o) {
    auto d = detail::unwrap_dek_with_password_with(container(o), password, kCheapKdf);
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return d ? *d : std::array<uint8_t, 32>{};
  }
  VaultManifest manifest_of(const LockOutcome& o) {
    auto dek = dek_of(o);
    auto sealed = platform::read_file(platform::join(container(o), kManifestFile));
    auto plain = open_with_key(as_bytes(*sealed), dek);
    auto m = read_manifest(as_text(*plain));
    EXPECT_TRUE(m);
    return m ? *m : VaultManifest{};
  }
  VaultHeader header_of(const LockOutcome& o) {
    return *read_vault_header(read(platform::join(container(o), kHeaderFile)));
  }
  std::expected<UnlockOutcome, std::string> unlock(const std::string& pw) {
    return detail::unlock_vault_with(shell, pw, app_, kCheapKdf);
  }
  // The profile the lock command leaves for a locked folder.
  void put_profile(const LockOutcome& o) {
    vault_store::VaultProfile p = vault_store::default_vault_profile();
    p.id = o.vault_id;
    p.name = "Secret";
    p.original_path = folder;
    p.shell_path = shell;
    p.root = root;
    p.state = "locked";
    ASSERT_TRUE(vault_store::put_vault_profile(p));
  }
  std::string profile_state(const LockOutcome& o) {
    auto p = vault_store::find_vault_entry(o.vault_id);
    return p ? p->state : "<none>";
  }
};

TEST_F(LockUnlockTest, LockThenUnlockWithThePasswordGivesTheSameFolderBack) {
  make_sample(folder);
  Tree before = snapshot(folder);
  std::vector<Step> steps;
  LockOutcome o = lock(folder, false, std::nullopt, &steps);

  EXPECT_FALSE(there(folder));
  EXPECT_FALSE(there("D:\\Docs\\Secret.zqtmp"));
  EXPECT_FALSE(o.temp_left);
  EXPECT_FALSE(there(platform::join(root, "pending")));
  EXPECT_EQ(o.vault_id.size(), 32u);
  EXPECT_EQ(o.recovery_code.size(), 25u);
  EXPECT_EQ(o.file_count, 6u);
  EXPECT_EQ(o.dir_count, 3u);
  uint64_t total = 5 + 0 + 100'000 + (9 << 20) + 9 + 6;
  EXPECT_EQ(o.total_bytes, total);
  EXPECT_EQ(o.payload_bytes, total + 33 * 6);  // six chunks: big.bin has two
  EXPECT_EQ(platform::stat_entry(platform::join(container(o), kPayloadFile))->size,
            o.payload_bytes);

  std::vector<Step> expected = {{"正在统计文件", 0, 0},
                                {"正在准备密钥", 0, total},
                                {"正在加密文件", 0, total},
                                {"正在加密文件", total, total},
                                {"正在生成文件清单", total, total},
                                {"打包完成", total, total},
                                {"正在生成带锁入口", total, total},
                                {"加密完成", total, total}};
  EXPECT_EQ(steps, expected);

  VaultHeader h = header_of(o);
  EXPECT_EQ(h.vault_id, o.vault_id);
  EXPECT_EQ(h.original_path, folder);
  EXPECT_EQ(h.shell_path, shell);
  EXPECT_EQ(h.state, "packed");
  EXPECT_EQ(h.salt_p.size(), 24u);
  EXPECT_EQ(h.wrapped_dek_p.size(), 88u);
  EXPECT_EQ(h.verifier_r.size(), 60u);
  auto journal = read_journal(read(platform::join(container(o), kJournalFile)));
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->job.size(), 32u) << "the journal names the lock's job";
  journal->job.clear();
  EXPECT_EQ(*journal,
            (Journal{o.vault_id, "locked", folder, shell, "D:\\Docs\\Secret.zqtmp", false}));

  auto info = parse_shell_info(read(shell));
  ASSERT_TRUE(info);
  EXPECT_EQ(
      compact_json(*info),
      fmt::format(
          R"({{"id":"{}","lock_counter":1,"name":"Secret","original_path":"D:\\Docs\\Secret","root":"E:\\Vaults","v":2,"volume":"E00E0002"}})",
          o.vault_id));

  VaultManifest m = manifest_of(o);
  EXPECT_TRUE(m.chunked);
  EXPECT_EQ(m.vault_id, o.vault_id);
  EXPECT_EQ(m.lock_counter, 1u);
  EXPECT_EQ(o.lock_counter, 1u);
  EXPECT_EQ(m.files.size(), 6u);
  for (const auto& f : m.files)
    if (f.rel == "big.bin") {
      ASSERT_EQ(f.chunks.size(), 2u);
      EXPECT_EQ(f.chunks[0].plain_len, 8'388'608u);
      EXPECT_EQ(f.chunks[1].plain_len, 1u << 20);
      EXPECT_EQ(f.chunks[1].offset, f.chunks[0].offset + 8'388'641u);
    } else if (f.rel == "empty.bin") {
      EXPECT_TRUE(f.chunks.empty());
      EXPECT_EQ(f.sha256, common::sha256_hex(std::string_view()));
    }

  auto u = unlock(password);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(to_json(*u).dump(),
            R"({"backupPath":"","fileCount":6,"path":"D:\\Docs\\Secret","success":true})");
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(there(shell));
  EXPECT_FALSE(there(container(o)));
  EXPECT_EQ(
      platform::get_attributes(folder).value() & (platform::kAttrHidden | platform::kAttrSystem),
      0u);
  {
    auto keys = remembered_keys_lock();
    ASSERT_TRUE(keys.keys);
    EXPECT_TRUE(keys.keys->count(o.vault_id));
  }
  auto events = app_.emitted();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().event, "vault-progress");
  EXPECT_EQ(
      events.front().payload.dump(),
      R"({"done":0,"kind":"open","phase":"正在还原文件","total":)" + std::to_string(total) + "}");
  EXPECT_EQ(events[events.size() - 2].payload["phase"], "还原完成");
  EXPECT_EQ(events.back().event, "vault-changed");
  EXPECT_EQ(events.back().payload.dump(),
            fmt::format(R"({{"kind":"unlock","vaultId":"{}"}})", o.vault_id));

  // A second unlock of the same lock file finds nothing to read.
  auto again = unlock(password);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("读取外壳失败: ")) << again.error();
}

TEST_F(LockUnlockTest, UnlockWithTheRecoveryCode) {
  make_sample(folder);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  VaultHeader h = header_of(o);
  std::string code = strip_dashes(o.recovery_code);
  ASSERT_EQ(code.size(), 21u);
  auto kek = detail::derive_kek_with(
      as_bytes(code), *common::base64_decode(h.salt_r, common::Base64Policy::Records), kCheapKdf);
  auto dek = detail::unwrap_with_kek(*kek, h.verifier_r, h.wrapped_dek_r, "恢复码错误");
  ASSERT_TRUE(dek) << dek.error();
  auto u = unlock_container(shell, o.vault_id, container(o), *dek, app_);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(snapshot(folder), before);
}

TEST_F(LockUnlockTest, ContainerIsFoundByVolumeSerialAfterTheDriveLetterChanged) {
  make_sample(folder);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  ASSERT_TRUE(
      vault_store::register_vault_in_library(root, o.vault_id, "Secret", folder, "E00E0002"));
  // The library's drive comes back as F: with the same volume.
  auto host = machine_.host('E');
  platform::set_drive(
      {'F', host, platform::DriveType::Fixed, "Lib", kSerialE, std::nullopt, std::nullopt});
  platform::set_drive({'E', {}, platform::DriveType::Fixed, "", 0, std::nullopt, std::nullopt});
  auto info = parse_shell_info(read(shell));
  EXPECT_EQ(locate_container(o.vault_id, *info), "F:\\Vaults\\" + o.vault_id);
  auto u = unlock(password);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(vault_store::load_library_catalog().vaults.count(o.vault_id));
}

TEST_F(LockUnlockTest, WrongPasswordsCountTowardTheLockOut) {
  make_sample(folder);
  LockOutcome o = lock(folder);
  auto count = [] { return vault_store::failed_attempts_lock().state.count; };
  auto missing = detail::unlock_vault_with("D:\\nothing.zqlock", "x", app_, kCheapKdf);
  EXPECT_TRUE(missing.error().starts_with("读取外壳失败: "));
  EXPECT_EQ(count(), 0u);
  for (int k = 1; k <= 4; ++k) {
    auto r = unlock("wrong pass");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "解密失败：数据损坏或密钥错误");
    EXPECT_EQ(count(), uint32_t(k));
  }
  EXPECT_EQ(vault_store::lockout_remaining_secs(), 0u);
  EXPECT_FALSE(unlock("wrong pass"));
  EXPECT_GT(vault_store::lockout_remaining_secs(), 0u);
  EXPECT_TRUE(there(shell));
  EXPECT_TRUE(there(container(o)));
  // The right password ends the lock-out (the command refuses during it; the engine does not look).
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(vault_store::lockout_remaining_secs(), 0u);
}

TEST_F(LockUnlockTest, LinksAreLeftOutAndKeptInTheMovedAsideFolder) {
  put(platform::join(folder, "keep.txt"), "data");
  put("D:\\Elsewhere\\target.txt", "outside");
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", platform::join(folder, "junction"), true));
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere\\target.txt",
                                       platform::join(folder, "link.txt"), false));
  LockOutcome o = lock(folder);
  EXPECT_TRUE(o.temp_left);
  EXPECT_EQ(o.leftover_temp, "D:\\Docs\\Secret.zqtmp");
  EXPECT_EQ(o.file_count, 1u);
  Tree left = snapshot(o.leftover_temp, false);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count("junction") && left.count("link.txt"));
  EXPECT_EQ(read("D:\\Elsewhere\\target.txt"), "outside");
  VaultManifest m = manifest_of(o);
  std::sort(m.excluded.begin(), m.excluded.end());
  EXPECT_EQ(m.excluded, (std::vector<std::string>{"junction", "link.txt"}));
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(read(platform::join(folder, "keep.txt")), "data");
  EXPECT_FALSE(there(platform::join(folder, "junction")));
}

// A file changed after it was packed is not what the container holds: it stays, moved aside.
TEST_F(LockUnlockTest, AFileChangedDuringTheLockIsNotDeleted) {
  put(platform::join(folder, "stable.txt"), "stable");
  put(platform::join(folder, "busy.txt"), "first version");
  struct Ctx {
    std::string path;
    bool done = false;
  } ctx{platform::join(folder, "busy.txt")};
  auto touch = [](void* c, std::string_view phase, uint64_t, uint64_t) {
    auto* x = static_cast<Ctx*>(c);
    if (phase == "正在生成带锁入口" && !x->done) {
      x->done = true;
      (void)platform::write_file(x->path, "second, longer version");
    }
  };
  auto o =
      detail::lock_folder_with(folder, root, password, std::nullopt, false, &ctx, touch, kCheapKdf);
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->temp_left);
  EXPECT_EQ(read(o->leftover_temp + "\\busy.txt"), "second, longer version");
  EXPECT_FALSE(there(o->leftover_temp + "\\stable.txt"));
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(read(platform::join(folder, "busy.txt")), "first version");
}

TEST_F(LockUnlockTest, AFolderStandingAtTheTargetIsKeptAsABackup) {
  platform::ManualClock clock(1'700'000'000'000);
  platform::set_clock(&clock);
  make_sample(folder);
  LockOutcome o = lock(folder);
  put(platform::join(folder, "new.txt"), "made meanwhile");
  put("D:\\Docs\\Secret.zqbak-1700000000\\x", "taken");
  auto u = unlock(password);
  platform::set_clock(nullptr);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->backup_path, "D:\\Docs\\Secret.zqbak-1700000000-1");
  EXPECT_EQ(read("D:\\Docs\\Secret.zqbak-1700000000-1\\new.txt"), "made meanwhile");
  EXPECT_FALSE(there(platform::join(folder, "new.txt")));
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "hello");
}

TEST_F(LockUnlockTest, ADamagedContainerFailsAndLeavesEverythingToTryAgain) {
  make_sample(folder);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  std::string payload = platform::join(container(o), kPayloadFile);
  std::string good = read(payload);
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string flipped = good;
  flipped[100] ^= 1;
  std::vector<Case> cases = {{flipped, "解密失败：数据损坏或密钥错误"},
                             {good.substr(0, good.size() - 10), "加密容器越界："}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(payload, c.bytes));
    auto r = unlock(password);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    EXPECT_FALSE(there(folder));
    EXPECT_TRUE(there(shell));
    EXPECT_EQ(read_journal(read(platform::join(container(o), kJournalFile)))->state, "locked");
    auto listing = platform::list_dir("D:\\Docs");
    for (const auto& e : *listing) EXPECT_EQ(e.name.find("zqunpack"), std::string::npos);
  }
  ASSERT_TRUE(platform::write_file(payload, good));
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(snapshot(folder), before);
}

// Without its journal a crash halfway could not be repaired: an unlock that cannot write it
// restores nothing.
TEST_F(LockUnlockTest, AnUnlockThatCannotWriteItsJournalRestoresNothing) {
  make_sample(folder);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  const std::string journal = platform::join(container(o), kJournalFile);
  const std::string kept = read(journal);
  ASSERT_TRUE(platform::remove_file(journal));
  ASSERT_TRUE(platform::create_dir_all(journal));  // a folder in the journal's place

  auto r = unlock(password);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入解锁日志失败: ")) << r.error();
  EXPECT_FALSE(there(folder));
  EXPECT_TRUE(there(shell));
  EXPECT_TRUE(there(platform::join(container(o), kPayloadFile)));

  ASSERT_TRUE(platform::remove_dir(journal));
  ASSERT_TRUE(platform::write_file(journal, kept));
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(snapshot(folder), before);
}

TEST_F(LockUnlockTest, ManifestPathsThatLeaveTheFolderAreRefused) {
  put(platform::join(folder, "a.txt"), "a");
  LockOutcome o = lock(folder);
  auto dek = dek_of(o);
  for (std::string bad :
       {"..\\evil.txt", "C:\\evil.txt", "sub/../../evil.txt", "a:stream", "", "\\root.txt"}) {
    VaultManifest m = manifest_of(o);
    m.files[0].rel = bad;
    auto sealed = seal_with_key(as_bytes(manifest_to_json(m)), dek);
    ASSERT_TRUE(
        platform::write_file(platform::join(container(o), kManifestFile), as_text(*sealed)));
    auto r = unlock(password);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "文件清单中的路径非法：" + bad);
    EXPECT_FALSE(there("D:\\Docs\\evil.txt"));
    EXPECT_FALSE(there("C:\\evil.txt"));
    EXPECT_TRUE(there(shell));
  }
}

TEST_F(LockUnlockTest, ADuplicatePathInTheManifestIsRefused) {
  put(platform::join(folder, "a.txt"), "a");
  put(platform::join(folder, "b.txt"), "b");
  LockOutcome o = lock(folder);
  VaultManifest m = manifest_of(o);
  for (auto& f : m.files) f.rel = "A.TXT";
  m.files[0].rel = "a.txt";
  auto sealed = seal_with_key(as_bytes(manifest_to_json(m)), dek_of(o));
  ASSERT_TRUE(platform::write_file(platform::join(container(o), kManifestFile), as_text(*sealed)));
  auto r = unlock(password);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "文件清单中的路径重复：A.TXT");
}

TEST_F(LockUnlockTest, AnEmptyOrMalformedIdNeverReachesTheLibrary) {
  put(platform::join(root, "keep.txt"), "library content");
  for (std::string id : {"", "../x", "g1", "12 34"}) {
    nlohmann::json info{{"id", id}, {"root", root}, {"v", 2}};
    put(shell, compact_json(info));
    auto r = unlock(password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "外壳 id 非法") << id;
  }
  put(shell, R"({"id":5})");
  EXPECT_EQ(unlock(password).error(), "外壳缺少 id");
  EXPECT_EQ(read(platform::join(root, "keep.txt")), "library content");
  std::array<uint8_t, 32> key{};
  EXPECT_EQ(unlock_container(shell, "", root, key, app_).error(), "外壳 id 非法");
}

TEST_F(LockUnlockTest, ChecksBeforeAnythingIsWritten) {
  put(platform::join(folder, "a.txt"), "a");
  put("D:\\Docs\\file.txt", "x");
  struct Case {
    std::string folder, root, password, message;
  };
  std::vector<Case> cases = {
      {"D:\\Docs\\file.txt", root, password, "目标不是文件夹"},
      {folder, root, "1234567", "密码至少 8 位"},
      {folder, root, "1234567890123456", "密码最多 15 位"},
      {"D:\\", root, password, "无法定位文件夹的父目录"},
      {folder, "D:\\Docs\\Secret\\lib", password, "加密容器目录位于要加密的文件夹内部，无法继续"},
      {folder, folder, password, "加密容器目录位于要加密的文件夹内部，无法继续"},
  };
  // A drive's device spelling that climbs out of the drive names a share (here drive D itself,
  // so that a lock that went there would find the folder) or a pipe, as Windows reads it.
  platform::set_share({"srv", "s", machine_.host('D')});
  for (const char* climb :
       {"\\\\.\\D:\\..\\UNC\\srv\\s\\Docs\\Secret", "//./D:/Docs/../../UNC/srv/s/Docs/Secret",
        "\\\\.\\D:\\..\\PIPE\\Secret"})
    cases.push_back({climb, root, password, "不支持这种形式的文件夹路径，请使用带盘符的路径"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = detail::lock_folder_with(c.folder, c.root, c.password, std::nullopt, false, nullptr,
                                      nullptr, kCheapKdf);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_FALSE(there("D:\\Docs\\Secret\\lib\\pending"));
  put(shell, "x");
  EXPECT_EQ(detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr, nullptr,
                                     kCheapKdf)
                .error(),
            "该位置已存在加密外壳，请先处理");
  ASSERT_TRUE(platform::remove_file(shell));
  ASSERT_TRUE(platform::create_dir_all("D:\\Docs\\Secret.zqtmp"));
  EXPECT_EQ(detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr, nullptr,
                                     kCheapKdf)
                .error(),
            "存在上次加密残留的临时目录，请重启软件自动清理后再试");
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "a");
}

TEST_F(LockUnlockTest, NotEnoughFreeSpaceStopsBeforeAnythingIsRead) {
  ASSERT_TRUE(platform::create_dir_all(folder));
  auto big = platform::File::open(platform::join(folder, "sparse.bin"), platform::OpenMode::Write);
  ASSERT_TRUE(big);
  ASSERT_TRUE(big->set_len(1'048'576'000));
  big->close();
  uint64_t need = 1'048'576'000ull + 64 + 268'435'456;
  platform::set_drive({'D', machine_.host('D'), platform::DriveType::Fixed, "Data", kSerialD,
                       4'000'000'000ull, need - 1});
  auto r = detail::lock_folder_with(folder, "D:\\Vaults", password, std::nullopt, false, nullptr,
                                    nullptr, kCheapKdf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "磁盘空间不足：加密容器需要约 1.2 GB，D:\\ 盘只剩 1.2 "
            "GB。请先清理该盘或在设置里换一个磁盘再加密（原文件夹不会被改动）");
  EXPECT_TRUE(there(platform::join(folder, "sparse.bin")));
  EXPECT_FALSE(there("D:\\Vaults\\pending"));
}

// As a lock does: a target drive that cannot take the folder refuses the unlock before anything
// is written; the vault stays locked as it was. The unlock asks the folder's drive for what the
// folder takes, not for the lock's margin on the library's drive: a small folder unlocks on a
// small drive.
TEST_F(LockUnlockTest, AnUnlockChecksTheTargetDrivesFreeSpaceFirst) {
  make_sample(folder, false);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  const std::string journal = read(platform::join(container(o), kJournalFile));
  auto small_drive = [&](uint64_t free) {
    platform::set_drive({'D', machine_.host('D'), platform::DriveType::Fixed, "Data", kSerialD,
                         128ull << 20, free});
  };
  small_drive(512ull << 10);
  auto r = unlock(password);
  ASSERT_FALSE(r);
  // 100,020 bytes in 5 files and 3 folders, a cluster each, and the 1 MiB floor of the margin.
  EXPECT_EQ(r.error(),
            "磁盘空间不足：解锁还原需要约 1.1 MB，D:\\ 盘只剩 0.5 "
            "MB。请先清理该盘再解锁（加密容器不会被改动）");
  EXPECT_TRUE(there(shell));
  EXPECT_FALSE(there(folder));
  EXPECT_EQ(read(platform::join(container(o), kJournalFile)), journal);
  EXPECT_EQ(platform::list_dir("D:\\Docs")->size(), 1u);  // the lock file alone
  EXPECT_EQ(vault_store::failed_attempts_lock().state.count, 0u);

  small_drive(100ull << 20);
  auto u = unlock(password);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(snapshot(folder), before);

  // From 1 GiB up the amounts are told in GB.
  small_drive(1ull << 30);
  EXPECT_EQ(short_of_space("D:\\Docs", 3ull << 29, SpaceFor::Unlock),
            "磁盘空间不足：解锁还原需要约 1.5 GB，D:\\ 盘只剩 1.0 "
            "GB。请先清理该盘再解锁（加密容器不会被改动）");
}

TEST(IoHints, TheLockKeepsItsMarginAndTheUnlockAsksInProportion) {
  constexpr uint64_t kMiB = 1ull << 20;
  // The lock: the folder, 64 bytes a file and 256 MiB on the library's drive.
  EXPECT_EQ(room_needed(400'000, 10), 400'000 + 640 + 256 * kMiB);
  EXPECT_EQ(room_needed(UINT64_MAX - 10, 1), UINT64_MAX);
  // The unlock: the folder, a 4 KiB cluster an entry, 1/32 of that but at least 1 MiB.
  EXPECT_EQ(restore_room_needed(400'000, 10, 2), 400'000 + 12 * 4096 + kMiB);
  const uint64_t written = (64ull << 30) + 1010 * 4096;
  EXPECT_EQ(restore_room_needed(64ull << 30, 1000, 10), written + written / 32);
  EXPECT_EQ(restore_room_needed(UINT64_MAX - 10, 1, 1), UINT64_MAX);
  EXPECT_EQ(restore_room_needed(0, UINT64_MAX, 0), UINT64_MAX);
}

// A full disk is helped by room alone: its hint says so and nothing of sync or programs.
TEST(IoHints, EachErrorGetsTheHintThatFitsIt) {
  const std::string common =
      "常见原因：百度网盘 / OneDrive 等网盘正在同步，或文件还是「仅联机」的云端占位符；WPS / "
      "Office / Adobe / 杀毒软件 / 解压工具 / "
      "资源管理器预览正在使用该文件。请先暂停同步、确认文件已下载到本地、关闭相关程序后重试";
  const std::pair<std::optional<uint32_t>, std::string> cases[] = {
      {112, "磁盘剩余空间不足。请先清理该盘、腾出足够的空间后重试"},
      {32, "文件正被其它程序占用或锁定。" + common},
      {5, "没有访问权限（只读 / 系统属性 / 权限不足，或被高权限程序独占）。" + common},
      {3, "遍历过程中文件被移动、重命名或删除。" + common},
      {87, common},
      {std::nullopt, common},
  };
  for (const auto& [code, hint] : cases) {
    std::optional<platform::OsError> e;
    if (code) e = platform::OsError{*code};
    EXPECT_EQ(io_error_hint(e), hint) << (code ? *code : 0);
  }
}

// The library was renamed while the folder was restored: the unlock cannot retire the container
// and its journal, says so with the folder back, and the next start that finds the library
// where it was retires them without touching the folder.
TEST_F(LockUnlockTest, ALibraryRenamedDuringTheRestoreIsToldAndFinishedAtTheNextStart) {
  make_sample(folder, false);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  put_profile(o);
  const std::string renamed = "E:\\Vaults2";
  RestoredHook hook(app_, [&] { ASSERT_TRUE(platform::rename(root, renamed, false)); });
  auto u = detail::unlock_vault_with(shell, password, hook, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->warning,
            fmt::format("文件夹已还原到 {}，但未能清理加密容器 {}：解锁期间保管库文件夹被移动或"
                        "改名，容器留在了新位置，请把保管库改回原名，或在密码箱设置里用「找回"
                        "已有加密文件夹」登记它的新位置。下次启动时会自动完成清理",
                        folder, container(o)));
  EXPECT_EQ(to_json(*u)["warning"], u->warning);
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(there(shell));
  EXPECT_EQ(profile_state(o), "open");

  ASSERT_TRUE(platform::rename(renamed, root, false));
  EXPECT_EQ(recover_vault_journals(),
            std::vector<std::string>{fmt::format("{}: 上次解锁已完成，已删除它留下的加密容器 {}",
                                                 o.vault_id, container(o))});
  EXPECT_FALSE(there(container(o)));
  EXPECT_FALSE(there(shell));
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_TRUE(recover_vault_journals().empty());
}

// The system drive fills while the folder is restored: the unlock cannot record that the vault is
// open and says so; the next start sets the records right from the folder that stands open with
// no lock file and no container left.
TEST_F(LockUnlockTest, AFullSystemDriveDuringTheUnlockIsToldAndTheRecordsAreSetRightLater) {
  make_sample(folder, false);
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  put_profile(o);
  RestoredHook hook(app_, [&] { set_free_bytes('C', 0); });
  auto u = detail::unlock_vault_with(shell, password, hook, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  EXPECT_TRUE(
      u->warning.starts_with(fmt::format("文件夹已还原到 {}，但未能更新保管库记录（", folder)))
      << u->warning;
  EXPECT_NE(u->warning.find("磁盘空间不足"), std::string::npos) << u->warning;
  EXPECT_TRUE(u->warning.ends_with("），列表里可能仍显示为已加密。下次启动时会自动完成清理"))
      << u->warning;
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_FALSE(there(shell));
  EXPECT_FALSE(there(container(o)));
  EXPECT_EQ(profile_state(o), "locked");
  EXPECT_TRUE(vault_store::load_library_catalog().vaults.count(o.vault_id));

  set_free_bytes('C', std::nullopt);
  // While the library is not where the records kept it, it may still hold the vault.
  ASSERT_TRUE(platform::rename(root, "E:\\Away", false));
  EXPECT_TRUE(recover_vault_journals().empty());
  EXPECT_EQ(profile_state(o), "locked");
  ASSERT_TRUE(platform::rename("E:\\Away", root, false));
  EXPECT_EQ(recover_vault_journals(),
            std::vector<std::string>{
                fmt::format("{}: 文件夹 {} 已解锁（上次解锁未能更新记录），已把记录更正为未加密",
                            o.vault_id, folder)});
  EXPECT_EQ(profile_state(o), "open");
  EXPECT_FALSE(vault_store::load_library_catalog().vaults.count(o.vault_id));
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_TRUE(recover_vault_journals().empty());
}

// A library moved or renamed since the lock: the unlock names where it was and how to find it.
TEST_F(LockUnlockTest, AMovedLibraryIsNamedWithTheWayToFindItAgain) {
  make_sample(folder, false);
  LockOutcome o = lock(folder);
  ASSERT_TRUE(platform::rename(root, "E:\\Moved", false));
  auto r = unlock(password);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "找不到这个文件夹的加密容器：它所在的保管库不在原来的位置（E:\\Vaults），可能被移动"
            "或改名了。请在密码箱设置的「找回已有加密文件夹」里点「选择文件夹…」，选中保管库现在的"
            "文件夹，再解锁");
  EXPECT_TRUE(there(shell));
}

TEST_F(LockUnlockTest, ARelockReusesTheKeysAndTheRecoveryCode) {
  make_sample(folder);
  LockOutcome first = lock(folder);
  VaultHeader h1 = header_of(first);
  auto dek = dek_of(first);
  ASSERT_TRUE(unlock(password));
  KeyMaterial km{h1.salt_p,         h1.salt_r,         h1.wrapped_dek_p,    h1.verifier_p,
                 h1.wrapped_dek_r,  h1.verifier_r,     first.recovery_code, dek,
                 h1.kdf_memory_kib, h1.kdf_iterations, h1.kdf_parallelism,  first.lock_counter};
  LockOutcome second = lock(folder, true, km);
  EXPECT_NE(second.vault_id, first.vault_id);
  // The re-lock counts on from the keys' container, in the seal and in the lock file.
  EXPECT_EQ(second.lock_counter, 2u);
  EXPECT_EQ(manifest_of(second).lock_counter, 2u);
  EXPECT_EQ(shell_info_lock_counter(*parse_shell_info(read(shell))), 2u);
  EXPECT_EQ(second.recovery_code, first.recovery_code);
  VaultHeader h2 = header_of(second);
  EXPECT_EQ(std::tie(h2.salt_p, h2.salt_r, h2.wrapped_dek_p, h2.verifier_p, h2.wrapped_dek_r,
                     h2.verifier_r),
            std::tie(h1.salt_p, h1.salt_r, h1.wrapped_dek_p, h1.verifier_p, h1.wrapped_dek_r,
                     h1.verifier_r));
  auto info = parse_shell_info(read(shell));
  EXPECT_TRUE(compact_json(*info).starts_with(R"({"hideLock":true,"id":)"));
  ASSERT_TRUE(unlock(password));
  // Bad key material stops the re-lock before anything is written.
  km.verifier_r = "abc";
  auto bad = detail::lock_folder_with(folder, root, "", km, false, nullptr, nullptr, kCheapKdf);
  EXPECT_EQ(bad.error(), "base64 长度错误");
  EXPECT_TRUE(there(folder));
}

TEST_F(LockUnlockTest, AnEmptyFolderAndA20MiBFile) {
  ASSERT_TRUE(platform::create_dir_all(folder));
  LockOutcome o = lock(folder);
  EXPECT_EQ(o.file_count, 0u);
  EXPECT_EQ(platform::stat_entry(platform::join(container(o), kPayloadFile))->size, 0u);
  VaultManifest m = manifest_of(o);
  EXPECT_TRUE(m.dirs.empty() && m.files.empty() && m.excluded.empty());
  ASSERT_TRUE(unlock(password));
  EXPECT_TRUE(snapshot(folder).empty());

  put(platform::join(folder, "twenty.bin"), pattern(20 << 20, 3));
  o = lock(folder);
  m = manifest_of(o);
  ASSERT_EQ(m.files[0].chunks.size(), 3u);
  std::vector<uint64_t> offsets, plain;
  for (const auto& c : m.files[0].chunks) {
    offsets.push_back(c.offset);
    plain.push_back(c.plain_len);
  }
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 8'388'641, 16'777'282}));
  EXPECT_EQ(plain, (std::vector<uint64_t>{8'388'608, 8'388'608, 4'194'304}));
  EXPECT_EQ(o.payload_bytes, 20'971'619u);
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(read(platform::join(folder, "twenty.bin")), pattern(20 << 20, 3));
}

// Whole chunks and the odd tails of large files are written by different routes: every mix
// must come back byte for byte.
TEST_F(LockUnlockTest, LargeFilesComeBackWholeWhateverTheirTails) {
  const std::vector<std::pair<std::string, size_t>> files = {
      {"whole_then_tail.bin", (17u << 20) + 5},  // two whole chunks, then 1 MiB + 5 bytes
      {"one_mib.bin", 1u << 20},                 // one whole chunk
      {"just_under.bin", (1u << 20) - 1},        // never whole
      {"page_short.bin", (9u << 20) + 4095},     // a whole chunk, then a tail one byte short
  };
  for (size_t k = 0; k < files.size(); ++k)
    put(platform::join(folder, files[k].first), pattern(files[k].second, uint32_t(k + 1)));
  lock(folder);
  ASSERT_TRUE(unlock(password));
  for (size_t k = 0; k < files.size(); ++k)
    EXPECT_EQ(read(platform::join(folder, files[k].first)),
              pattern(files[k].second, uint32_t(k + 1)))
        << files[k].first;
}

// Pages of the file in the system's file cache (written out first, so that they can leave it).
size_t cached_pages(const std::filesystem::path& host, bool write_out = false) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  if (write_out) (void)::fsync(fd);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return SIZE_MAX;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size_t(size) + page - 1) / page);
  size_t n = ::mincore(map, size_t(size), in.data()) == 0 ? 0 : SIZE_MAX;
  for (unsigned char c : in) n += c & 1;
  ::munmap(map, size_t(size));
  return n;
}

// A large file is read once and deleted after the lock: its pages leave the file cache as they
// are read, rather than crowding out other files and all being freed by the deletion at the end.
TEST_F(LockUnlockTest, ALargeFileLeavesTheFileCacheAsItIsPacked) {
  const std::string big = platform::join(folder, "big.bin");
  const std::string small = platform::join(folder, "small.txt");
  put(big, pattern(20 << 20, 5));
  put(small, "a small file stays cached");
  auto host_big = platform::to_host(big);
  auto host_small = platform::to_host(small);
  ASSERT_TRUE(host_big && host_small);
  ASSERT_GT(cached_pages(*host_small, true), 0u);
  const size_t before = cached_pages(*host_big, true);
  if (before == 0 || before == SIZE_MAX) GTEST_SKIP() << "this file system shows no file cache";

  auto packed = detail::pack_container_with(folder, platform::join(root, "staging"), password,
                                            std::nullopt, nullptr, nullptr, kCheapKdf);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->manifest.files.size(), 2u);
  EXPECT_EQ(cached_pages(*host_big), 0u);
  EXPECT_GT(cached_pages(*host_small), 0u);  // small files are left as they are
}

// Small files are read, opened and written in runs of neighbours in the payload: files at and
// past the size a run takes, runs cut by empty and large files and by folders, come back byte for
// byte; a damaged file inside a run fails the whole restore and leaves everything as it was.
TEST_F(LockUnlockTest, SmallFilesComeBackInRunsAndADamagedOneStopsTheRestore) {
  const size_t run_max = 64 * 1024 - 33;  // sealed, exactly the largest file a run takes
  const std::vector<size_t> sizes = {1,      10'240,  run_max, run_max + 1, 0,
                                     10'240, 300'000, 7,       run_max,     10'240};
  for (int round = 0; round < 12; ++round)
    for (size_t k = 0; k < sizes.size(); ++k)
      put(platform::join(folder, fmt::format("d{}\\f{:02}.bin", round % 3, round * 10 + int(k))),
          pattern(sizes[k], unsigned(round * 10 + k + 1)));
  Tree before = snapshot(folder);
  LockOutcome o = lock(folder);
  VaultManifest m = manifest_of(o);
  // A byte inside a small file in the middle of the payload.
  const FileEntry* victim = nullptr;
  for (const auto& f : m.files)
    if (f.rel.ends_with("f51.bin")) victim = &f;
  ASSERT_TRUE(victim);
  ASSERT_EQ(victim->chunks.size(), 1u);
  std::string payload = platform::join(container(o), kPayloadFile);
  std::string good = read(payload);
  std::string bad = good;
  bad[size_t(victim->chunks[0].offset + 40)] ^= 1;
  ASSERT_TRUE(platform::write_file(payload, bad));
  auto r = unlock(password);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("解密失败：数据损坏或密钥错误")) << r.error();
  EXPECT_FALSE(there(folder));
  EXPECT_TRUE(there(shell));
  auto listing = platform::list_dir("D:\\Docs");
  ASSERT_TRUE(listing);
  for (const auto& e : *listing) EXPECT_EQ(e.name.find("zqunpack"), std::string::npos);
  ASSERT_TRUE(platform::write_file(payload, good));
  auto ok = unlock(password);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->file_count, 12 * sizes.size());
  EXPECT_EQ(snapshot(folder), before);
}

// Every file comes back with the attributes it had, whether they were set on it or are what a
// new file gets by itself; read-only ones with their content too.
TEST_F(LockUnlockTest, FileAttributesComeBackAsTheyWere) {
  const std::vector<std::pair<std::string, uint32_t>> files = {
      {"untouched.txt", 0},  // never set: what a new file has
      {"archive.txt", platform::kAttrArchive},
      {"normal.txt", platform::kAttrNormal},
      {"readonly.txt", platform::kAttrReadonly},
      {"hidden_system.txt", platform::kAttrHidden | platform::kAttrSystem},
      {"sub\\readonly_hidden.txt", platform::kAttrReadonly | platform::kAttrHidden},
  };
  for (const auto& [name, attrs] : files) {
    put(platform::join(folder, name), name);
    if (attrs) {
      ASSERT_TRUE(platform::set_attributes(platform::join(folder, name), attrs));
    }
  }
  Tree before = snapshot(folder);
  lock(folder);
  ASSERT_TRUE(unlock(password));
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_EQ(platform::get_attributes(platform::join(folder, "untouched.txt")).value(),
            platform::kAttrArchive);
  EXPECT_EQ(platform::get_attributes(platform::join(folder, "normal.txt")).value(),
            platform::kAttrNormal);
}

// The real Argon2id cost, through the program's own entry points.
TEST_F(LockUnlockTest, TheProgramsEntryPointsUseTheFixedCost) {
  put(platform::join(folder, "a.txt"), "real cost");
  auto o = lock_folder(folder, root, password, std::nullopt, false, nullptr, nullptr);
  ASSERT_TRUE(o) << o.error();
  VaultHeader h = header_of(*o);
  EXPECT_EQ(std::tie(h.kdf_memory_kib, h.kdf_iterations, h.kdf_parallelism),
            std::make_tuple(65536u, 3u, 1u));
  EXPECT_EQ(unlock_vault(shell, "wrong pass", app_).error(), "解密失败：数据损坏或密钥错误");
  auto u = unlock_vault(shell, password, app_);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "real cost");
}

}  // namespace
}  // namespace vault_engine::test
