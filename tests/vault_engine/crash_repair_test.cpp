// Interrupts a lock and an unlock after each of their disk steps (the child process ends at once
// at the named step), then runs the start-up repair and checks that the folder's data exists
// exactly once in a usable form, that no plaintext copy is left unannounced, and that a second
// repair changes nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "child_process.h"
#include "engine_fixture.h"
#include "platform/file_change_hook.h"
#include "vault_engine/commands.h"
#include "vault_engine/container_records.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/lock_file.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/own_vaults.h"
#include "vault_engine/path_rules.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/restore_container.h"
#include "vault_engine/staging.h"
#include "vault_engine/unlock_folder.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_profiles.h"

namespace vault_engine::test {
namespace {

enum class After { Plain, Locked };

struct CrashCase {
  const char* step;
  bool during_unlock;
  // Texts of the repair; "{id}" is the container's name, "{temp}" the moved-aside folder,
  // "{unpack}" the restore folder of the interrupted unlock, "{folder}" the folder as its records
  // name it, "{backup}" the folder the unlock moved away from the target.
  std::vector<std::string> texts;
  After after;
  bool folder_at_target = false;  // a folder already stands at the target when unlocking
  bool journal_lost = false;      // the container's journal is gone after the interruption
  bool catalog_lost = false;      // the library catalog is gone before the unlock starts
  // With catalog_lost: the vault's profile is kept, or the library was imported again.
  enum { Nothing, Profile, Imported } kept = Nothing;
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) {
  return os << c.step;
}

const std::string kRolledBack = "{id}: packing 中断已回滚到未加密";
const std::string kLocked = "{id}: 状态 locked 无需恢复";
const std::string kTempLeft =
    "{id}: 加密时移开的原文件夹仍在 {temp}（内容已全部在容器中），确认后可手动删除";
// The restored folder stood at the target: it is what goes aside.
const std::string kUnpacking =
    "{id}: unpacking 中断已回滚到 locked（目标目录已备份保留在 {folder}.zqbak-{id}，"
    "其中是解锁还原出的文件，与加密容器中相同）";
// The folder standing at the target had been moved aside: it comes back.
const std::string kMovedBack =
    "{id}: unpacking 中断已回滚到 locked（解锁前原位置的文件夹已从 {backup} 移回 {folder}，"
    "你最新的文件在那里）";
// Nothing stood at the target (the restored folder was not in place yet): nothing was backed up.
const std::string kUnpackingNoTarget = "{id}: unpacking 中断已回滚到 locked";
const std::string kRestoreFolderRemoved = "{id}: 已删除解锁中断时留下的临时还原目录 {unpack}";

const CrashCase kCases[] = {
    {"pack.writing", false, {}, After::Plain},
    {"pack.payload_flushed", false, {}, After::Plain},
    {"pack.manifest_written", false, {}, After::Plain},
    {"pack.header_written", false, {}, After::Plain},
    {"lock.container_renamed", false, {}, After::Plain},
    {"lock.journal_packing", false, {kRolledBack}, After::Plain},
    {"lock.folder_marked", false, {kRolledBack}, After::Plain},
    {"lock.folder_renamed", false, {kRolledBack}, After::Plain},
    {"lock.shell_written", false, {kRolledBack}, After::Plain},
    {"lock.journal_locked", false, {kLocked, kTempLeft}, After::Locked},
    {"lock.temp_half_removed", false, {kLocked, kTempLeft}, After::Locked},
    {"lock.temp_removed", false, {kLocked}, After::Locked},
    {"unlock.journal_unpacking", true, {kUnpackingNoTarget}, After::Locked},
    {"restore.files_written", true, {kUnpackingNoTarget}, After::Locked},
    {"restore.filled", true, {kUnpackingNoTarget}, After::Locked},
    {"restore.backup_made", true, {kMovedBack}, After::Locked, true},
    {"restore.swapped", true, {kUnpacking}, After::Locked},
    {"unlock.shell_deleted", true, {kUnpacking}, After::Locked},
    {"unlock.journal_deleted", true, {}, After::Plain},
    // Without the journal only the restore folder tells of the unlock; the container holds all.
    {"restore.files_written", true, {kRestoreFolderRemoved}, After::Locked, false, true},
    {"restore.filled", true, {kRestoreFolderRemoved}, After::Locked, false, true},
    // The unlock found the container through its lock file alone and registered it again.
    {"restore.filled", true, {kUnpackingNoTarget}, After::Locked, false, false, true},
    // Found through the vault's profile, or listed by an import and opened with the password.
    {"restore.swapped", true, {kUnpacking}, After::Locked, false, false, true, CrashCase::Profile},
    {"restore.swapped", true, {kUnpacking}, After::Locked, false, false, true, CrashCase::Imported},
};

// How the folder's path reaches the lock, or how an earlier build recorded it.
enum class Shape { Plain, Device, HostVerbatim, TrailingSeparator, TrailingDot, RecordedAsDevice };

const Shape kShapes[] = {Shape::Plain,        Shape::Device,
                         Shape::HostVerbatim, Shape::TrailingSeparator,
                         Shape::TrailingDot,  Shape::RecordedAsDevice};

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Plain:
      return "plain";
    case Shape::Device:
      return "device";
    case Shape::HostVerbatim:
      return "host_verbatim";
    case Shape::TrailingSeparator:
      return "trailing_separator";
    case Shape::TrailingDot:
      return "trailing_dot";
    case Shape::RecordedAsDevice:
      return "recorded_as_device";
  }
  return "?";
}

