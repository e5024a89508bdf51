#include "app_shell/ipc.h"

#include <atomic>

namespace app_shell {

struct Responder::State {
  Sink sink;
  std::string dropped_text;
  std::atomic<bool> done{false};

  bool answer(bool ok, nlohmann::ordered_json value) {
    if (done.exchange(true)) return false;
    if (sink) sink(ok, std::move(value));
    return true;
  }
  ~State() {
    // The last copy went away unanswered: reject so the page's call does not hang. A sink that
    // throws here must not take the process down.
    try {
      answer(false, dropped_text);
    } catch (...) {
    }
  }
};

Responder::Responder(Sink sink, std::string dropped_text) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->dropped_text = std::move(dropped_text);
}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (state_) state_->answer(true, std::move(value));
}

void Responder::reject(std::string message) const {
  if (state_) state_->answer(false, nlohmann::ordered_json(std::move(message)));
}

bool Responder::answered() const {
  return state_ && state_->done.load();
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace app_shell
