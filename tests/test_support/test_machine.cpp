/*
 * Builds a temporary directory tree that stands for a Windows machine's drives, and undoes it on
 * destruction. The constructor records the current folder and environment before use_machine
 * installs the new configuration, so the destructor has the earlier values to return to. Later
 * calls read the process-wide machine() and keep no copy in the object. Since that state belongs
 * to the process, nested instances must end in reverse order of creation.
 */
#include "test_support/test_machine.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace fs = std::filesystem;

namespace {
// The variables a machine sets; a test machine puts the previous values back.
const char* const kMachineEnvNames[] = {"BRINDLECOVE_MACHINE",
                                        "LOCALAPPDATA",
                                        "APPDATA",
                                        "USERPROFILE",
                                        "TEMP",
                                        "TMP",
                                        "SystemRoot",
                                        "WINDIR",
                                        "SystemDrive",
                                        "ProgramFiles",
                                        "ProgramFiles(x86)",
                                        "ProgramData",
                                        "USERNAME",
                                        "COMPUTERNAME",
                                        "HOMEDRIVE",
                                        "HOMEPATH",
                                        "PUBLIC",
                                        "ALLUSERSPROFILE",
                                        "ProgramW6432",
                                        "CommonProgramFiles"};
}  // namespace

TestMachine::TestMachine(std::vector<DriveConfig> extra_drives, std::string user, Flushes flushes) {
  held_ = hold_machine(flushes);
  std::error_code cwd_ec;
  saved_cwd_ = fs::current_path(cwd_ec);
  for (const char* n : kMachineEnvNames) {
    const char* v = std::getenv(n);
    // An unset variable is kept as nullopt, apart from an empty one, so that the destructor unsets
    // it again.
    saved_env_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bc-machine-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  root_ = fs::path(buf.data());
  std::error_code ec;
  // Resolves symbolic links in the temporary path; if that fails, the path stays as mkdtemp gave
  // it.
  root_ = fs::canonical(root_, ec);
  if (ec) root_ = fs::path(buf.data());

  MachineConfig cfg;
  cfg.user_name = user;
  cfg.computer_name = "TEST-PC";
  cfg.drives.push_back(
      {'C', root_ / "drives" / "C", DriveType::Fixed, "Windows", 0x1C2D3E4F, {}, {}, "NTFS"});
  for (auto& d : extra_drives) {
    DriveConfig x = d;
    x.letter = char(std::toupper(static_cast<unsigned char>(x.letter)));
    if (x.host_root.empty()) x.host_root = root_ / "drives" / std::string(1, x.letter);
    // Drive D without a serial gets 0x10000000 + 0x44 = 0x10000044, so defaults differ by letter.
    if (!x.serial) x.serial = 0x10000000u + uint32_t(x.letter);
    // The last entry for a letter wins: an extra drive C replaces the default one above.
    std::erase_if(cfg.drives, [&](const DriveConfig& o) { return o.letter == x.letter; });
    cfg.drives.push_back(x);
  }
  std::sort(cfg.drives.begin(), cfg.drives.end(),
            [](const DriveConfig& a, const DriveConfig& b) { return a.letter < b.letter; });
  use_machine(root_, cfg);
}

TestMachine::~TestMachine() {
  restore_machine(held_);
  for (auto& [n, v] : saved_env_) {
    if (v)
      ::setenv(n.c_str(), v->c_str(), 1);
    else
      ::unsetenv(n.c_str());
  }
  std::error_code ec;
  // A test that moved into one of the machine's folders would otherwise leave the process in a
  // removed folder, where the child processes of later tests cannot start.
  if (!saved_cwd_.empty()) fs::current_path(saved_cwd_, ec);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

// Either case of letter works. A letter with no drive still yields a path under root_, which may
// not exist.
fs::path TestMachine::host(char letter) const {
  letter = char(std::toupper(static_cast<unsigned char>(letter)));
  for (auto& d : machine().drives)
    if (d.letter == letter) return d.host_root;
  return root_ / "drives" / std::string(1, letter);
}

void TestMachine::switch_user(const std::string& user) {
  // Starting from a copy of the current configuration keeps the drives and computer name.
  MachineConfig cfg = machine();
  cfg.user_name = user;
  cfg.user_sid.clear();  // a new one is made
  use_machine(machine_root(), cfg);
}

}  // namespace platform
