// Locking and unlocking folders of four shapes, each side by side in one run with the durable
// age pipeline timed as one sequence:
//   lock    cd D && ARGON2 && tar cf - src | age -r KEY > V/src.age && sync -f V/src.age && rm -rf
//   src unlock  cd D && ARGON2 && age -d -i KEY V/src.age | tar xf - && sync -f src && rm V/src.age
// where ARGON2 derives a key from the password with the vault's Argon2id parameters (the
// `argon2` tool), so that the peer pays the derivation a password costs, as the vault does; age
// itself then takes its key file. The unlock's flush is of src's file system, as the vault's own
// flush is.
// Usage: bench_vault_lock <work folder> [runs] [shapes: small,many,large,mixed]
#include <fmt/format.h>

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

  const std::string w = work.string(), d = data.string();
  shell(
      fmt::format("cd {0} && age-keygen -o key.txt 2>/dev/null && age-keygen -y key.txt > "
                  "recipient.txt",
                  w));
  // The vault's Argon2id: 64 MiB (2^16 KiB), 3 passes, 1 lane, 32-byte key, 16-byte salt.
  const std::string derive =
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
  std::vector<double> tool;
  for (int r = 0; r < 3; ++r) tool.push_back(shell(derive, false));
  fmt::print(
      "Argon2id (64 MiB, 3 passes, 1 lane): vault {:.3f} s, argon2 tool {:.3f} s; once in every "
      "peer sequence and vault unlock, twice beside the packing of a vault lock\n",
      median(kdf), median(tool));

  const std::vector<Shape> shapes = {
      {"small", "1,000 files of 10 KiB", 0, 1'000},
      {"many", "50,000 files of 10 KiB", 0, 50'000},
      {"large", "one file of 1 GiB", 1024, 0},
      {"mixed", "one file of 924 MiB + 10,000 of 10 KiB", 924, 10'000},
  };
  app_shell::FakeApp app;
  const std::string folder = "D:\\src", root = "D:\\Vaults", password = "bench pass 1";
  fmt::print("median of {} runs, warm cache; ratio = vault / peer (goal < 1)\n", runs);
  for (const auto& shape : shapes) {
    if (("," + wanted + ",").find("," + shape.name + ",") == std::string::npos) continue;
    fs::remove_all(data / "src");
    generate(data / "src", shape);
    std::vector<double> peer_lock, peer_unlock, lock, unlock;
    for (int r = 0; r < runs; ++r) {
      peer_lock.push_back(shell(lock_peer));
      peer_unlock.push_back(shell(unlock_peer));  // gives src back
      std::system("sync");
      auto t = Steady::now();
      auto locked =
          vault_engine::lock_folder(folder, root, password, std::nullopt, false, nullptr, nullptr);
      lock.push_back(since(t));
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
    const double pl = median(peer_lock), pu = median(peer_unlock), l = median(lock),
                 u = median(unlock);
    fmt::print(
        "{:6} {:40}  lock {:6.2f} s  peer {:6.2f} s  ratio {:4.2f}x   unlock {:6.2f} s  "
        "peer {:6.2f} s  ratio {:4.2f}x\n",
        shape.name, shape.what, l, pl, l / pl, u, pu, u / pu);
    fs::remove_all(data / "src");
    fs::remove_all(data / "Vaults");
  }
  return 0;
}
