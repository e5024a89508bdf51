// Locking and unlocking folders of four shapes, each side by side in one run with the durable
// age pipeline timed as one sequence:
//   lock    cd D && ARGON2 && tar cf - src | age -r KEY > V/src.age && sync -f V/src.age && rm -rf
//   src unlock  cd D && ARGON2 && age -d -i KEY V/src.age | tar xf - && sync -f src && rm V/src.age
// where ARGON2 derives a key from the password with the vault's Argon2id parameters and library
// (bench_argon2id, libsodium), so that the peer pays the derivation a password costs, as the vault
// does; age itself then takes its key file. The unlock's flush is of src's file system, as the
// vault's own flush is. Before each timed step the disk is flushed and the step's input (the
// folder, or the encrypted file) is dropped from the page cache, so every step of either side
// reads its input from the disk: the lock writes its container past the cache and the restore
// its large files, and the cache would otherwise favour whichever side ran after the other.
// With VAULT_BENCH_DETAIL set, every round is printed too: both sides' times, the kernel's dirty
// and write-back bytes as the lock starts, and the lock's time by its progress phases, so that a
// slow round shows where its time went.
// Usage: bench_vault_lock <work folder> [runs] [shapes: small,many,large,mixed]
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/fake_app.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/unlock_folder.h"
#include "vault_engine/vault_keys.h"

#include "goal.h"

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

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return fmt::format("{:.2f}/{:.2f}/{:.2f}", v.front(), v[v.size() / 2], v.back());
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Drops the cached data of a file, or of every file under a folder (flushed before).
void drop_cached(const fs::path& p) {
  auto drop = [](const fs::path& f) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  };
  if (!fs::is_directory(p)) return drop(p);
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) drop(e.path());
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

struct Shape {
  std::string name, what;
  uint64_t large_mib;  // one file of this size, if not 0
  int small_files;     // files of 10 KiB, 100 to a folder
};

