/*
 * Delivers the answer to one page call to its sink at most once. Copies of a Responder share one
 * State, whose `done` flag lets the first answer through and turns later ones away. State's
 * destructor takes the same route to reject a call left unanswered. Two small helpers for command
 * and event names stand beside it.
 */
#include "app_shell/ipc.h"

#include <atomic>

namespace app_shell {

namespace {

// Strict, as the page must receive it; a value that cannot be encoded becomes the rejection with
// the encoder's text.
std::string encode(bool& ok, const nlohmann::ordered_json& value) {
  // Strict dumping throws on text that is not UTF-8, such as a lone 0xFF byte. `ok` is then
  // flipped for the caller, and the message is dumped with replacement so that bad bytes in it
  // cannot throw again.
  try {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    ok = false;
    return nlohmann::ordered_json(std::string(e.what()))
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

}  // namespace

struct Responder::State {
  Sink sink;
  TextSink text_sink;
  std::string dropped_text;
  std::atomic<bool> done{false};

  bool answer(bool ok, nlohmann::ordered_json value) {
    // The exchange is atomic, so of two threads answering together just one sees false and goes
    // on. The flag is set before the sink runs, so a sink that throws still uses up the answer.
    if (done.exchange(true)) return false;
    if (text_sink) {
      std::string text = encode(ok, value);
      text_sink(ok, std::move(text));
    } else if (sink) {
      sink(ok, std::move(value));
    }
    return true;
  }
  // A text sink gets the text as it is, unparsed; a value sink needs it parsed, and text that
  // fails to parse becomes a rejection.
  bool answer_encoded(std::string text) {
    if (done.exchange(true)) return false;
    if (text_sink) {
      text_sink(true, std::move(text));
    } else if (sink) {
      auto value = nlohmann::ordered_json::parse(text, nullptr, false);
      if (value.is_discarded())
        sink(false, "IPC answer is not JSON");
      else
        sink(true, std::move(value));
    }
    return true;
  }
  // Runs on whichever thread releases the last copy; after an earlier answer the call below does
  // nothing.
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

Responder Responder::with_text_sink(TextSink sink, std::string dropped_text) {
  Responder r;
  r.state_ = std::make_shared<State>();
  r.state_->text_sink = std::move(sink);
  r.state_->dropped_text = std::move(dropped_text);
  return r;
}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (state_) state_->answer(true, std::move(value));
}

void Responder::resolve_encoded(std::string json_text) const {
  if (state_) state_->answer_encoded(std::move(json_text));
}

void Responder::reject(std::string message) const {
  if (state_) state_->answer(false, nlohmann::ordered_json(std::move(message)));
}

void Responder::settle(std::expected<nlohmann::ordered_json, std::string> outcome) const {
  if (outcome)
    resolve(std::move(*outcome));
  else
    reject(std::move(outcome.error()));
}

// Stays false for a default-constructed Responder, even after resolve or reject, since it has no
// state to record them.
bool Responder::answered() const {
  return state_ && state_->done.load();
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Compares ASCII ranges directly, so the locale has no influence: "sync:done/1" passes, "a.b" does
// not.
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
