#pragma once
// Answering an IPC call: a value resolves it, an error text rejects it. Each call is answered
// once; the encoder's refusal (text that is not UTF-8) rejects with the encoder's text.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_shell/ipc.h"

namespace core {

void respond_value(const app_shell::Responder& responder,
                   std::expected<nlohmann::ordered_json, std::string> outcome);
void respond_string_list(const app_shell::Responder& responder,
                         std::expected<std::vector<std::string>, std::string> outcome);
// A text as a JSON string, none as null.
void respond_optional_text(const app_shell::Responder& responder,
                           std::expected<std::optional<std::string>, std::string> outcome);

}  // namespace core