// Runs the child with BC_VAULT_CRASH_AT set, and `env` added; its exit code (86 when it stopped at
// the step).
int run_child(const std::string& step, std::vector<std::string> args, pid_t* child = nullptr,
              const std::vector<std::string>& env = {}) {
  std::vector<std::string> with_step{"BC_VAULT_CRASH_AT=" + step};
  with_step.insert(with_step.end(), env.begin(), env.end());
  const pid_t pid = start_child(VAULT_CRASH_CHILD, std::move(args), with_step);
  if (child) *child = pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashRepairTest : public EngineTest,
                        public ::testing::WithParamInterface<std::tuple<CrashCase, Shape>> {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  // A drive library: the repair finds it by itself, as it finds every library the program uses.
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";

  void SetUp() override {
    // Many small files so that half of them is a real point in time, plus the usual sample.
    // Chunking is the same whatever the path's form: the other forms go without the big file.
    make_sample(folder, std::get<1>(GetParam()) == Shape::Plain);
    for (int k = 0; k < 80; ++k)
      put(platform::join(folder, fmt::format("many\\f{}.txt", k)), fmt::format("file {}", k));
    before_ = snapshot(folder);
    for (const auto& [rel, n] : before_)
      if (!n.dir && n.size > 0) contents_.insert(n.sha);
  }

  // The folder's path as the lock is given it.
  std::string given(Shape shape) {
    switch (shape) {
      case Shape::Device:
        return "\\\\.\\" + folder;
      case Shape::HostVerbatim: {
        std::string host = platform::to_host(folder)->string();
        std::replace(host.begin(), host.end(), '/', '\\');
        return "\\\\?\\HOST" + host;
      }
      case Shape::TrailingSeparator:
        return folder + "\\";
      case Shape::TrailingDot:
        return folder + "\\.";
      default:
        return folder;
    }
  }

  // Rewrites the container's records as a build that kept "\\.\D:\..." as given wrote them.
  void record_as_device(const std::string& id) {
    auto device = [](const std::string& p) { return p.empty() ? p : "\\\\.\\" + p; };
    std::string jp = platform::join(root, id, kJournalFile);
    if (auto bytes = platform::read_file(jp)) {
      auto j = read_journal(*bytes);
      ASSERT_TRUE(j) << j.error();
      j->original_path = device(j->original_path);
      j->shell_path = device(j->shell_path);
      j->tmp_rename = device(j->tmp_rename);
      ASSERT_TRUE(write_journal(platform::join(root, id), *j));
    }
    std::string hp = platform::join(root, id, kHeaderFile);
    if (auto bytes = platform::read_file(hp)) {
      auto h = read_vault_header(*bytes);
      ASSERT_TRUE(h) << h.error();
      h->original_path = device(h->original_path);
      h->shell_path = device(h->shell_path);
      put(hp, header_to_json(*h));
    }
  }

  std::string container_id() {
    std::string id;
    auto list = platform::list_dir(root);
    if (list)
      for (const auto& e : *list)
        // Not the library's catalog.json, nor a lock's staging folder.
        if (!is_staging_name(e.name) && e.info.is_dir()) id = e.name;
    return id;
  }

  // Every plaintext copy of the folder's files on the data drives must be in the folder itself
  // or in a place a repair text names.
  void expect_no_silent_copy(const std::vector<std::string>& texts) {
    for (const char* drive : {"D:\\", "E:\\"}) {
      for (const auto& [rel, n] : snapshot(drive, false)) {
        if (n.dir || !contents_.count(n.sha)) continue;
        std::string path = drive + rel;
        if (platform::path_starts_with(path, folder)) continue;
        bool announced = false;
        for (const auto& t : texts) {
          if (t.find("目标目录已备份保留") != std::string::npos &&
              path.starts_with(folder + ".zqbak-"))
            announced = true;
          size_t at = t.find("仍在 ");
          if (at != std::string::npos) {
            std::string where = t.substr(at + std::string("仍在 ").size());
            where = where.substr(0, where.find("（"));
            if (platform::path_starts_with(path, plain_folder_path(where).value_or(where)))
              announced = true;
          }
        }
        EXPECT_TRUE(announced) << "plaintext left at " << path;
      }
    }
  }

  Tree drives() {
    Tree all;
    for (const char* drive : {"D:\\", "E:\\"})
      for (auto& [rel, n] : snapshot(drive)) all[drive + rel] = n;
    return all;
  }

  Tree before_;
  std::set<std::string> contents_;
};

TEST_P(CrashRepairTest, EveryInterruptionIsRepairedWithoutLoss) {
  const auto& [c, shape] = GetParam();
  const bool as_device = shape == Shape::RecordedAsDevice;
  // The lock file the user opens: where the records of the container say it is.
  const std::string opened = as_device ? "\\\\.\\" + shell : shell;
  pid_t child = 0;
  if (c.during_unlock) {
    auto locked = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                           nullptr, kCheapKdf);
    ASSERT_TRUE(locked) << locked.error();
    if (as_device) record_as_device(locked->vault_id);
    if (c.folder_at_target) put(platform::join(folder, "other.txt"), "a folder made meanwhile");
    if (c.catalog_lost) {
      ASSERT_TRUE(platform::remove_file(vault_store::library_catalog_path()));
      if (c.kept == CrashCase::Profile) {
        vault_store::VaultProfile p = vault_store::default_vault_profile();
        p.id = locked->vault_id;
        p.root = root;
        p.original_path = folder;
        p.shell_path = p.original_path + ".zqlock";
        ASSERT_TRUE(vault_store::put_vault_profile(p));
      } else if (c.kept == CrashCase::Imported) {
        ASSERT_TRUE(vault_store::register_vault_in_library(root, locked->vault_id, "Secret", folder,
                                                           "", true));
      }
    }
    ASSERT_EQ(run_child(c.step, {"unlock", opened, password}, &child), 86)
        << "the unlock did not reach " << c.step;
  } else {
    ASSERT_EQ(run_child(c.step, {"lock", given(shape), root, password}), 86)
        << "the lock did not reach " << c.step;
  }

  std::string id = container_id();
  if (as_device && !c.during_unlock && !id.empty()) record_as_device(id);
  if (c.journal_lost) {
    ASSERT_TRUE(platform::remove_file(platform::join(root, id, kJournalFile)));
  }
  const std::string unpack =
      restore_temp_path(opened.substr(0, opened.size() - kLockExt.size()), uint32_t(child));
  std::string backup;
  if (auto list = platform::list_dir(platform::parent(folder)))
    for (const auto& e : *list)
      if (e.name.starts_with("Secret.zqbak-"))
        backup = (as_device ? "\\\\.\\" : "") + platform::join(platform::parent(folder), e.name);
  const std::string named = as_device ? "\\\\.\\" + folder : folder;
  std::vector<std::string> expected;
  for (std::string t : c.texts) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{id}", id},
                              {"{temp}", named + ".zqtmp"},
                              {"{unpack}", unpack},
                              {"{folder}", named},
                              {"{backup}", backup}})
      for (size_t at; (at = t.find(key)) != std::string::npos;) t.replace(at, key.size(), value);
    expected.push_back(t);
  }
  std::vector<std::string> texts = recover_vault_journals();
  EXPECT_EQ(texts, expected);
  expect_no_silent_copy(texts);

  Tree settled = drives();
  recover_vault_journals();
  EXPECT_EQ(drives(), settled) << "a second repair changed the disk";

  if (c.after == After::Plain) {
    EXPECT_EQ(snapshot(folder), before_);
    EXPECT_FALSE(there(shell));
    // What may stay of the container is ciphertext without a journal.
    if (!id.empty()) {
      EXPECT_FALSE(there(platform::join(root, id, kJournalFile)));
    }
  } else {
    EXPECT_TRUE(there(shell));
    if (!c.folder_at_target) {
      EXPECT_FALSE(there(folder));
    }
    auto u = detail::unlock_vault_with(opened, password, app_, kCheapKdf);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(snapshot(folder), before_);
    EXPECT_FALSE(there(shell));
    EXPECT_FALSE(there(platform::join(root, id)));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashRepairTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                           const CrashCase& c = std::get<0>(info.param);
                           std::string n = c.step;
                           for (auto& ch : n)
                             if (ch == '.') ch = '_';
                           if (c.journal_lost) n += "_journal_lost";
                           if (c.catalog_lost) n += "_catalog_lost";
                           if (c.kept == CrashCase::Profile) n += "_profile_kept";
                           if (c.kept == CrashCase::Imported) n += "_imported";
                           return n + "_" + shape_name(std::get<1>(info.param));
                         });