void generate(const fs::path& src, const Shape& shape) {
  fs::create_directories(src);
  std::vector<char> buf(8 << 20);
  if (shape.large_mib) {
    std::ofstream big(src / "large.bin", std::ios::binary);
    for (uint64_t done = 0; done < shape.large_mib; done += 8) {
      fill(buf, done + 1);
      big.write(buf.data(), std::streamsize(std::min<uint64_t>(8, shape.large_mib - done) << 20));
    }
  }
  std::vector<char> small(10 * 1024);
  for (int i = 0; i < shape.small_files; ++i) {
    fs::path dir = src / fmt::format("d{:03}", i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    fill(small, 100'000 + i);
    std::ofstream(dir / fmt::format("f{:05}.dat", i), std::ios::binary)
        .write(small.data(), std::streamsize(small.size()));
  }
}

// "Dirty+Writeback" of /proc/meminfo, in MiB: what the kernel still has to write.
std::string unwritten() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0, dirty = 0, back = 0;
  while (in >> key >> kib) {
    if (key == "Dirty:") dirty = kib;
    if (key == "Writeback:") back = kib;
    in.ignore(64, '\n');
  }
  return fmt::format("{}+{} MiB", dirty >> 10, back >> 10);
}

// The lock's phases as its progress names them, each with the time it began.
struct Phases {
  Steady::time_point start = Steady::now();
  std::vector<std::pair<std::string, double>> seen;
  static void note(void* ctx, std::string_view phase, uint64_t, uint64_t) {
    auto* p = static_cast<Phases*>(ctx);
    if (p->seen.empty() || p->seen.back().first != phase)
      p->seen.emplace_back(std::string(phase), since(p->start));
  }
  // "phase +seconds" for each phase, the last one up to `end`.
  std::string shown(double end) const {
    std::string out;
    for (size_t k = 0; k < seen.size(); ++k) {
      double until = k + 1 < seen.size() ? seen[k + 1].second : end;
      out += fmt::format(" {} {:.2f}", seen[k].first, until - seen[k].second);
    }
    return out;
  }
};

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <work folder> [runs] [small,many,large,mixed]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each shape's line as soon as it is measured
  fs::path work = fs::absolute(argv[1]);
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string wanted = argc > 3 ? argv[3] : "small,many,large,mixed";
  fs::path data = work / "D";
  fs::create_directories(data);
  platform::MachineConfig cfg;
  cfg.drives.push_back({'C', work / "C", platform::DriveType::Fixed, "System", 0x11110000,
                        std::nullopt, std::nullopt});
  cfg.drives.push_back(
      {'D', data, platform::DriveType::Fixed, "Data", 0x22220000, std::nullopt, std::nullopt});
  platform::use_machine(work / "machine", cfg);

  const bool detail = std::getenv("VAULT_BENCH_DETAIL") != nullptr;
  const std::string w = work.string(), d = data.string();
  const fs::path helper = fs::canonical("/proc/self/exe").parent_path() / "bench_argon2id";
  shell(
      fmt::format("cd {0} && age-keygen -o key.txt 2>/dev/null && age-keygen -y key.txt > "
                  "recipient.txt",
                  w));
  // The vault's Argon2id: 64 MiB (2^16 KiB), 3 passes, 1 lane, 32-byte key, 16-byte salt.
  const std::string derive = fmt::format(
      "printf %s \"bench pass 1\" | {} 0123456789abcdef 3 65536 >/dev/null", helper.string());
  const std::string reference_tool =
      "printf %s \"bench pass 1\" | argon2 0123456789abcdef -id -t 3 -m 16 -p 1 -l 32 -r "
      ">/dev/null";
  const std::string lock_peer = fmt::format(
      "cd {0} && {2} && tar cf - src | age -R {1}/recipient.txt > {1}/src.age && "
      "sync -f {1}/src.age && rm -rf src",
      d, w, derive);
  const std::string unlock_peer = fmt::format(
      "cd {0} && {2} && age -d -i {1}/key.txt {1}/src.age | tar xf - && sync -f src && "
      "rm {1}/src.age",
      d, w, derive);
  fmt::print("peers, each timed as one sequence:\n  lock:   {}\n  unlock: {}\n", lock_peer,
             unlock_peer);

  std::vector<double> kdf;
  for (int r = 0; r < 3; ++r) {
    auto t = Steady::now();
    (void)vault_engine::derive_kek(vault_engine::as_bytes("bench pass 1"),
                                   std::vector<uint8_t>(16, 7));
    kdf.push_back(since(t));
  }
  std::vector<double> tool, reference;
  for (int r = 0; r < 3; ++r) tool.push_back(shell(derive, false));
  if (std::system("command -v argon2 >/dev/null") == 0)
    for (int r = 0; r < 3; ++r) reference.push_back(shell(reference_tool, false));
  fmt::print(
      "Argon2id (64 MiB, 3 passes, 1 lane), median of 3: vault {:.3f} s, the peers' derivation "
      "(libsodium, with its process start) {:.3f} s{}; once in every peer sequence and vault "
      "unlock, twice (password and recovery code, side by side) beside the packing of a vault "
      "lock\n",
      median(kdf), median(tool),
      reference.empty()
          ? std::string()
          : fmt::format(" (Debian's argon2 tool, a reference build, {:.3f} s: not used)",
                        median(reference)));

  const std::vector<Shape> shapes = {
      {"small", "1,000 files of 10 KiB", 0, 1'000},
      {"many", "50,000 files of 10 KiB", 0, 50'000},
      {"large", "one file of 1 GiB", 1024, 0},
      {"mixed", "one file of 924 MiB + 10,000 of 10 KiB", 924, 10'000},
  };
  app_shell::FakeApp app;
  const std::string folder = "D:\\src", root = "D:\\Vaults", password = "bench pass 1";
  fmt::print(
      "{} runs, interleaved, inputs cold (see above); times are medians, ratio = vault / peer of "
      "each run as min/median/max (goal < 1)\n",
      runs);
  for (const auto& shape : shapes) {
    if (("," + wanted + ",").find("," + shape.name + ",") == std::string::npos) continue;
    fs::remove_all(data / "src");
    generate(data / "src", shape);
    std::vector<double> peer_lock, peer_unlock, lock, unlock;
    const std::string load_before = load();
    for (int r = 0; r < runs; ++r) {
      std::system("sync");
      drop_cached(data / "src");
      peer_lock.push_back(shell(lock_peer));
      std::system("sync");
      drop_cached(work / "src.age");
      peer_unlock.push_back(shell(unlock_peer));  // gives src back
      std::system("sync");
      drop_cached(data / "src");
      const std::string before = unwritten();
      Phases phases;
      auto t = Steady::now();
      auto locked = vault_engine::lock_folder(folder, root, password, std::nullopt, false, &phases,
                                              &Phases::note);
      lock.push_back(since(t));
      if (detail)
        fmt::print("  round {}: lock {:.2f} s, peer {:.2f} s; unwritten at start {};{}\n", r + 1,
                   lock.back(), peer_lock.back(), before, phases.shown(lock.back()));
      if (!locked) {
        fmt::print(stderr, "lock failed: {}\n", locked.error());
        return 1;
      }
      std::system("sync");
      drop_cached(data / "Vaults");
      t = Steady::now();
      auto opened = vault_engine::unlock_vault(folder + ".zqlock", password, app);
      unlock.push_back(since(t));
      if (!opened) {
        fmt::print(stderr, "unlock failed: {}\n", opened.error());
        return 1;
      }
    }
    std::vector<double> lock_ratio, unlock_ratio;
    for (int r = 0; r < runs; ++r) {
      lock_ratio.push_back(lock[size_t(r)] / peer_lock[size_t(r)]);
      unlock_ratio.push_back(unlock[size_t(r)] / peer_unlock[size_t(r)]);
    }
    fmt::print(
        "{:6} {:40}  lock {:6.2f} s  peer {:6.2f} s  ratio {}   unlock {:6.2f} s  peer {:6.2f} s  "
        "ratio {}   load {} -> {}\n",
        shape.name, shape.what, median(lock), median(peer_lock), spread(lock_ratio), median(unlock),
        median(peer_unlock), spread(unlock_ratio), load_before, load());
    print_goal(fmt::format("vault lock {}, slowest round / peer", shape.name),
               *std::max_element(lock_ratio.begin(), lock_ratio.end()), "<", 1);
    print_goal(fmt::format("vault unlock {}, slowest round / peer", shape.name),
               *std::max_element(unlock_ratio.begin(), unlock_ratio.end()), "<", 1);
    fs::remove_all(data / "src");
    fs::remove_all(data / "Vaults");
  }
  return 0;
}
