#pragma once
// Events to the page: every subsystem sends through these, so a bad name or a failing send is
// answered the same way everywhere.
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace core {

// Sends the event with its payload to every window. A name the shell would refuse (not letters,
// digits, "-", "/", ":" and "_") is refused here; a failing send is answered with its text and
// never thrown.
[[nodiscard]] app_shell::ShellResult emit_json_event(app_shell::EventEmitter& app,
                                                     std::string_view event,
                                                     const nlohmann::json& payload);

// As emit_json_event, with `text` as a JSON string payload.
[[nodiscard]] app_shell::ShellResult emit_text_event(app_shell::EventEmitter& app,
                                                     std::string_view event, std::string_view text);

}  // namespace core