// A lock refused after its container was made (the folder could not be moved aside, the lock
// file could not be written) leaves nothing of itself, so that the retry the message asks for
// is not undone by the next start.
enum class Refusal { FolderInUse, LockFileUnwritable };

class RefusedLockTest : public EngineTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";

  std::vector<std::string> containers() {
    std::vector<std::string> out;
    if (auto list = platform::list_dir(root))
      for (const auto& e : *list)
        if (e.info.is_dir()) out.push_back(e.name);
    return out;
  }
};

TEST_P(RefusedLockTest, ARefusedLockLeavesNothingAndTheRetryStands) {
  make_sample(folder, false);
  put("D:\\Elsewhere\\target.txt", "elsewhere");
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", platform::join(folder, "link"), true));
  const Tree before = snapshot(folder);
  // Right after the container got its name, something takes the place the lock needs next.
  struct Obstacle {
    std::string path;
  } obstacle{GetParam() == Refusal::FolderInUse ? folder + ".zqtmp" : shell};
  auto block = [](void* ctx, std::string_view phase, uint64_t, uint64_t) {
    if (phase == "正在生成带锁入口")
      (void)platform::create_dir_all(static_cast<Obstacle*>(ctx)->path);
  };
  auto refused = detail::lock_folder_with(folder, root, password, std::nullopt, false, &obstacle,
                                          block, kCheapKdf);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(GetParam() == Refusal::FolderInUse ? "临时改名失败 "
                                                                             : "写入外壳失败: "))
      << refused.error();
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_EQ(containers(), std::vector<std::string>{}) << "the refused lock's container stayed";
  EXPECT_TRUE(vault_store::load_library_catalog().vaults.empty());

  // The user retries as told; the link cannot be removed and stays in the moved-aside folder.
  ASSERT_TRUE(platform::remove_dir_all(obstacle.path));
  auto retried = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                          nullptr, kCheapKdf);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_TRUE(retried->temp_left);
  std::vector<std::string> texts = recover_vault_journals();
  for (const auto& t : texts) EXPECT_TRUE(t.starts_with(retried->vault_id)) << t;
  EXPECT_TRUE(there(shell));
  EXPECT_FALSE(there(folder));
  auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  Tree after = snapshot(folder);
  Tree expected = before;
  expected.erase("link");  // a link is left out of a vault and stays in the moved-aside folder
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedLockTest,
                         ::testing::Values(Refusal::FolderInUse, Refusal::LockFileUnwritable),
                         [](const auto& info) {
                           return info.param == Refusal::FolderInUse ? "folder_in_use"
                                                                     : "lock_file_unwritable";
                         });

