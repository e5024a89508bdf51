#pragma once
// A stand-in machine for the engine tests: C: (system) and two more fixed drives, a fake
// application that records events, and helpers that build folders and take their picture.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/digest.h"
#include "platform/clock.h"
#include "platform/file_times_extra.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"
#include "vault_engine/vault_keys.h"
#include "vault_store/vault_settings.h"

namespace vault_engine::test {

// Argon2id at its lowest cost: the program itself never derives with anything but kFixedKdf.
inline constexpr KdfParams kCheapKdf{8, 1, 1};
inline constexpr uint32_t kSerialD = 0xD00D0001;
inline constexpr uint32_t kSerialE = 0xE00E0002;

// What a folder holds, entry by entry (path relative to the folder).
struct Node {
  bool dir = false;
  uint32_t attrs = 0;
  uint64_t size = 0;
  std::string sha;
  uint64_t mtime = 0;  // FILETIME
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

inline Tree snapshot(const std::string& root, bool with_times = true) {
  Tree out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                         const std::string& rel) {
    auto list = platform::list_dir(dir);
    if (!list) return;
    for (const auto& e : *list) {
      std::string p = platform::join(dir, e.name);
      std::string r = rel.empty() ? e.name : rel + "\\" + e.name;
      Node n;
      n.dir = e.info.is_dir();
      n.attrs = e.info.attributes;
      if (with_times)
        if (auto ft = platform::last_write_file_time(p)) n.mtime = *ft;
      if (!n.dir && !e.info.is_link()) {
        n.size = e.info.size;
        if (auto bytes = platform::read_file(p)) n.sha = common::sha256_hex(*bytes);
      }
      out[r] = n;
      if (n.dir && !e.info.is_link()) walk(p, r);
    }
  };
  walk(root, "");
  return out;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : machine_(
            {{'D', {}, platform::DriveType::Fixed, "Data", kSerialD, std::nullopt, std::nullopt},
             {'E', {}, platform::DriveType::Fixed, "Lib", kSerialE, std::nullopt, std::nullopt}}) {
    vault_store::reset_failed_attempts();
  }

  static void put(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(platform::create_dir_all(platform::parent(path)));
    ASSERT_TRUE(platform::write_file(path, bytes));
  }
  static std::string read(const std::string& path) {
    auto r = platform::read_file(path);
    return r ? *r : std::string("<missing>");
  }
  static bool there(const std::string& path) { return platform::stat_entry(path).has_value(); }
  // Filled through a plain pointer: the sanitizer build runs this unoptimised, where each
  // string iterator step is a call, and the crash cases make megabytes of it.
  static std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    char* out = s.data();
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out[i] = char(x);
    }
    return s;
  }

  // A folder with sub-folders, an empty file, a read-only file, a hidden one, non-ASCII names and
  // (unless left out) a file of more than one chunk.
  void make_sample(const std::string& f, bool multi_chunk = true) {
    put(platform::join(f, "a.txt"), "hello");
    put(platform::join(f, "empty.bin"), "");
    put(platform::join(f, "子目录\\深\\数据.dat"), pattern(100'000, 1));
    if (multi_chunk) put(platform::join(f, "big.bin"), pattern(9 << 20, 2));
    put(platform::join(f, "ro.txt"), "read only");
    ASSERT_TRUE(platform::set_attributes(platform::join(f, "ro.txt"),
                                         platform::kAttrReadonly | platform::kAttrArchive));
    put(platform::join(f, "hidden.txt"), "hidden");
    ASSERT_TRUE(platform::set_attributes(platform::join(f, "hidden.txt"), platform::kAttrHidden));
    ASSERT_TRUE(platform::create_dir_all(platform::join(f, "empty dir")));
    ASSERT_TRUE(platform::set_file_times(platform::join(f, "a.txt"), 133'000'000'001'234'500ull,
                                         133'000'000'001'234'500ull));
  }

  platform::TestMachine machine_;
  app_shell::FakeApp app_;
};

}  // namespace vault_engine::test
