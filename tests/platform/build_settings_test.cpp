// What a run's environment may change. Compiled twice: into the platform tests as this build
// is configured (a test build), and into test_release_settings with the build settings compiled
// the release way (BC_EXPECT_RELEASE=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/build_settings.h"
#include "platform/env.h"
#include "platform/service_origin.h"
#include "test_support/test_machine.h"

#ifndef BC_EXPECT_RELEASE
#define BC_EXPECT_RELEASE 0
#endif

namespace platform {
namespace {

TEST(BuildSettings, OnlyATestBuildTakesTheTestVariables) {
  ASSERT_EQ(release_build(), BC_EXPECT_RELEASE != 0);
  const bool honoured = !release_build();
  TestMachine machine;
  const auto cert = machine.root() / "cert.pem";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\n";
  const std::string ours(built_in_updater_pubkey());

  // Unset, or set to nothing: the build's own settings.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    for (auto name : {kServiceOriginVariable, kServiceTestCertVariable, kUpdaterTestKeyVariable}) {
      if (value)
        set_env(name, value);
      else
        unset_env(name);
    }
    EXPECT_EQ(service_origin(), built_in_service_origin());
    EXPECT_EQ(service_test_certificate(), std::nullopt);
    EXPECT_EQ(updater_pubkey(), ours);
  }

  set_env(kServiceOriginVariable, "https://127.0.0.1:8443/");
  set_env(kServiceTestCertVariable, cert.string());
  set_env(kUpdaterTestKeyVariable, "a key the test made");
  EXPECT_EQ(service_origin(), honoured ? "https://127.0.0.1:8443" : built_in_service_origin());
  EXPECT_EQ(service_test_certificate(),
            honoured ? std::optional<std::string>(cert.string()) : std::nullopt);
  EXPECT_EQ(updater_pubkey(), honoured ? "a key the test made" : ours);
  EXPECT_EQ(test_setting(kServiceOriginVariable).has_value(), honoured);
  for (auto name : {kServiceOriginVariable, kServiceTestCertVariable, kUpdaterTestKeyVariable})
    unset_env(name);
}

TEST(BuildSettings, OnlyAReleaseBuildClearsTheRemoteInspector) {
  const char* names[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
  for (const char* name : names) ::setenv(name, "127.0.0.1:9222", 1);
  clear_remote_control_variables();
  for (const char* name : names) {
    EXPECT_EQ(std::getenv(name) == nullptr, release_build()) << name;
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace platform