// A lock's journal that stayed at "packing" (stopped before it moved the folder, and not repaired
// yet) while a later lock of the same folder moved it aside and locked it: the repair of the
// stale journal must leave the later lock's moved-aside folder and lock file alone.
enum class Later { LinkLeftBehind, StoppedHalfwayThroughRemoval };

class StaleJournalTest : public EngineTest, public ::testing::WithParamInterface<Later> {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string temp = folder + ".zqtmp";
  const std::string password = "pass word1";
};

TEST_P(StaleJournalTest, AStaleLockJournalLeavesALaterLockAlone) {
  make_sample(folder, false);
  for (int k = 0; k < 40; ++k)
    put(platform::join(folder, fmt::format("many\\f{}.txt", k)), fmt::format("file {}", k));
  if (GetParam() == Later::LinkLeftBehind) {
    put("D:\\Elsewhere\\target.txt", "elsewhere");
    ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", platform::join(folder, "link"), true));
  }
  const Tree before = snapshot(folder);
  ASSERT_EQ(run_child("lock.journal_packing", {"lock", folder, root, password}), 86);
  auto containers = [&] {
    std::vector<std::string> out;
    if (auto list = platform::list_dir(root))
      for (const auto& e : *list)
        if (e.info.is_dir()) out.push_back(e.name);
    return out;
  };
  std::string stale;
  for (const auto& name : containers()) stale = name;
  ASSERT_FALSE(stale.empty());

  std::string later;
  if (GetParam() == Later::LinkLeftBehind) {
    auto o = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr, nullptr,
                                      kCheapKdf);
    ASSERT_TRUE(o) << o.error();
    ASSERT_TRUE(o->temp_left);
    later = o->vault_id;
  } else {
    ASSERT_EQ(run_child("lock.temp_half_removed", {"lock", folder, root, password}), 86);
    for (const auto& name : containers())
      if (name != stale) later = name;
  }
  ASSERT_FALSE(later.empty());
  const Tree temp_before = snapshot(temp);
  const std::string shell_before = read(shell);

  std::vector<std::string> texts = recover_vault_journals();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      stale + ": packing 中断：原文件夹已不在原处，现有 " + temp +
                          "（不是本次加密移开的）、" + shell +
                          "（属于别的加密），均已保留未做改动；本容器也已保留（文件夹 " + folder +
                          "，加密容器在 " + platform::join(root, stale) + "）"),
            texts.end())
      << ::testing::PrintToString(texts);
  for (const auto& t : texts) EXPECT_EQ(t.find("已回滚"), std::string::npos) << t;
  EXPECT_FALSE(there(folder));
  EXPECT_EQ(read(shell), shell_before);
  EXPECT_EQ(snapshot(temp), temp_before);

  auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  Tree expected = before;
  expected.erase("link");
  EXPECT_EQ(snapshot(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Later, StaleJournalTest,
                         ::testing::Values(Later::LinkLeftBehind,
                                           Later::StoppedHalfwayThroughRemoval),
                         [](const auto& info) {
                           return info.param == Later::LinkLeftBehind ? "link_left_behind"
                                                                      : "stopped_halfway";
                         });

// An unlock that restored the folder and deleted its lock file but kept its journal and
// container (they could not be removed), after which the user worked in the folder: the repair
// finishes the unlock and keeps the folder; it rolls back only where the unlock never got that far.
struct DoneUnlockCase {
  const char* name;
  const char* step;        // where the unlock stopped
  bool folder_before;      // a folder of the user's stood at the target before the unlock
  bool lock_file_rebuilt;  // a lock file of the vault was written again beside the open folder
  bool finished;           // the repair finishes the unlock (else it rolls back to locked)
};

std::ostream& operator<<(std::ostream& os, const DoneUnlockCase& c) {
  return os << c.name;
}

class DoneUnlockTest : public EngineTest, public ::testing::WithParamInterface<DoneUnlockCase> {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";
};

TEST_P(DoneUnlockTest, AFolderWorkedInSinceIsNeverRolledBack) {
  const DoneUnlockCase& c = GetParam();
  make_sample(folder, false);
  auto locked = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                         nullptr, kCheapKdf);
  ASSERT_TRUE(locked) << locked.error();
  const std::string id = locked->vault_id;
  const std::string container = platform::join(root, id);
  if (c.folder_before) put(platform::join(folder, "mine.txt"), "made while locked");
  ASSERT_EQ(run_child(c.step, {"unlock", shell, password}), 86);
  // Worked in afterwards: a file written later than the journal.
  auto journal = platform::stat_entry(platform::join(container, kJournalFile));
  ASSERT_TRUE(journal);
  const std::string work = platform::join(folder, "a.txt");
  put(work, "newer work");
  const uint64_t later =
      (uint64_t(journal->modified_unix_ms) + 5000) * 10'000 + 116'444'736'000'000'000ull;
  ASSERT_TRUE(platform::set_file_times(work, later, later));
  if (c.lock_file_rebuilt) {
    ShellInfo info;
    info.id = id;
    info.root = root;
    put(shell, as_text(build_shell_file(std::nullopt, shell_info_json(info), true)));
    ASSERT_TRUE(platform::set_file_times(shell, later, later));
  }
  const Tree worked = snapshot(folder);

  std::vector<std::string> texts = recover_vault_journals();
  if (c.finished) {
    EXPECT_EQ(texts, std::vector<std::string>{id + ": 解锁已完成：" + folder +
                                              " 在原处且有更新的内容，已保留该文件夹并清理旧容器"});
    EXPECT_EQ(snapshot(folder), worked);
    EXPECT_FALSE(there(shell));
    EXPECT_FALSE(there(container));
    EXPECT_FALSE(there(folder + ".zqbak-" + id));
    EXPECT_FALSE(vault_store::load_library_catalog().vaults.contains(id));
  } else {
    // The folder at the target is not the restored one: it is kept aside, and the vault stays.
    EXPECT_EQ(texts, std::vector<std::string>{
                         id + ": unpacking 中断已回滚到 locked（目标目录已备份保留在 " + folder +
                         ".zqbak-" + id + "，你最新的文件在那里）"});
    EXPECT_EQ(snapshot(folder + ".zqbak-" + id), worked);
    EXPECT_TRUE(there(container));
    EXPECT_TRUE(there(shell));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unlocks, DoneUnlockTest,
    ::testing::Values(
        DoneUnlockCase{"lock_file_deleted", "unlock.shell_deleted", false, false, true},
        DoneUnlockCase{"lock_file_written_again", "unlock.shell_deleted", false, true, true},
        DoneUnlockCase{"stopped_before_the_restore", "unlock.journal_unpacking", true, false,
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// One folder locked for real, then what a crash, another account or a lost key leaves: the repair
// acts only for the job that wrote a journal, and every text names where the files are.
class JobEvidenceTest : public EngineTest {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string temp = folder + ".zqtmp";
  const std::string password = "pass word1";

  void SetUp() override {
    put(platform::join(folder, "a.txt"), "locked content");
    put(platform::join(folder, "sub\\b.txt"), "more locked content");
  }
  std::string lock() {
    auto locked = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                           nullptr, kCheapKdf);
    EXPECT_TRUE(locked) << locked.error();
    return locked ? locked->vault_id : std::string();
  }
  std::string entry(const std::string& id) const { return platform::join(root, id); }
  // The same-name folders an unlock moved aside, as they stand now.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    if (auto list = platform::list_dir("D:\\Docs"))
      for (const auto& e : *list)
        if (e.name.starts_with("Secret.zqbak-")) out.push_back(platform::join("D:\\Docs", e.name));
    return out;
  }
  static bool mentions(const std::vector<std::string>& texts, const std::string& what) {
    for (const auto& t : texts)
      if (t.find(what) != std::string::npos) return true;
    return false;
  }
};

// Another account kept the sealed "packing" journal of a lock and writes it back after the user
// made a new folder of the same name: neither the repair at start (also run by the page) nor the
// clean-up hint obeys it, and the locked folder still opens.
TEST_F(JobEvidenceTest, AJournalWrittenBackLaterIsObeyedInNothing) {
  const std::string id = lock();
  ASSERT_FALSE(id.empty());
  const std::string journal_path = platform::join(entry(id), kJournalFile);
  const std::string locked_bytes = read(journal_path);
  // The lock's own "packing" journal, byte for byte: the same text under the same seal.
  auto j = read_journal(locked_bytes);
  ASSERT_TRUE(j) << j.error();
  ASSERT_TRUE(platform::create_dir_all("E:\\kept"));
  ASSERT_TRUE(write_journal("E:\\kept", journal_with_state(*j, "packing")));
  const std::string packing_bytes = read("E:\\kept\\journal.json");

  put(platform::join(folder, "new.txt"), "the user's new work");
  put(journal_path, packing_bytes);
  for (int start = 0; start < 2; ++start) {
    auto texts = recover_vault_journals();
    EXPECT_TRUE(mentions(texts, "未做任何改动")) << (texts.empty() ? "" : texts.front());
    EXPECT_TRUE(there(shell)) << "the lock file went";
    EXPECT_TRUE(there(platform::join(entry(id), kHeaderFile))) << "the container went";
    EXPECT_EQ(read(platform::join(folder, "new.txt")), "the user's new work");
  }

  // The lock's "locked" journal written back beside a folder of the user's own that has the
  // moved-aside name: the hint does not call it a copy of what the container holds.
  put(platform::join(temp, "mine.txt"), "only copy");
  put(journal_path, locked_bytes);
  EXPECT_FALSE(leftover_plain_folder(entry(id), OwnVaults::load()));
  ASSERT_TRUE(platform::remove_dir_all(temp));

  auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "locked content");
  ASSERT_FALSE(u->backup_path.empty());
  EXPECT_EQ(read(platform::join(u->backup_path, "new.txt")), "the user's new work");
}

// An unlock killed right after it swapped the restored folder in; the user then works in the
// folder. The repair keeps the folder with the new file where it is, names it and the container,
// and keeps the container too.
TEST_F(JobEvidenceTest, WorkInAFolderWhoseUnlockDiedAfterTheSwapStaysInPlace) {
  const std::string id = lock();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(run_child("restore.swapped", {"unlock", shell, password}), 86);
  const std::string added = platform::join(folder, "added.txt");
  put(added, "written after the crash");
  // Written after the journal, whatever the clock's resolution.
  auto at = platform::last_write_file_time(platform::join(entry(id), kJournalFile));
  ASSERT_TRUE(at);
  ASSERT_TRUE(platform::set_file_times(added, *at + 20'000'000, *at + 20'000'000));

  auto texts = recover_vault_journals();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(folder + " 在原处"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("你最新的文件在这里"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find(entry(id)), std::string::npos) << texts[0];
  EXPECT_EQ(read(added), "written after the crash");
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "locked content");
  EXPECT_EQ(backups(), std::vector<std::string>{}) << "the folder was moved aside";
  EXPECT_FALSE(there(shell));
  EXPECT_TRUE(there(platform::join(entry(id), kHeaderFile))) << "the container went";
  Tree settled = snapshot("D:\\");
  for (const auto& t : recover_vault_journals())
    EXPECT_EQ(t.find("D:\\Docs\\Secret.zqbak"), std::string::npos) << t;
  EXPECT_EQ(snapshot("D:\\"), settled);
}

// An unlock killed after it moved a same-name folder aside: the repair puts that folder back and
// says so by path, and the next unlock's answer names where it goes then.
TEST_F(JobEvidenceTest, ASameNameFolderMovedAsideIsNamedAndComesBack) {
  const std::string id = lock();
  ASSERT_FALSE(id.empty());
  put(platform::join(folder, "other.txt"), "a folder made meanwhile");
  ASSERT_EQ(run_child("restore.backup_made", {"unlock", shell, password}), 86);
  ASSERT_EQ(backups().size(), 1u);
  const std::string moved = backups().front();

  auto texts = recover_vault_journals();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(moved), std::string::npos) << texts[0];
  EXPECT_EQ(read(platform::join(folder, "other.txt")), "a folder made meanwhile");

  auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
  ASSERT_TRUE(u) << u.error();
  ASSERT_FALSE(u->backup_path.empty());
  EXPECT_EQ(read(platform::join(u->backup_path, "other.txt")), "a folder made meanwhile");
  EXPECT_EQ(read(platform::join(folder, "a.txt")), "locked content");
}

