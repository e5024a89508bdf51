#pragma once
// A throw-away stand-in machine for a test.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace platform {

// A temporary machine for a test: a fresh folder with C: (fixed, with the skeleton) plus any
// extra drives, made the process's machine until destruction, which puts the previous machine,
// the Windows variables and the process's current folder back and removes the folder. Files are
// not flushed to disk while it stands, unless `flushes` keeps them (a benchmark timing the work as
// a user's machine does it).
class TestMachine {
 public:
  explicit TestMachine(std::vector<DriveConfig> extra_drives = {}, std::string user = "tester",
                       Flushes flushes = Flushes::kSkipped);
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;
  const std::filesystem::path& root() const { return root_; }
  // Host folder of a drive letter on this machine.
  std::filesystem::path host(char letter) const;
  // Switches this machine to another user (same computer, own SID, profile and keys), as when
  // someone else logs on; the Windows variables follow.
  void switch_user(const std::string& user);

 private:
  std::filesystem::path root_;
  std::shared_ptr<HeldMachine> held_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::filesystem::path saved_cwd_;
};

}  // namespace platform
