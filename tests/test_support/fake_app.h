/*
 * Lets code that drives windows and sends events run in a test without a real shell. FakeApp owns
 * its FakeWindows by label and hands them out through get_window, while its emit methods all end
 * in record(), which keeps the events in order. Window operations go through op(), which notes the
 * call and then changes a flag. Tests set the flags beforehand and read them, calls() and
 * emitted() afterwards.
 */
#pragma once
// A stand-in application for tests of code that talks to the shell: records events and window
// operations, and answers window queries from its own flags.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app_shell/ipc.h"

namespace app_shell {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  ShellResult show() override {
    return op("show", [&] { visible = true; });
  }
  ShellResult hide() override {
    return op("hide", [&] { visible = false; });
  }
  ShellResult unminimize() override {
    return op("unminimize", [&] { minimized = false; });
  }
  ShellResult minimize() override {
    return op("minimize", [&] { minimized = true; });
  }
  ShellResult set_focus() override {
    return op("set_focus", [&] { focused = true; });
  }
  std::expected<bool, std::string> is_visible() override {
    std::lock_guard l(m_);
    // Setting fail lets a test reach the caller's error path, which a plain false would not do.
    if (fail) return std::unexpected("window failed");
    return visible;
  }
  std::expected<bool, std::string> is_minimized() override {
    std::lock_guard l(m_);
    return minimized;
  }
  std::vector<std::string> calls() const {
    // Returns a copy made under the lock, so a test can go through it while other threads add
    // calls.
    std::lock_guard l(m_);
    return calls_;
  }

  bool visible = false, minimized = false, focused = false;
  bool fail = false;  // every operation fails

 private:
  // The name is noted before fail is looked at, so a refused operation still shows in calls() but
  // leaves its flag alone. f runs with m_ held and must not call a method that locks it again.
  template <class F>
  ShellResult op(const char* name, F f) {
    std::lock_guard l(m_);
    calls_.push_back(name);
    if (fail) return std::unexpected("window failed");
    f();
    return {};
  }
  std::string label_;
  mutable std::mutex m_;
  std::vector<std::string> calls_;
};

class FakeApp : public AppHandle {
 public:
  struct Emitted {
    std::string target;  // "" for every window
    std::string event;
    nlohmann::json payload;
    bool kept_until_listened = false;  // sent through emit_when_listened
  };

  // Both windows exist from the start; for other labels get_window answers null.
  FakeApp() {
    windows_.emplace("main", std::make_unique<FakeWindow>("main"));
    windows_.emplace("vault", std::make_unique<FakeWindow>("vault"));
  }
  ShellResult emit(std::string_view event, const nlohmann::json& payload) override {
    return record("", event, payload);
  }
  ShellResult emit_to(std::string_view label, std::string_view event,
                      const nlohmann::json& payload) override {
    return record(std::string(label), event, payload);
  }
  ShellResult emit_when_listened(std::string_view event, const nlohmann::json& payload) override {
    return record("", event, payload, true);
  }
  Window* get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  FakeWindow* fake_window(std::string_view label) {
    // The cast holds because windows_ stores nothing but FakeWindow, and a null stays null.
    return static_cast<FakeWindow*>(get_window(label));
  }
  // This destroys the window, so pointers to it obtained earlier must not be used afterwards.
  void remove_window(std::string_view label) { windows_.erase(std::string(label)); }
  void exit(int code) override {
    // Only the code is noted and the call returns, so the code under test runs on past its exit.
    std::lock_guard l(m_);
    exit_code = code;
  }
  void restart() override {
    std::lock_guard l(m_);
    restarted = true;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard l(m_);
    return emitted_;
  }

  // Empty until exit() is called, which tells exit code 0 from no exit at all.
  std::optional<int> exit_code;
  bool restarted = false;

 private:
  ShellResult record(std::string target, std::string_view event, const nlohmann::json& payload,
                     bool kept = false) {
    // An invalid name is refused before anything is stored. The target is not checked, so an event
    // sent to a label without a window is recorded and succeeds.
    if (!is_valid_event_name(event)) return std::unexpected("invalid event name");
    std::lock_guard l(m_);
    emitted_.push_back({std::move(target), std::string(event), payload, kept});
    return {};
  }
  mutable std::mutex m_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::vector<Emitted> emitted_;
};

}  // namespace app_shell