// A lock killed once its folder was moved aside, then its journal's key lost (or the catalog):
// the journal is not obeyed, and the report names the moved-aside folder with the files.
TEST_F(JobEvidenceTest, AReportOfALockLeftAloneNamesTheMovedAsideFolder) {
  for (bool key_lost : {true, false}) {
    SCOPED_TRACE(key_lost ? "key lost" : "catalog lost");
    ASSERT_EQ(run_child("lock.folder_renamed", {"lock", folder, root, password}), 86);
    ASSERT_TRUE(there(temp));
    if (key_lost)
      ASSERT_TRUE(
          platform::remove_file(platform::join(vault_store::vault_data_dir(), "journal.key")));
    else {
      // The library is still named by the profile of another of the user's vaults.
      ASSERT_TRUE(platform::remove_file(vault_store::library_catalog_path()));
      vault_store::VaultProfile p = vault_store::default_vault_profile();
      p.id = "ffffffffffffffffffffffffffffffff";
      p.root = root;
      p.original_path = "D:\\Other";
      ASSERT_TRUE(vault_store::put_vault_profile(p));
    }
    Tree before = snapshot("D:\\");
    auto texts = recover_vault_journals();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("加密时移开的原文件夹在 " + temp), std::string::npos) << texts[0];
    EXPECT_EQ(snapshot("D:\\"), before);
    // Put back by hand for the next round, without the lock's mark.
    ASSERT_TRUE(platform::rename(temp, folder, false));
    if (auto list = platform::list_dir(folder)) {
      for (const auto& e : *list) {
        if (e.name.starts_with(kMovedMarkPrefix)) {
          ASSERT_TRUE(platform::remove_file(platform::join(folder, e.name)));
        }
      }
    }
    if (auto list = platform::list_dir(root)) {
      for (const auto& e : *list) {
        if (e.info.is_dir()) {
          ASSERT_TRUE(platform::remove_dir_all(platform::join(root, e.name)));
        }
      }
    }
  }
}

