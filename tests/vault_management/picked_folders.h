#pragma once
// Folders as the user chooses them in the folder dialog (a library to keep vaults in or to
// import). The run's picks are one global set: a test starts and ends with none.
#include <gtest/gtest.h>

#include <string_view>

#include "app_shell/picked_paths.h"
#include "platform/fs.h"

namespace vault_test {

class PickedFolders {
 public:
  PickedFolders() { app_shell::PickedPaths::global().clear(); }
  ~PickedFolders() { app_shell::PickedPaths::global().clear(); }
  PickedFolders(const PickedFolders&) = delete;
  PickedFolders& operator=(const PickedFolders&) = delete;

  // The folder, made when missing, picked.
  void pick(std::string_view folder) const {
    ASSERT_TRUE(platform::create_dir_all(folder));
    app_shell::PickedPaths::global().record(app_shell::Choice::Folder, folder);
  }
};

}  // namespace vault_test
