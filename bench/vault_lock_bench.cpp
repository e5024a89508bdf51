// Locking and unlocking a 1 GiB folder (one large file and 10,000 small ones), side by side in
// one run with the age pipeline (tar | age -r, age -d | tar) and with cp -a as the copy limit,
// plus the time of one Argon2id derivation. Usage: bench_vault_lock <work folder> [runs].
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_shell/fake_app.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void fill(std::vector<char>& buf, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto* w = reinterpret_cast<uint64_t*>(buf.data());
  for (size_t k = 0; k < buf.size() / 8; ++k) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w[k] = x;
  }
}

// One file of 924 MiB and 10,000 of 10 KiB in 100 folders: 1 GiB in all.
void generate(const fs::path& src) {
  fs::create_directories(src);
  std::vector<char> buf(8 << 20);
  {
    std::ofstream big(src / "large.bin", std::ios::binary);
    for (int k = 0; k < 924 / 8; ++k) {
      fill(buf, k + 1);
      big.write(buf.data(), std::streamsize(buf.size()));
    }
    fill(buf, 999);
    big.write(buf.data(), 4 << 20);
  }
  std::vector<char> small(10 * 1024);
  const char* n_env = std::getenv("VAULT_BENCH_SMALL_FILES");  // for profiling: another count
  int n_small = n_env ? std::atoi(n_env) : 10'000;
  for (int i = 0; i < n_small; ++i) {
    fs::path dir = src / fmt::format("d{:02}", i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    fill(small, 100'000 + i);
    std::ofstream(dir / fmt::format("f{:05}.dat", i), std::ios::binary)
        .write(small.data(), std::streamsize(small.size()));
  }
}

// Times a command; the disk is flushed first unless `flush_first` is false.
double shell(const std::string& cmd, bool flush_first = true) {
  if (flush_first) std::system("sync");
  auto t = Steady::now();
  int rc = std::system(("bash -c '" + cmd + "'").c_str());
  double s = since(t);
  if (rc != 0) {
    fmt::print(stderr, "command failed: {}\n", cmd);
    std::exit(1);
  }
  return s;
}

// The time at which each phase of a lock began (printed with VAULT_BENCH_PHASES set).
struct Phases {
  Steady::time_point start = Steady::now();
  std::string last;
  std::vector<std::pair<std::string, double>> at;
  bool print = false;
  double when(std::string_view phase) const {
    for (const auto& [p, t] : at)
      if (p == phase) return t;
    return 0;
  }
};
void note_phase(void* ctx, std::string_view phase, uint64_t, uint64_t) {
  auto* p = static_cast<Phases*>(ctx);
  if (phase == p->last) return;
  p->last = std::string(phase);
  p->at.emplace_back(p->last, since(p->start));
  if (p->print) fmt::print("    {:7.3f} s  {}\n", since(p->start), phase);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <work folder> [runs]\n", argv[0]);
    return 2;
  }
  fs::path work = fs::absolute(argv[1]);
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::path data = work / "D";
  fs::create_directories(data);
  platform::MachineConfig cfg;
  cfg.drives.push_back({'C', work / "C", platform::DriveType::Fixed, "System", 0x11110000,
                        std::nullopt, std::nullopt});
  cfg.drives.push_back(
      {'D', data, platform::DriveType::Fixed, "Data", 0x22220000, std::nullopt, std::nullopt});
  platform::use_machine(work / "machine", cfg);

  fs::path src = data / "src";
  generate(src);
  std::string w = work.string();
  shell(fmt::format("cd {} && age-keygen -o key.txt 2>/dev/null", w));

  std::vector<double> cp, cp_sync, rm, rm_one, age_lock, age_sync, age_unlock, lock, unlock,
      packing, removing;
  app_shell::FakeApp app;
  const std::string folder = "D:\\src", root = "D:\\Vaults", password = "bench pass 1";
  // VAULT_BENCH_SKIP_PEERS: only the vault's own steps (for profiling them).
  bool peers = std::getenv("VAULT_BENCH_SKIP_PEERS") == nullptr;
  for (int r = 0; r < runs; ++r) {
    if (!peers) {
      cp = cp_sync = rm = rm_one = age_lock = age_sync = age_unlock = {1.0};
    } else {
      cp.push_back(shell(fmt::format("cp -a {0}/src {0}/copy", data.string())));
      shell(fmt::format("rm -rf {}/copy", data.string()));
      cp_sync.push_back(
          shell(fmt::format("cp -a {0}/src {0}/copy && sync -f {0}/copy", data.string())));
      rm.push_back(shell(fmt::format("rm -rf {}/copy", data.string())));
      age_lock.push_back(shell(
          fmt::format("cd {0} && tar cf - src | age -r $(age-keygen -y {1}/key.txt) > {1}/src.age",
                      data.string(), w)));
      // What writing the age file durably would add (age itself never flushes).
      age_sync.push_back(age_lock.back() + shell(fmt::format("sync -f {}/src.age", w), false));
      age_unlock.push_back(shell(
          fmt::format("mkdir -p {0}/out && age -d -i {1}/key.txt {1}/src.age | tar xf - -C {0}/out",
                      data.string(), w)));
      // Removing one file of 1 GiB: what an unlock pays to delete its container.
      rm_one.push_back(shell(fmt::format("rm {}/src.age", w)));
      shell(fmt::format("rm -rf {}/out", data.string()));
    }

    std::system("sync");
    auto t = Steady::now();
    Phases phases;
    phases.print = std::getenv("VAULT_BENCH_PHASES") != nullptr;
    auto locked =
        vault_engine::lock_folder(folder, root, password, std::nullopt, false, &phases, note_phase);
    lock.push_back(since(t));
    packing.push_back(phases.when("打包完成") - phases.when("正在准备密钥"));
    removing.push_back(phases.when("加密完成") - phases.when("正在生成带锁入口"));
    if (!locked) {
      fmt::print(stderr, "lock failed: {}\n", locked.error());
      return 1;
    }
    std::system("sync");
    t = Steady::now();
    auto opened = vault_engine::unlock_vault(folder + ".zqlock", password, app);
    unlock.push_back(since(t));
    if (!opened) {
      fmt::print(stderr, "unlock failed: {}\n", opened.error());
      return 1;
    }
  }
  std::vector<double> kdf;
  for (int r = 0; r < 3; ++r) {
    auto t = Steady::now();
    (void)vault_engine::derive_kek(vault_engine::as_bytes("bench pass 1"),
                                   std::vector<uint8_t>(16, 7));
    kdf.push_back(since(t));
  }

  double c = median(cp), cs = median(cp_sync), al = median(age_lock), au = median(age_unlock);
  double l = median(lock), u = median(unlock), pk = median(packing), rv = median(removing),
         r = median(rm), r1 = median(rm_one), as = median(age_sync), k = median(kdf);
  // What a safe lock and unlock cannot go below on this disk: the data written durably (cp -a +
  // sync), the plain folder removed (rm -rf) or, for an unlock, the derivation, the durable copy
  // and the container removed (rm of one 1 GiB file).
  double lock_floor = cs + r, unlock_floor = k + cs + r1;
  fmt::print(
      "folder: 1 GiB (1 file of 924 MiB + 10,000 of 10 KiB), median of {} runs, warm cache\n",
      runs);
  fmt::print(
      "  limits:  cp -a {:5.2f} s   cp -a + sync {:5.2f} s   rm -rf of the folder {:5.2f} s   "
      "rm of one 1 GiB file {:5.2f} s\n",
      c, cs, r, r1);
  fmt::print("  peers:   tar | age -r {:5.2f} s (+ sync {:5.2f} s)   age -d | tar {:5.2f} s\n", al,
             as, au);
  fmt::print(
      "  lock   {:5.2f} s = {:4.2f}x tar|age, {:4.2f}x cp -a, {:4.2f}x its floor {:5.2f} s "
      "(cp -a + sync + rm -rf)\n",
      l, l / al, l / c, l / lock_floor, lock_floor);
  fmt::print(
      "         of which packing (keys, encrypt, write, flush) {:5.2f} s = {:4.2f}x tar|age, "
      "{:4.2f}x tar|age + sync, {:4.2f}x cp -a + sync;\n"
      "         removing the plain folder {:5.2f} s = {:4.2f}x rm -rf\n",
      pk, pk / al, pk / as, pk / cs, rv, rv / r);
  fmt::print(
      "  unlock {:5.2f} s = {:4.2f}x age -d|tar, {:4.2f}x cp -a, {:4.2f}x its floor {:5.2f} s "
      "(Argon2id + cp -a + sync + rm of 1 GiB)\n",
      u, u / au, u / c, u / unlock_floor, unlock_floor);
  fmt::print("  Argon2id (64 MiB, 3 passes, 1 lane): {:.3f} s per derivation\n", k);
  fs::remove_all(data / "Vaults");
  return 0;
}