// An unlock of a vault the list shows locked, stopped right after it retired its journal: the
// folder stands open, no lock file, the container left. The records follow the disk (the list
// shows the folder open, and the repair says so once); the container stays and is named, as
// nothing at start proves that the folder holds all of it.
class RecordsAfterUnlockTest : public EngineTest {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";
};

TEST_F(RecordsAfterUnlockTest, AnUnlockStoppedAfterItsJournalIsShownOpenAndItsContainerKept) {
  make_sample(folder, false);
  const Tree before = snapshot(folder);
  auto locked = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                         nullptr, kCheapKdf);
  ASSERT_TRUE(locked) << locked.error();
  const std::string id = locked->vault_id;
  const std::string container = platform::join(root, id);
  // What the lock command records for the folder.
  vault_store::VaultProfile p = vault_store::default_vault_profile();
  p.id = id;
  p.original_path = folder;
  p.shell_path = shell;
  p.root = root;
  p.volume_serial = fmt::format("{:08X}", kSerialE);
  ASSERT_TRUE(vault_store::put_vault_profile(p));

  ASSERT_EQ(run_child("unlock.journal_deleted", {"unlock", shell, password}), 86);
  ASSERT_TRUE(there(platform::join(container, kHeaderFile)));
  ASSERT_FALSE(there(shell));

  EXPECT_EQ(recover_vault_journals(),
            std::vector<std::string>{fmt::format(
                "{}: 文件夹 {} 已解锁（没有带锁入口，上次解锁未能更新记录），已把记录更正为未加密；"
                "加密容器 {} 已保留，确认文件夹完整后可手动删除",
                id, folder, container)});
  EXPECT_EQ(vault_store::find_vault_entry(id)->state, "open");
  EXPECT_FALSE(vault_store::load_library_catalog().vaults.contains(id));
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_TRUE(there(platform::join(container, kPayloadFile)));

  // Settled: the next start neither says nor changes anything, the container included.
  const Tree settled = snapshot("E:\\");
  EXPECT_TRUE(recover_vault_journals().empty());
  EXPECT_EQ(snapshot("E:\\"), settled);
  EXPECT_EQ(vault_store::find_vault_entry(id)->state, "open");
}

