/*
 * Gives the vault tests a base class that sets up drives and a clock and clears state shared by
 * the whole process, plus short helpers for files. A test derives its fixture from
 * VaultMachineTest and may pass its own drive list.
 */
#pragma once
// A stand-in machine for the vault management tests: C: (system) plus fixed, removable, remote
// and CD-ROM drives with set sizes, and a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/test_machine.h"
#include "vault_store/library_catalog.h"
#include "vault_store/vault_settings.h"

namespace vault_test {

inline constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
inline constexpr uint64_t kMiB = 1024ull * 1024;

// E is almost full, with 100 MiB against 64 GiB, and its serial number has leading zeros that text
// forms must keep.
inline std::vector<platform::DriveConfig> vault_drives() {
  using platform::DriveType;
  return {
      {'C', {}, DriveType::Fixed, "Windows", 0x1C2D3E4F, 500 * kGiB, 300 * kGiB},
      {'D', {}, DriveType::Fixed, "Data", 0xD00D0001, 1000 * kGiB, 200 * kGiB},
      {'E', {}, DriveType::Fixed, "Small", 0x0000001F, 64 * kGiB, 100 * kMiB},
      {'F', {}, DriveType::Removable, "Stick", 0xF0000001, 32 * kGiB, 30 * kGiB},
      {'G', {}, DriveType::Remote, "Share", 0x60000001, 4000 * kGiB, 4000 * kGiB},
      {'H', {}, DriveType::CdRom, "Disc", 0x70000001, 700 * kMiB, 0},
  };
}

class VaultMachineTest : public ::testing::Test {
 protected:
  explicit VaultMachineTest(std::vector<platform::DriveConfig> drives = vault_drives())
      : machine_(std::move(drives)) {
    platform::set_clock(&clock_);
    // Failed attempts and the unified password live outside the fixture, so without this reset one
    // test would see what another left behind.
    vault_store::reset_failed_attempts();
    std::lock_guard lock(vault_store::unified_password_slot().mutex);
    vault_store::unified_password_slot().password.reset();
  }
  // Runs before the members are destroyed, so the global clock does not point at a dead clock_.
  ~VaultMachineTest() override { platform::set_clock(nullptr); }

  static std::string read(std::string_view path) {
    auto t = platform::read_file(path);
    // A recognisable text makes a failed comparison explain itself.
    return t ? *t : std::string("<missing>");
  }
  static void write(std::string_view path, std::string_view text) {
    // A failed ASSERT leaves only this helper; the test records the failure and goes on.
    ASSERT_TRUE(platform::create_dir_all(platform::parent(path)));
    ASSERT_TRUE(platform::write_file(path, text));
  }
  static void make_dir(std::string_view path) { ASSERT_TRUE(platform::create_dir_all(path)); }
  // Files in a folder whose names start with the prefix.
  static std::vector<std::string> files_starting(std::string_view dir, std::string_view prefix) {
    // A folder that cannot be listed counts as having no matches.
    std::vector<std::string> out;
    if (auto list = platform::list_dir(dir))
      for (auto& e : *list)
        if (e.name.starts_with(prefix)) out.push_back(e.name);
    return out;
  }

  platform::ManualClock clock_;
  platform::TestMachine machine_;
};

}  // namespace vault_test
