// The child process of the crash tests: one lock or one unlock on the test machine named by
// BRINDLECOVE_MACHINE, ended at the step named by BC_VAULT_CRASH_AT (exit code 86 there).
//   vault_crash_child lock <folder> <root> <password>
//   vault_crash_child unlock <lock file> <password>
//   vault_crash_child repair          (what a program start does: clean-up, then the repair)
//   vault_crash_child profile <vault id> <folder>   (saves a profile of the vault)
#include <cstdio>
#include <string>
#include <tuple>

#include "test_support/fake_app.h"
#include "vault_engine/commands.h"
#include "vault_engine/journal_repair.h"
#include "vault_engine/lock_folder.h"
#include "vault_engine/unlock_folder.h"
#include "vault_store/vault_profiles.h"

int main(int argc, char** argv) {
  const vault_engine::KdfParams cheap{8, 1, 1};  // the tests' own cost; never the program's
  std::string op = argc > 1 ? argv[1] : "";
  if (op == "lock" && argc == 5) {
    auto r = vault_engine::detail::lock_folder_with(argv[2], argv[3], argv[4], std::nullopt, false,
                                                    nullptr, nullptr, cheap);
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  if (op == "unlock" && argc == 4) {
    app_shell::FakeApp app;
    auto r = vault_engine::detail::unlock_vault_with(argv[2], argv[3], app, cheap);
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  if (op == "repair" && argc == 2) {
    vault_engine::remove_staging_folders();
    std::ignore = vault_engine::recover_vault_journals();
    return 0;
  }
  if (op == "profile" && argc == 4) {
    vault_store::VaultProfile p = vault_store::default_vault_profile();
    p.id = argv[2];
    p.original_path = argv[3];
    p.shell_path = p.original_path + ".zqlock";
    return vault_store::put_vault_profile(p) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: vault_crash_child lock <folder> <root> <password> | unlock <lock file> "
               "<password> | repair | profile <vault id> <folder>\n");
  return 2;
}