// The start-up repair itself is killed at each of its own file changes (or, when it makes many, at
// a spread of them), after a lock or an unlock was killed at one of its steps. The next start's
// repair then leaves every file of the folder reachable: standing as the folder, or restored by
// an unlock; and a folder of the user's that stood in the unlock's way stays on the drive.
struct RepairKill {
  const char* step;  // where the job was killed
  bool during_unlock;
  bool folder_at_target = false;
};

std::ostream& operator<<(std::ostream& os, const RepairKill& c) {
  return os << c.step;
}

class RepairKillTest : public EngineTest, public ::testing::WithParamInterface<RepairKill> {
 protected:
  const std::string folder = "D:\\Docs\\Secret";
  const std::string root = "E:\\BrindlecoveVaults";
  const std::string shell = folder + ".zqlock";
  const std::string password = "pass word1";
  const std::string theirs = "a folder made meanwhile";

  // The whole stand-in machine, times and attributes too, kept beside it and put back.
  std::filesystem::path kept() const { return machine_.root().string() + ".kept"; }
  void keep() {
    std::filesystem::remove_all(kept());
    ASSERT_EQ(
        std::system(
            fmt::format("cp -a '{}' '{}'", machine_.root().string(), kept().string()).c_str()),
        0);
  }
  void put_back() {
    std::filesystem::remove_all(machine_.root());
    ASSERT_EQ(
        std::system(
            fmt::format("cp -a '{}' '{}'", kept().string(), machine_.root().string()).c_str()),
        0);
  }
  void TearDown() override { std::filesystem::remove_all(kept()); }

