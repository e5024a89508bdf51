#include "core/respond.h"

namespace core {

void respond_value(const app_shell::Responder& responder,
                   std::expected<nlohmann::ordered_json, std::string> outcome) {
  if (!outcome) {
    responder.reject(std::move(outcome.error()));
    return;
  }
  // Encoded here, once: a value the page could never receive rejects instead of resolving, and
  // the text goes to the page as it stands.
  std::string text;
  try {
    text = outcome->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    responder.reject(e.what());
    return;
  }
  responder.resolve_encoded(std::move(text));
}

void respond_string_list(const app_shell::Responder& responder,
                         std::expected<std::vector<std::string>, std::string> outcome) {
  if (!outcome) {
    responder.reject(std::move(outcome.error()));
    return;
  }
  respond_value(responder, nlohmann::json(std::move(*outcome)));
}

void respond_optional_text(const app_shell::Responder& responder,
                           std::expected<std::optional<std::string>, std::string> outcome) {
  if (!outcome) {
    responder.reject(std::move(outcome.error()));
    return;
  }
  respond_value(responder, *outcome ? nlohmann::json(std::move(**outcome)) : nlohmann::json());
}

}  // namespace core
