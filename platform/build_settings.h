#pragma once
// What this build is: a test build, whose runs a test's environment may point at the stand-in web
// service (another origin, its certificate, another update key) and hand to WebKitWebDriver; or a
// release build, which ignores those variables. The origin and the update key are build settings
// (cmake/build_settings.cmake). This file is compiled on its own, so that a test can compile it
// the release way too.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] bool release_build();
// The web service origin and update key the build was configured with.
[[nodiscard]] std::string_view built_in_service_origin();
[[nodiscard]] std::string_view built_in_updater_pubkey();
// The value of a test run's variable when it is set and not empty, in a test build only.
[[nodiscard]] std::optional<std::string> test_setting(std::string_view variable);
// In a release build, removes the host variables that make WebKit open the web view to remote
// control (the inspector servers WebKitWebDriver uses): they must be gone before the first web
// context starts, and before any other thread runs. A test build keeps them.
void clear_remote_control_variables();

}  // namespace platform