  // The file changes the repair makes from the kept state.
  uint64_t changes_of_repair() {
    const std::string log = machine_.root().string() + ".changes";
    std::filesystem::remove(log);
    EXPECT_EQ(run_child("", {"repair"}, nullptr,
                        {fmt::format("{}={}", platform::kFsChangeLogVariable, log)}),
              0);
    std::ifstream in(log);
    uint64_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    std::filesystem::remove(log);
    return n;
  }

  // Whether some file on D: holds `bytes`.
  bool on_drive_d(std::string_view bytes) {
    const std::string sha = common::sha256_hex(bytes);
    for (const auto& [rel, n] : snapshot("D:\\", false))
      if (!n.dir && n.sha == sha) return true;
    return false;
  }
};

TEST_P(RepairKillTest, ARepairKilledAtAnyChangeLosesNothing) {
  const RepairKill& c = GetParam();
  put(platform::join(folder, "a.txt"), "alpha");
  put(platform::join(folder, "sub\\b.txt"), "beta");
  put(platform::join(folder, "sub\\deeper\\c.bin"), std::string(3000, 'c'));
  const Tree before = snapshot(folder, false);
  if (c.during_unlock) {
    auto locked = detail::lock_folder_with(folder, root, password, std::nullopt, false, nullptr,
                                           nullptr, kCheapKdf);
    ASSERT_TRUE(locked) << locked.error();
    if (c.folder_at_target) put(platform::join(folder, "other.txt"), theirs);
    ASSERT_EQ(run_child(c.step, {"unlock", shell, password}), 86);
  } else {
    ASSERT_EQ(run_child(c.step, {"lock", folder, root, password}), 86);
  }
  keep();
  const uint64_t total = changes_of_repair();
  ASSERT_GT(total, 0u) << "the repair changed nothing";
  // Every change while they are few; else a spread over them, the first and the last included.
  constexpr uint64_t kMostKills = 12;
  std::vector<uint64_t> points;
  for (uint64_t k = 0; k < std::min(total, kMostKills); ++k)
    points.push_back(total <= kMostKills ? k + 1 : 1 + k * (total - 1) / (kMostKills - 1));

  for (uint64_t at : points) {
    SCOPED_TRACE(fmt::format("killed at change {} of {}", at, total));
    put_back();
    ASSERT_EQ(
        run_child("", {"repair"}, nullptr, {fmt::format("{}={}", platform::kFsStopAtVariable, at)}),
        platform::kFsStoppedExitCode);
    remove_staging_folders();
    std::ignore = recover_vault_journals();
    if (c.folder_at_target) {
      EXPECT_TRUE(on_drive_d(theirs)) << "the user's folder is gone";
    }
    if (there(shell)) {
      auto u = detail::unlock_vault_with(shell, password, app_, kCheapKdf);
      ASSERT_TRUE(u) << u.error();
    }
    EXPECT_EQ(snapshot(folder, false), before);
    if (c.folder_at_target) {
      EXPECT_TRUE(on_drive_d(theirs)) << "the user's folder is gone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, RepairKillTest,
                         ::testing::Values(RepairKill{"lock.shell_written", false},
                                           RepairKill{"restore.swapped", true},
                                           RepairKill{"restore.backup_made", true, true},
                                           RepairKill{"unlock.shell_deleted", true}),
                         [](const auto& info) {
                           std::string n = info.param.step;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace
}  // namespace vault_engine::test
