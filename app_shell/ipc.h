#pragma once
// What the program sees of the web-view shell: IPC calls from the page, their one-shot
// answers, events to the page and the window operations. GUI-free, so the core and its
// tests use it without GTK (tests/test_support/fake_app.h is a stand-in application for tests).
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_shell {

// One call of the page: `invoke(command, args)`.
struct InvokeRequest {
  std::string window_label;  // "main" or "vault": the window whose page made the call
  std::string command;       // as sent, never normalised
  nlohmann::json args = nlohmann::json::object();
  // Set when the page passed raw bytes instead of an argument object; `args` is then null.
  std::optional<std::vector<uint8_t>> raw_body;
  uint64_t id = 0;
};

// Answers one call exactly once. Copies share the call; the first resolve/reject wins and later
// ones are ignored. When the last copy goes away unanswered the call is rejected, so a call whose
// task was dropped never hangs the page. Thread-safe: answer from any thread.
class Responder {
 public:
  // ok == true: `value` resolves the call; false: `value` (a JSON string) rejects it. Objects
  // keep the order their keys were given in, which some answers fix.
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;
  // Receives the answer as JSON text, encoded once on the way: a value that cannot be encoded
  // (text that is not UTF-8) arrives as a rejection carrying the encoder's text.
  using TextSink = std::function<void(bool ok, std::string json_text)>;

  Responder() = default;  // answers nowhere
  explicit Responder(Sink sink, std::string dropped_text = "IPC call dropped without an answer");
  static Responder with_text_sink(TextSink sink,
                                  std::string dropped_text = "IPC call dropped without an answer");

  void resolve(nlohmann::ordered_json value) const;
  // Resolves with a value its caller already encoded (strict UTF-8), so a large answer is never
  // encoded twice. The text must be one JSON value.
  void resolve_encoded(std::string json_text) const;
  void reject(std::string message) const;
  // Resolves with the value or rejects with the error text.
  void settle(std::expected<nlohmann::ordered_json, std::string> outcome) const;
  // True once resolve or reject ran on any copy.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Called on the main thread for every page call that is not a shell command. Returns false when
// the command is not the program's: the shell then rejects the call with "Command {name} not
// found". The handler may keep copies of the responder (tasks) and answer later.
using InvokeHandler = std::function<bool(InvokeRequest request, Responder responder)>;

// Text of the shell's rejection for a command nobody handles.
std::string command_not_found_text(std::string_view name);

using ShellResult = std::expected<void, std::string>;

// Event names the page can listen to: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // To every window's page (and the listeners in the program). Callable from any thread.
  [[nodiscard]] virtual ShellResult emit(std::string_view event, const nlohmann::json& payload) = 0;
  // To the page of the window with that label only.
  [[nodiscard]] virtual ShellResult emit_to(std::string_view label, std::string_view event,
                                            const nlohmann::json& payload) = 0;
};

// A window of the configuration. Callable from any thread: the work is done on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Makes the window visible; neither focuses, raises nor restores it from the taskbar.
  [[nodiscard]] virtual ShellResult show() = 0;
  [[nodiscard]] virtual ShellResult hide() = 0;
  [[nodiscard]] virtual ShellResult unminimize() = 0;
  [[nodiscard]] virtual ShellResult minimize() = 0;
  [[nodiscard]] virtual ShellResult set_focus() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_visible() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> is_minimized() = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Resized, Moved, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  int width = 0, height = 0;  // Resized: the new inner size in logical pixels
  // CloseRequested only: keep the window (the handler hides it or ends the program itself).
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

class AppHandle;
// Called on the main thread for every event of every window.
using WindowEventHandler = std::function<void(AppHandle& app, Window& window, WindowEvent& event)>;

// The running application as the program's code holds it.
class AppHandle : public EventEmitter {
 public:
  // The window with that label, or nullptr. The pointer lives as long as the application.
  virtual Window* get_window(std::string_view label) = 0;
  // Ends the event loop and the process with `code` (from any thread).
  virtual void exit(int code) = 0;
  // Starts the program again with the same arguments and ends this process.
  virtual void restart() = 0;
  // As emit, for a message the user must not miss: while no page listens for the event it is kept,
  // and the kept ones go out in order as soon as a page starts listening for it.
  [[nodiscard]] virtual ShellResult emit_when_listened(std::string_view event,
                                                       const nlohmann::json& payload) {
    return emit(event, payload);
  }

  // Managed state, looked up by type: placed once during set-up, read by commands.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

}  // namespace app_shell
