// The page's file scopes as the program completes them: a vault library the user's catalog lists
// is withheld wherever it lies, a folder the scopes admit included.
#include <gtest/gtest.h>

#include <string>

#include "app_shell/scope.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "program/program_commands.h"
#include "test_support/test_machine.h"
#include "vault_store/library_catalog.h"

namespace program {
namespace {

TEST(PageScopeTest, ALibraryTheCatalogListsIsWithheldWhereverItLies) {
  platform::TestMachine machine;
  app_shell::AppConfig config;
  config.identifier = "com.brindlecove.app";
  config.asset_scope.allow = {"$DOCUMENT/**"};
  config.fs_read_scope.allow = {"$DOCUMENT/**"};
  // The scopes are completed before the catalog lists the library, and config is not touched again
  // after this call.
  withhold_vault_records(config);

  const std::string docs = *platform::known_folder(platform::KnownFolder::Documents);
  const std::string lib = platform::join(docs, "Vaults");
  const std::string header = platform::join(lib, "00aa", "header.json");
  const std::string picture = platform::join(docs, "a.png");
  for (const auto& f : {header, picture}) {
    ASSERT_TRUE(platform::create_dir_all(platform::parent(f)));
    ASSERT_TRUE(platform::write_file(f, std::string_view("x")));
  }
  // Both files were written above so that canonicalize gets paths that exist. The scopes are asked
  // about the canonical form.
  const std::string header_at = *platform::canonicalize(header);
  const std::string picture_at = *platform::canonicalize(picture);
  EXPECT_TRUE(app_shell::scope_admits(config.asset_scope, config.identifier, header_at))
      << "a folder no catalog lists is the user's own";

  // Only the saved catalog changes here. The asset scope that admitted the header above must now
  // refuse it without a second withhold_vault_records, so the verdict has to follow the catalog as
  // it stands when asked.
  vault_store::LibraryCatalog catalog = vault_store::load_library_catalog();
  vault_store::add_library_root(catalog.roots, lib);
  ASSERT_TRUE(vault_store::save_library_catalog(catalog));
  for (const auto* scope : {&config.asset_scope, &config.fs_read_scope}) {
    EXPECT_FALSE(app_shell::scope_admits(*scope, config.identifier, header_at));
    EXPECT_TRUE(app_shell::scope_admits(*scope, config.identifier, picture_at));
  }
}

}  // namespace
}  // namespace program
