/*
 * Checks the configuration that generate_app_context builds for the web page: content policy,
 * updater address, test certificates and file scopes. The service origin runs through several of
 * these, and two environment variables can change it, so one test uses the built-in values and
 * another sets the variables. The scope test asks path by path what the page may read in the data
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app_shell/scope.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/service_origin.h"
#include "test_support/test_machine.h"
#include "web_ui/app_context.h"

namespace {

// Returns a reference into the config, so the config must outlive the result. A directive that is
// missing gives a static empty list, which stays valid and makes comparisons fail plainly.
const std::vector<std::string>& directive(const app_shell::AppConfig& c, std::string_view name) {
  static const std::vector<std::string> none;
  for (const auto& [d, sources] : c.csp)
    if (d == name) return sources;
  return none;
}

class AppConfigTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Environment variables belong to the whole process; left set, they would move the origin in
    // tests that run later.
    platform::unset_env(platform::kServiceOriginVariable);
    platform::unset_env(platform::kServiceTestCertVariable);
  }
  platform::TestMachine machine_;
};

TEST_F(AppConfigTest, BuiltInOriginInPolicyAndUpdaterAndNoTrustedCertificate) {
  auto c = web_ui::generate_app_context().config;
  // The lists are compared with their order, so a source added or moved in the policy has to be
  // changed here as well.
  EXPECT_EQ(directive(c, "connect-src"),
            (std::vector<std::string>{"'self'", "https://brindlecove.example",
                                      "https://www.brindlecove.example", "http://asset.localhost",
                                      "asset:"}));
  // The https: entry admits pictures from any HTTPS host, so the service origin needs no entry of
  // its own here.
  EXPECT_EQ(
      directive(c, "img-src"),
      (std::vector<std::string>{"'self'", "data:", "https:", "asset:", "http://asset.localhost"}));
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{"https://brindlecove.example/updates/latest.json"});
  EXPECT_TRUE(c.trusted_test_certificates.empty());
}

TEST_F(AppConfigTest, RunSettingsMoveEverythingToTheStandIn) {
  auto dir = machine_.root() / "cert";
  std::filesystem::create_directories(dir);
  // One header line is enough: the config only records the path of a file that exists and does not
  // parse it.
  std::ofstream(dir / "cert.pem") << "-----BEGIN CERTIFICATE-----\n";
  // The slash at the end must be dropped, or the updater address below would contain a double
  // slash and the policy entry would differ.
  platform::set_env(platform::kServiceOriginVariable, "https://127.0.0.1:8443/");
  platform::set_env(platform::kServiceTestCertVariable, (dir / "cert.pem").string());
  auto c = web_ui::generate_app_context().config;
  EXPECT_EQ(directive(c, "connect-src"),
            (std::vector<std::string>{"'self'", "https://127.0.0.1:8443", "http://asset.localhost",
                                      "asset:"}));
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{"https://127.0.0.1:8443/updates/latest.json"});
  ASSERT_EQ(c.trusted_test_certificates.size(), 1u);
  // The certificate is tied to the host alone, without scheme or port.
  EXPECT_EQ(c.trusted_test_certificates[0].host, "127.0.0.1");
  EXPECT_EQ(c.trusted_test_certificates[0].pem_file, (dir / "cert.pem").string());

  // A plain-HTTP origin (the runtime-file tests) is named for pictures too; a named certificate
  // file that is not there trusts nothing.
  platform::set_env(platform::kServiceOriginVariable, "http://127.0.0.1:9000");
  platform::set_env(platform::kServiceTestCertVariable, (dir / "missing.pem").string());
  // The variables are read again on each call, so the new values take effect here.
  c = web_ui::generate_app_context().config;
  // Taken after c was assigned anew, because the assignment replaces the lists that such a
  // reference points into.
  const auto& img = directive(c, "img-src");
  EXPECT_NE(std::find(img.begin(), img.end(), "http://127.0.0.1:9000"), img.end());
  EXPECT_TRUE(c.trusted_test_certificates.empty());
}

// The page reads the program's pictures and caches from its data folder, never what else lies
// there: the default vault library's records, the journal key, the credentials, the database.
TEST_F(AppConfigTest, ScopesOfTheDataFolderHoldItsPicturesAndCachesOnly) {
  auto c = web_ui::generate_app_context().config;
  const std::string data = *app_shell::scope_variable("$APPLOCALDATA", c.identifier);
  // Creates the file on the real disk behind the simulated path, then returns its canonical form,
  // which is what the scopes are asked about.
  auto make = [](const std::string& path) {
    auto host = platform::to_host(path);
    std::filesystem::create_directories(host->parent_path());
    std::ofstream(*host) << "x";
    return *platform::canonicalize(path);
  };
  // The admitted rows lie in picture and cache folders, also one level deeper as with cursors. The
  // refused ones are vault records and files directly in the data folder.
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {platform::join(data, "icon_cache", "icon_abc.ico"), true},
      {platform::join(data, "icon_webcache", "k.png"), true},
      {platform::join(data, "applied_icons", "ic_1.ico"), true},
      {platform::join(data, "cursors", "1700000000000", "arrow.cur"), true},
      {platform::join(data, "drop_cache", "photo.png"), true},
      {platform::join(data, "vaults", "00aa", "header.json"), false},
      {platform::join(data, "vaults", "catalog.json"), false},
      {platform::join(data, "journal.key"), false},
      {platform::join(data, "vault_credential.bin"), false},
      {platform::join(data, "service_session.bin"), false},
      {platform::join(data, "brindlecove.db"), false},
  };
  for (const auto& k : cases) {
    const std::string canonical = make(k.path);
    // Pages can reach files by the asset scope and by the read scope, so both must give the same
    // answer for each path.
    EXPECT_EQ(app_shell::scope_admits(c.asset_scope, c.identifier, canonical), k.admitted)
        << k.path;
    EXPECT_EQ(app_shell::scope_admits(c.fs_read_scope, c.identifier, canonical), k.admitted)
        << k.path;
  }
}

}  // namespace
